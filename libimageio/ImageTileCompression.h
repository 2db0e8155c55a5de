#pragma once
// Turns a tile's bytes into the blob a database stores, and back.

#include "libimageio/ImageContainerFactories.h"
#include "libimageio/Noncopyable.h"
#include "libutil/MemoryBlock.h"

class IImageTileCompression : public IFactoryList<ImageTileCompressionFactory>,
                              private Noncopyable {
public:
  virtual ~IImageTileCompression();
  // Makes the blob from the tile's bytes; the blob's size is then the blob length.
  virtual void compress(MemoryBlock<char>& blob, const MemoryBlockRef<char>& tile) = 0;
  // Fills the tile's bytes (exactly one tile) from the blob.
  virtual void uncompress(const MemoryBlockRef<char>& tile, const MemoryBlock<char>& blob) = 0;
};
