#pragma once
// The blob layer that puts a tile compression between a database and the tiles.

#include "libimageio/ImageTileCompression.h"
#include "libimageio/ImageTileSink.h"
#include "libimageio/ImageTileSource.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A source that stores compressed tiles; the concrete container makes
// tileCompression once its parameters are known.
class IImageTileBlobSource : public virtual IImageTileSource {
public:
  ~IImageTileBlobSource() override;
  virtual void readBlob(MemoryBlock<char>& blob, int column, int row, int level, int face) = 0;
  void readTile(MemoryBlock<char>& tile, int column, int row, int level, int face) override;

protected:
  // Uncompresses a blob read by readBlob into the caller's tile. A compression
  // serves one thread at a time: a read that finds tileCompression busy takes a
  // spare of the same kind (made by makeSpareCompression, kept for later reads)
  // or, where no spare can be made, waits for it.
  void uncompressBlob(const MemoryBlockRef<char>& tile, const MemoryBlock<char>& blob);

  std::unique_ptr<IImageTileCompression> tileCompression;
  // Set by containers that can make another compression like tileCompression.
  std::function<IImageTileCompression*()> makeSpareCompression;
  // A database connection serves one query at a time: held around readBlob only,
  // so that one tile is uncompressed while the next one is read.
  std::mutex readMutex;

private:
  std::mutex compressionMutex;
  std::condition_variable compressionFreed;
  bool compressionBusy = false;
  std::vector<std::unique_ptr<IImageTileCompression>> spareCompressions;
};

class IImageTileBlobSink : public virtual IImageTileSink {
public:
  ~IImageTileBlobSink() override;
  virtual void writeBlob(const MemoryBlock<char>& blob, int column, int row, int level,
                         int face) = 0;
  void writeTile(const MemoryBlockRef<char>& tile, int column, int row, int level,
                 int face) override;

protected:
  std::unique_ptr<IImageTileCompression> tileCompression;
};
