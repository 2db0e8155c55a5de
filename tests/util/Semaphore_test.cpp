/*
 * Tests the counting semaphore, the recursive mutex with its scoped lock, and the value guarded by
 * a lock. Timeouts are measured on a steady clock with some slack, and a wait of 0 ms serves as a
 * probe of whether the count is zero. Where threads take part, they are joined before the final
 * checks.
 */
#include "libutil/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long elapsedMs(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(Semaphore, TimedWaitOnZeroTimesOutAndKeepsTheCount) {
  CSemaphore semaphore(0);
  const auto start = Clock::now();
  EXPECT_FALSE(semaphore.wait(100));
  // Slightly under the 100 ms asked for, to allow for rounding to whole milliseconds and coarse
  // timers.
  EXPECT_GE(elapsedMs(start), 95);
  // Still zero: an immediate wait fails.
  EXPECT_FALSE(semaphore.wait(0));
  // One release pays for exactly one wait: the next succeeds at once and the one after it fails.
  semaphore.release();
  const auto again = Clock::now();
  EXPECT_TRUE(semaphore.wait(100));
  EXPECT_LT(elapsedMs(again), 50);
  EXPECT_FALSE(semaphore.wait(0));
}

TEST(Semaphore, CountsReleasesAndInitialCount) {
  CSemaphore semaphore(2);
  semaphore.release();
  // The initial 2 and one release make 3 successful waits.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(semaphore.wait(0)) << i;
  EXPECT_FALSE(semaphore.wait(0));
}

TEST(Semaphore, WaitOrThrowNamesTheTimeout) {
  CSemaphore semaphore(0);
  try {
    semaphore.waitOrThrow(20);
    FAIL() << "no timeout";
  } catch (const ETimeout& e) {
    EXPECT_STREQ(e.what(), "The timeout of '20' ms expired while waiting for a semaphore.");
  }
  semaphore.release();
  EXPECT_NO_THROW(semaphore.waitOrThrow(20));
}

TEST(Semaphore, MaximumCountIs65535) {
  EXPECT_NO_THROW(CSemaphore(65535));
  // The nearest values outside the valid range, one at each end.
  for (long count : {-1L, 65536L}) {
    try {
      CSemaphore semaphore(count);
      ADD_FAILURE() << "accepted " << count;
    } catch (const ESynchronization& e) {
      EXPECT_STREQ(e.what(), "Synchonization error: Invalid argument.");
    }
  }
  CSemaphore full(65535);
  try {
    full.release();
    FAIL() << "released beyond the maximum";
  } catch (const ESynchronization& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Synchonization error: ", 0), 0u) << e.what();
  }
  // Taking one brings the count to 65534, so a release fits again; the refused one has done no
  // lasting harm.
  EXPECT_TRUE(full.wait(0));
  EXPECT_NO_THROW(full.release());
}

TEST(Semaphore, InfiniteWaitWakesOnReleaseFromAnotherThread) {
  CSemaphore semaphore(0);
  std::atomic<int> taken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      // A timeout of -1 waits without limit.
      semaphore.wait(-1);
      ++taken;
    });
  for (int i = 0; i < 4; ++i)
    semaphore.release();
  for (auto& t : waiters)
    t.join();
  EXPECT_EQ(taken.load(), 4);
  // Four releases met four waits, so nothing may be left over.
  EXPECT_FALSE(semaphore.wait(0));
}

TEST(Mutex, LockIsRecursiveAndScoped) {
  CMutex mutex(true); // held by this thread on return
  {
    CLock inner(mutex); // recursive entry
    inner.unlock();
    inner.unlock(); // a second early unlock is harmless
    // Locked again, so that the end of the scope has a lock to give back.
    inner.lock();
  }
  // Balances the lock taken by the constructor; otherwise the other thread below could never
  // enter.
  mutex.unlock();

  std::atomic<bool> entered{false};
  CLock held(mutex);
  std::thread other([&] {
    CLock lock(mutex);
    entered = true;
  });
  // Gives the other thread time to reach the lock, so that a mutex which let it through would be
  // noticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  held.unlock();
  other.join();
  EXPECT_TRUE(entered.load());
}

// Counts living objects, so a missing delete leaves the count too high and a double one too low.
struct Counted {
  static std::atomic<int> alive;
  Counted() { ++alive; }
  virtual ~Counted() { --alive; }
};
std::atomic<int> Counted::alive{0};

TEST(LockedValue, OwningPointerDeletesReplacedAndFinalObjects) {
  {
    CLockedValue<std::unique_ptr<Counted>> owner;
    EXPECT_EQ(owner.get(), nullptr);
    owner.set(new Counted);
    // Replacing the first object must delete it, which keeps the count at 1.
    owner.set(new Counted);
    EXPECT_EQ(Counted::alive.load(), 1);
    owner.set(nullptr);
    EXPECT_EQ(Counted::alive.load(), 0);
    owner.set(new Counted);
  }
  EXPECT_EQ(Counted::alive.load(), 0);
}

TEST(LockedValue, ConcurrentSetAndGetSeeWholeValues) {
  // The writer alternates between 64 times 'a' and 64 times 'b', so a read that caught half a
  // change would show a mixture.
  CLockedValue<std::string> value(std::string(64, 'a'));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i)
      value.set(std::string(64, i % 2 ? 'a' : 'b'));
    stop = true;
  });
  while (!stop) {
    const std::string seen = value.get();
    ASSERT_EQ(seen.size(), 64u);
    ASSERT_TRUE(seen == std::string(64, 'a') || seen == std::string(64, 'b'));
  }
  writer.join();
}

} // namespace
