// The watchdog that ends blocking database calls, with a stand-in for a driver's
// blocking call: it waits until interrupted, and like a real driver it misses an
// interrupt that comes before it has begun to wait.
#include "libimageio/QueryWatchdog.h"

#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

class BlockingCall {
public:
  // Waits until interrupted, at most `limit`; true when interrupted.
  bool run(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::unique_lock<std::mutex> lock(mutex);
    running = true;
    const bool interrupted = changed.wait_for(lock, limit, [this] { return stop; });
    running = false;
    stop = false;
    return interrupted;
  }
  // What the watchdog calls; lost when no call runs.
  void interrupt() {
    std::lock_guard<std::mutex> lock(mutex);
    ++interrupts;
    if (running) {
      stop = true;
      changed.notify_all();
    }
  }
  int interruptCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return interrupts;
  }

private:
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;
  bool stop = false;
  int interrupts = 0;
};
} // namespace

TEST(QueryWatchdog, ACallWithinItsTimeIsLeftAlone) {
  QueryWatchdog watchdog;
  BlockingCall call;
  for (const long seconds : {0L, 1L}) {
    const QueryWatchdog::Watch watch = watchdog.watch([&] { call.interrupt(); }, seconds);
    EXPECT_FALSE(call.run(std::chrono::milliseconds(300)));
    EXPECT_FALSE(watch.timedOut());
  }
  EXPECT_EQ(call.interruptCount(), 0);
}

TEST(QueryWatchdog, ACallPastItsTimeIsInterrupted) {
  QueryWatchdog watchdog;
  BlockingCall call;
  const auto start = Clock::now();
  const QueryWatchdog::Watch watch = watchdog.watch([&] { call.interrupt(); }, 1);
  EXPECT_TRUE(call.run());
  const auto taken = Clock::now() - start;
  EXPECT_GE(taken, std::chrono::milliseconds(950));
  EXPECT_LT(taken, std::chrono::seconds(3));
  EXPECT_TRUE(watch.timedOut());
}

TEST(QueryWatchdog, CancelInterruptsNowAndEveryLaterCall) {
  QueryWatchdog watchdog;
  BlockingCall call;
  {
    const QueryWatchdog::Watch watch = watchdog.watch([&] { call.interrupt(); }, 0);
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      watchdog.cancel();
    });
    EXPECT_TRUE(call.run());
    canceller.join();
    EXPECT_FALSE(watch.timedOut());
  }
  const QueryWatchdog::Watch later = watchdog.watch([&] { call.interrupt(); }, 0);
  EXPECT_TRUE(call.run());
}

TEST(QueryWatchdog, AnInterruptThatComesTooEarlyIsRepeated) {
  // Cancelled before the call begins to wait: the first interrupts are lost.
  QueryWatchdog watchdog;
  watchdog.cancel();
  BlockingCall call;
  const QueryWatchdog::Watch watch = watchdog.watch([&] { call.interrupt(); }, 0);
  ASSERT_TRUE(eventually([&] { return call.interruptCount() >= 1; }));
  EXPECT_TRUE(call.run());
}

TEST(QueryWatchdog, NoInterruptRunsOnceTheWatchHasEnded) {
  QueryWatchdog watchdog;
  std::atomic<bool> inside{false};
  std::atomic<int> count{0};
  {
    const QueryWatchdog::Watch watch = watchdog.watch(
        [&] {
          inside = true;
          ++count;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          inside = false;
        },
        0);
    watchdog.cancel();
    ASSERT_TRUE(eventually([&] { return inside.load(); }));
  }
  // The Watch waited for the running interrupt, and there is no other.
  EXPECT_FALSE(inside);
  const int seen = count;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(count, seen);
}
