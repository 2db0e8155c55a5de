#pragma once
// What the viewer reads tiles from.

#include "libimageio/ImageContainerFactories.h"
#include "libimageio/ImageTileContainerParameters.h"
#include "libimageio/Noncopyable.h"
#include "libutil/MemoryBlock.h"

#include <atomic>

class TransferCounters;

class IImageTileSource : public virtual ImageTileContainerParameters,
                         public IFactoryList<ImageTileSourceFactory>,
                         private Noncopyable {
public:
  ~IImageTileSource() override;
  // Fills `tile`, already sized to bytesPerTile(), with the tile's pixels, row-major
  // in rows of tileWidth pixels. An edge tile of a file fills only its top-left part.
  // Several threads may read tiles of one source at once (the loader's workers);
  // a source that cannot read in parallel takes them one after the other.
  virtual void readTile(MemoryBlock<char>& tile, int column, int row, int level, int face) = 0;

  // Asks the reads in progress, and every later one, to end soon with ETerminated:
  // the viewer calls it when it closes while a read may be waiting for a server.
  // Any thread may call it, while other threads read. A source that can interrupt a
  // waiting read (a database query, a download) does so; every source refuses
  // reads once cancelled. Cannot be undone.
  virtual void cancel();
  bool isCancelled() const { return cancelled.load(std::memory_order_acquire); }

  // What a source that reads over the network has fetched so far; null for the
  // others. Lives as long as the source.
  virtual TransferCounters* transferCounters();

protected:
  // Throws ETerminated once cancel() was called.
  void throwIfCancelled() const;
  // The flag cancel() sets, for waits outside this library that watch it (downloads).
  const std::atomic<bool>& cancelFlag() const { return cancelled; }

private:
  std::atomic<bool> cancelled{false};
};
