/*
 * One worker thread sleeps until a watch, its end, a cancel or a stop changes the state under the
 * shared mutex. The same condition variable works in both directions, also telling an ending Watch
 * that a running interrupt has returned.
 */
#include "libimageio/QueryWatchdog.h"

#include <utility>

namespace {
constexpr std::chrono::milliseconds repeatInterval{100};
}

// The thread is the last member declared, so the flags run() reads are initialized before it
// starts.
QueryWatchdog::QueryWatchdog() : thread([this] { run(); }) {}

QueryWatchdog::~QueryWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  thread.join();
}

QueryWatchdog::Watch QueryWatchdog::watch(std::function<void()> callInterrupt, long seconds) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    interrupt = std::move(callInterrupt);
    hasDeadline = seconds > 0;
    deadline = Clock::now() + std::chrono::seconds(seconds);
    timedOut = false;
  }
  changed.notify_all();
  return Watch(*this);
}

QueryWatchdog::Watch::~Watch() {
  std::unique_lock<std::mutex> lock(watchdog.mutex);
  watchdog.interrupt = nullptr;
  watchdog.changed.notify_all();
  // Waiting releases the mutex, which run() needs to clear interrupting; an interrupt that
  // destroyed its own Watch would wait forever.
  watchdog.changed.wait(lock, [this] { return !watchdog.interrupting; });
}

bool QueryWatchdog::Watch::timedOut() const {
  std::lock_guard<std::mutex> lock(watchdog.mutex);
  return watchdog.timedOut;
}

void QueryWatchdog::cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = true;
  }
  changed.notify_all();
}

void QueryWatchdog::run() {
  std::unique_lock<std::mutex> lock(mutex);
  while (!stopping) {
    if (!interrupt) {
      changed.wait(lock);
      continue;
    }
    const bool timeUp = hasDeadline && Clock::now() >= deadline;
    if (!cancelled && !timeUp) {
      if (hasDeadline)
        changed.wait_until(lock, deadline);
      else
        changed.wait(lock);
      continue;
    }
    // Cancellation wins: if it is already set when the deadline passes, timedOut stays false.
    if (!cancelled)
      timedOut = true;
    // Run without the lock: the interrupt may take a round trip to the server.
    const std::function<void()> current = interrupt;
    // Set before unlocking, so ~Watch cannot miss the running call; it may empty interrupt
    // meanwhile, hence the copy.
    interrupting = true;
    lock.unlock();
    current();
    lock.lock();
    interrupting = false;
    changed.notify_all();
    // Again, should the call still run then (the interrupt came too early).
    changed.wait_for(lock, repeatInterval, [this] { return stopping || !interrupt; });
  }
}
