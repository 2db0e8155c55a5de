#include "libutil/Executor.h"
#include "libutil/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long elapsedMs(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A thread that runs a given function; starts at once unless told otherwise.
class FunctionThread : public IThread {
public:
  using Work = std::function<void(FunctionThread&)>;
  explicit FunctionThread(Work work, bool start = true, Priority priority = normal)
      : IThread(priority), work(std::move(work)) {
    if (start)
      resume();
  }
  void poll() const { checkTerminated(); }

protected:
  void run() override { work(*this); }

private:
  Work work;
};

// Records what the end callback saw.
struct Seen {
  std::atomic<int> calls{0};
  std::atomic<int> state{-1};
  std::string message;
  std::thread::id thread;
};

class RecordingCallback : public IThread::IOnTerminate {
public:
  RecordingCallback(Seen& seen, std::atomic<int>* deleted = nullptr)
      : seen(seen), deleted(deleted) {}
  ~RecordingCallback() override {
    if (deleted)
      ++*deleted;
  }
  void onTerminate(const IThread* thread) override {
    seen.state = thread->getState();
    seen.message = thread->getMessage();
    seen.thread = std::this_thread::get_id();
    ++seen.calls;
  }

private:
  Seen& seen;
  std::atomic<int>* deleted;
};

class ThreadTest : public testing::Test {
protected:
  void SetUp() override { setGuiExecutor(&executor); }
  void TearDown() override { setGuiExecutor(nullptr); }
  CQueueExecutor executor;
};

TEST_F(ThreadTest, EndStatesAndMessages) {
  const struct {
    const char* name;
    FunctionThread::Work work;
    int state;
    const char* message;
  } cases[] = {
      {"returns", [](FunctionThread&) {}, IThread::returned, "Thread function returned."},
      {"terminated", [](FunctionThread&) { throw ETerminated(); }, IThread::terminated,
       "Task has been terminated."},
      {"plain exception with the terminated text",
       [](FunctionThread&) { throw std::runtime_error("Task has been terminated."); },
       IThread::terminated, "Task has been terminated."},
      {"plain exception", [](FunctionThread&) { throw EIosFailure(std::ostringstream() << "bad"); },
       IThread::failed, "bad"},
      {"non-standard throw", [](FunctionThread&) { throw 42; }, IThread::failed,
       "Unknown exception."},
  };
  for (const auto& c : cases) {
    Seen seen;
    FunctionThread thread(c.work, false);
    thread.setOnTerminate(new RecordingCallback(seen));
    EXPECT_EQ(thread.getState(), IThread::running) << c.name;
    thread.resume();
    ASSERT_TRUE(thread.wait(-1)) << c.name;
    EXPECT_EQ(thread.getState(), c.state) << c.name;
    EXPECT_EQ(thread.getMessage(), c.message) << c.name;
    // The callback ran once, on the ending thread, and saw the final state.
    EXPECT_EQ(seen.calls.load(), 1) << c.name;
    EXPECT_EQ(seen.state.load(), c.state) << c.name;
    EXPECT_EQ(seen.message, c.message) << c.name;
    EXPECT_NE(seen.thread, std::this_thread::get_id()) << c.name;
  }
}

TEST_F(ThreadTest, WaitZeroNeverWaitsAndInfiniteWaitSeesTheEnd) {
  FunctionThread thread([](FunctionThread&) {});
  auto start = Clock::now();
  ASSERT_TRUE(thread.wait(-1));
  EXPECT_LT(elapsedMs(start), 250);
  // Even for a thread that has ended, 0 means "do not wait" and answers false.
  EXPECT_FALSE(thread.wait(0));
  start = Clock::now();
  EXPECT_TRUE(thread.wait(-1));
  EXPECT_LT(elapsedMs(start), 100);
}

TEST_F(ThreadTest, TimedWaitExpiresInPollSteps) {
  FunctionThread thread([](FunctionThread& self) {
    for (;;) {
      self.poll();
      IThread::sleep(5);
    }
  });
  const auto start = Clock::now();
  EXPECT_FALSE(thread.wait(150));
  EXPECT_GE(elapsedMs(start), 190); // two polls of 100 ms
  thread.terminate();
  EXPECT_TRUE(thread.wait(-1));
  EXPECT_EQ(thread.getState(), IThread::terminated);
}

TEST_F(ThreadTest, TerminateBeforeResumeStartsTheThread) {
  std::atomic<bool> ran{false};
  FunctionThread thread(
      [&](FunctionThread& self) {
        ran = true;
        self.poll();
      },
      false);
  IThread::sleep(30);
  EXPECT_FALSE(ran.load()); // created suspended
  thread.terminate();
  ASSERT_TRUE(thread.wait(-1));
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(thread.getState(), IThread::terminated);
  EXPECT_EQ(thread.getMessage(), "Task has been terminated.");
}

TEST_F(ThreadTest, ReplacedCallbackIsDeletedAndOnlyTheLastRuns) {
  Seen first, second;
  std::atomic<int> deleted{0};
  {
    FunctionThread thread([](FunctionThread&) {}, false);
    thread.setOnTerminate(new RecordingCallback(first, &deleted));
    thread.setOnTerminate(new RecordingCallback(second, &deleted));
    EXPECT_EQ(deleted.load(), 1);
    thread.resume();
    ASSERT_TRUE(thread.wait(-1));
  }
  EXPECT_EQ(deleted.load(), 2);
  EXPECT_EQ(first.calls.load(), 0);
  EXPECT_EQ(second.calls.load(), 1);
}

TEST(ThreadWithoutExecutor, CallbackNeedsAGuiExecutor) {
  ASSERT_EQ(getGuiExecutor(), nullptr);
  Seen seen;
  FunctionThread thread([](FunctionThread&) {}, false);
  thread.setOnTerminate(new RecordingCallback(seen));
  thread.resume();
  ASSERT_TRUE(thread.wait(-1));
  EXPECT_EQ(seen.calls.load(), 0);
  EXPECT_EQ(thread.getState(), IThread::returned);
}

TEST_F(ThreadTest, CallbackThatThrowsDoesNotEndTheProcess) {
  struct Throwing : IThread::IOnTerminate {
    void onTerminate(const IThread*) override { throw std::runtime_error("x"); }
  };
  FunctionThread thread([](FunctionThread&) {}, false);
  thread.setOnTerminate(new Throwing);
  thread.resume();
  EXPECT_TRUE(thread.wait(-1));
}

TEST_F(ThreadTest, ThreadThatWasNeverResumedGoesAwayWithoutRunning) {
  std::atomic<bool> ran{false};
  {
    FunctionThread never([&](FunctionThread&) { ran = true; }, false);
  }
  EXPECT_FALSE(ran.load());
}

pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

TEST_F(ThreadTest, LowPriorityRaisesTheNiceValue) {
  const int processNice = getpriority(PRIO_PROCESS, 0);
  std::atomic<int> threadNice{-100};
  FunctionThread thread(
      [&](FunctionThread&) { threadNice = getpriority(PRIO_PROCESS, currentTid()); }, true,
      IThread::low);
  ASSERT_TRUE(thread.wait(-1));
  EXPECT_GT(threadNice.load(), processNice == 19 ? 18 : processNice);
}

TEST(ThreadPriority, LowPriorityWorksForAnUnprivilegedUser) {
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (getuid() == 0 && setuid(65534) != 0)
      _exit(3);
    try {
      FunctionThread thread([](FunctionThread&) {}, true, IThread::low);
      _exit(thread.wait(-1) && thread.getState() == IThread::returned ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
