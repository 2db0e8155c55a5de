#pragma once
// What tools write tiles into.

#include "libimageio/ImageContainerFactories.h"
#include "libimageio/ImageTileContainerParameters.h"
#include "libimageio/Noncopyable.h"
#include "libutil/MemoryBlock.h"

class IImageTileSink : public virtual ImageTileContainerParameters,
                       public IFactoryList<ImageTileSinkFactory>,
                       private Noncopyable {
public:
  ~IImageTileSink() override;
  virtual void writeTile(const MemoryBlockRef<char>& tile, int column, int row, int level,
                         int face) = 0;
  // Declares the image complete, once every tile is written. A database sink
  // commits the image with its tiles and link here, so that a writer that fails
  // or is destroyed before finish() leaves nothing behind; a file sink completes
  // its file when it is destroyed, and does nothing here. Throws when the image
  // cannot be stored.
  virtual void finish();
};
