/*
 * Keeps running totals of requests and bytes, plus a snapshot of both that the first
 * markFirstFrame call freezes.
 */
#include "libimageio/TransferCounters.h"

void TransferCounters::addRequest() {
  std::lock_guard<std::mutex> lock(mutex);
  ++total.requests;
}

void TransferCounters::addBytes(std::uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex);
  total.bytes += count;
}

TransferFigures TransferCounters::sofar() const {
  std::lock_guard<std::mutex> lock(mutex);
  // Copied before the lock is released, so both figures belong to one moment.
  return total;
}

void TransferCounters::markFirstFrame() {
  std::lock_guard<std::mutex> lock(mutex);
  if (firstMarked)
    return;
  firstMarked = true;
  first = total;
}

bool TransferCounters::firstFrame(TransferFigures& figures) const {
  std::lock_guard<std::mutex> lock(mutex);
  // Without a mark, `figures` stays as the caller left it.
  if (firstMarked)
    figures = first;
  return firstMarked;
}
