/*
 * Checks that work handed to a queue executor runs on the thread that owns it, here the one that
 * made it, once that thread calls runPending or runPendingFor. post takes over a heap object and
 * deletes it whether it ran, threw or was left in the queue, while execute works on an object the
 * caller keeps. Deletions are observed through a counter that the test's own executable increments
 * in its destructor.
 */
#include "libutil/Executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

class Call : public IExecutable {
public:
  explicit Call(std::function<void()> f, std::atomic<int>* deleted = nullptr)
      : f(std::move(f)), deleted(deleted) {}
  ~Call() override {
    if (deleted)
      ++*deleted;
  }
  void execute() override { f(); }

private:
  std::function<void()> f;
  // Not owned and may be null; the counter must outlive this object, whose destructor writes to
  // it.
  std::atomic<int>* deleted;
};

TEST(Executor, PostTakesOwnershipAndRunsLaterOnTheOwner) {
  CQueueExecutor executor;
  std::atomic<int> runs{0}, deleted{0};
  std::thread::id ranOn;
  EXPECT_TRUE(executor.post(new Call(
      [&] {
        ++runs;
        ranOn = std::this_thread::get_id();
      },
      &deleted)));
  // A posted executable that throws is swallowed and still deleted.
  executor.post(new Call([] { throw std::runtime_error("lost"); }, &deleted));
  EXPECT_EQ(runs.load(), 0);
  // The call that throws counts too: 2 are handled, though runs only reaches 1.
  EXPECT_EQ(executor.runPending(), 2);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(deleted.load(), 2);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(Executor, ExecuteFromAnotherThreadWaitsForTheOwner) {
  CQueueExecutor executor;
  std::atomic<bool> returned{false};
  std::thread::id ranOn;
  Call call([&] { ranOn = std::this_thread::get_id(); });
  std::thread worker([&] {
    executor.execute(call);
    returned = true;
  });
  // The worker is blocked in execute until this thread runs its call, so joining before this loop
  // would deadlock.
  while (executor.runPendingFor(1000) == 0) {
  }
  worker.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(Executor, ExecuteOnTheOwnerRunsAtOnce) {
  CQueueExecutor executor;
  int runs = 0;
  Call call([&] { ++runs; });
  executor.execute(call);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(executor.runPending(), 0);
}

TEST(Executor, UnrunPostsAreFreedWithTheExecutor) {
  std::atomic<int> deleted{0};
  {
    CQueueExecutor executor;
    executor.post(new Call([] {}, &deleted));
    executor.post(new Call([] {}, &deleted));
  }
  EXPECT_EQ(deleted.load(), 2);
}

TEST(Executor, GuiExecutorIsWhatTheApplicationInstalled) {
  EXPECT_EQ(getGuiExecutor(), nullptr);
  CQueueExecutor executor;
  setGuiExecutor(&executor);
  EXPECT_EQ(getGuiExecutor(), &executor);
  // The pointer is process-wide and must not outlast the local executor.
  setGuiExecutor(nullptr);
  EXPECT_EQ(getGuiExecutor(), nullptr);
}

struct Target {
  const void* seen = nullptr;
  void take(const void* p) { seen = p; }
};

TEST(Executor, MethodCallPassesItsArgument) {
  Target target;
  int marker = 0;
  CExecutableMethod1<Target, const void*> call(&target, &Target::take, &marker);
  call.execute();
  EXPECT_EQ(target.seen, &marker);
}

} // namespace
