/*
 * Reads and writes tiles that are stored compressed. A read fetches its blob under readMutex and
 * uncompresses it after letting go, so another thread can fetch meanwhile. compressionMutex guards
 * just the busy flag and the spare list, and is not held during the uncompression itself.
 */
#include "libimageio/ImageTileBlob.h"

IImageTileBlobSource::~IImageTileBlobSource() = default;
IImageTileBlobSink::~IImageTileBlobSink() = default;

void IImageTileBlobSource::readTile(MemoryBlock<char>& tile, int column, int row, int level,
                                    int face) {
  throwIfCancelled();
  MemoryBlock<char> blob;
  {
    std::lock_guard<std::mutex> lock(readMutex);
    // Cancelled while waiting for another thread's read.
    throwIfCancelled();
    readBlob(blob, column, row, level, face);
  }
  uncompressBlob(tile, blob);
}

void IImageTileBlobSource::uncompressBlob(const MemoryBlockRef<char>& tile,
                                          const MemoryBlock<char>& blob) {
  std::unique_ptr<IImageTileCompression> spare;
  {
    std::unique_lock<std::mutex> lock(compressionMutex);
    if (compressionBusy && !spareCompressions.empty()) {
      spare = std::move(spareCompressions.back());
      spareCompressions.pop_back();
    } else if (compressionBusy && makeSpareCompression) {
      // Making a spare without the lock lets other reads give theirs back meanwhile. If it throws,
      // nothing has been claimed yet, so nothing needs returning.
      lock.unlock();
      spare.reset(makeSpareCompression());
    } else {
      compressionFreed.wait(lock, [this] { return !compressionBusy; });
      compressionBusy = true;
    }
  }
  IImageTileCompression& compression = spare ? *spare : *tileCompression;
  // Given back however the uncompression ends.
  struct GiveBack {
    IImageTileBlobSource& source;
    std::unique_ptr<IImageTileCompression>& spare;
    ~GiveBack() {
      std::lock_guard<std::mutex> lock(source.compressionMutex);
      if (spare) {
        source.spareCompressions.push_back(std::move(spare));
      } else {
        source.compressionBusy = false;
        source.compressionFreed.notify_one();
      }
    }
  } giveBack{*this, spare};
  // giveBack is declared after spare and so is destroyed before it, while the spare is still there
  // to hand on, also when this call throws.
  compression.uncompress(tile, blob);
}

void IImageTileBlobSink::writeTile(const MemoryBlockRef<char>& tile, int column, int row, int level,
                                   int face) {
  MemoryBlock<char> blob;
  tileCompression->compress(blob, tile);
  writeBlob(blob, column, row, level, face);
}
