/*
 * Holds the interfaces' default behaviour: a one-way cancel flag and optional hooks that do
 * nothing.
 */
#include "libimageio/ImageTileSource.h"

#include "libimageio/ImageTileCompression.h"
#include "libimageio/ImageTileSink.h"
#include "libutil/Exceptions.h"

IImageTileSource::~IImageTileSource() = default;

TransferCounters* IImageTileSource::transferCounters() { return nullptr; }

// Pairs with the acquire load in isCancelled(): a reader that sees the flag also sees earlier
// writes.
void IImageTileSource::cancel() { cancelled.store(true, std::memory_order_release); }

void IImageTileSource::throwIfCancelled() const {
  if (isCancelled())
    throw ETerminated();
}

IImageTileSink::~IImageTileSink() = default;
void IImageTileSink::finish() {}
IImageTileCompression::~IImageTileCompression() = default;
