#pragma once
// Running work on the GUI thread. The core never names a GUI toolkit: the
// application installs an executor that reaches its own event loop, and
// background threads find it through getGuiExecutor().

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class IExecutable {
public:
  virtual ~IExecutable();
  virtual void execute() = 0;
};

// Calls `(object->*method)(argument)` when executed.
template <typename T, typename A> class CExecutableMethod1 : public IExecutable {
public:
  using Method = void (T::*)(A);
  CExecutableMethod1(T* object, Method method, A argument)
      : object(object), method(method), argument(argument) {}
  void execute() override { (object->*method)(argument); }

private:
  T* object;
  Method method;
  A argument;
};

class IExecutor {
public:
  virtual ~IExecutor();
  // Runs `executable` on the executor's thread and returns once it has run.
  virtual void execute(IExecutable& executable) = 0;
  // Takes ownership of `executable`, queues it and returns at once.
  virtual bool post(IExecutable* executable) = 0;
};

// Wraps a posted executable: runs it, swallows what it throws (nobody is left
// to catch it), then deletes it and itself.
class CSelfDestructor : public IExecutable {
public:
  explicit CSelfDestructor(IExecutable* owned);
  CSelfDestructor(const CSelfDestructor&) = delete;
  CSelfDestructor& operator=(const CSelfDestructor&) = delete;
  // Deletes the owned executable when it never ran (an executor shut down early).
  ~CSelfDestructor() override;
  void execute() override;

private:
  IExecutable* owned;
};

// The process-wide GUI executor, or null while none is installed.
IExecutor* getGuiExecutor();
// Installs the GUI executor (ownership stays with the caller; pass null to remove it).
void setGuiExecutor(IExecutor* executor);

// An executor for a thread without a GUI event loop (tests, command-line tools):
// the thread that created it runs queued work in runPending(). execute() from that
// thread runs at once; from another thread it waits until the owner has run it.
class CQueueExecutor : public IExecutor {
public:
  CQueueExecutor();
  CQueueExecutor(const CQueueExecutor&) = delete;
  CQueueExecutor& operator=(const CQueueExecutor&) = delete;
  ~CQueueExecutor() override;

  void execute(IExecutable& executable) override;
  bool post(IExecutable* executable) override;

  // Runs everything queued so far on the calling thread; returns how many ran.
  int runPending();
  // Waits up to `ms` milliseconds for work, then runs it; returns how many ran.
  int runPendingFor(int ms);

private:
  struct Item {
    IExecutable* executable;
    bool* done; // set for synchronous items, null for posted ones
  };
  int runItems(std::unique_lock<std::mutex>& lock);

  std::thread::id owner;
  std::mutex mutex;
  std::condition_variable queued;
  std::condition_variable ran;
  std::deque<Item> items;
};
