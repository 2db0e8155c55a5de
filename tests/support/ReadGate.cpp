/*
 * Holds reading threads on one condition variable until the gate opens, which is for good, as
 * nothing here closes it again. The counters change under the mutex that their getters take.
 */
#include "ReadGate.h"

#include "libimageio/ImageTileContainer.h"
#include "libutil/Exceptions.h"

#include <chrono>
#include <stdexcept>

void ReadGate::open() {
  std::lock_guard<std::mutex> lock(mutex);
  opened = true;
  changed.notify_all();
}

void ReadGate::pass(const IImageTileSource& source) {
  std::unique_lock<std::mutex> lock(mutex);
  ++readers;
  // isCancelled() runs with this mutex held, so it must not wait for a lock that a caller of
  // cancelled() holds.
  const bool left = changed.wait_for(lock, std::chrono::minutes(1), [&] {
    return opened || (honourCancel && source.isCancelled());
  });
  --readers;
  if (!left)
    throw std::runtime_error("a read gate was never opened");
  // An open gate wins over a cancelled source: the read then passes and is counted.
  if (!opened)
    throw ETerminated();
  ++through;
}

void ReadGate::cancelled() {
  std::lock_guard<std::mutex> lock(mutex);
  ++cancelCount;
  changed.notify_all();
}

int ReadGate::waiting() const {
  std::lock_guard<std::mutex> lock(mutex);
  return readers;
}

int ReadGate::passed() const {
  std::lock_guard<std::mutex> lock(mutex);
  return through;
}

int ReadGate::cancels() const {
  std::lock_guard<std::mutex> lock(mutex);
  return cancelCount;
}
