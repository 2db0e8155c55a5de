#pragma once
// Threads and the primitives they meet through. The GUI thread and a worker share
// nothing but guarded values, their own queues and semaphores.

#include "libutil/Exceptions.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

// A recursive mutex; optionally held by the creating thread on return.
class CMutex {
public:
  explicit CMutex(bool lockImmediately = false);
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;
  ~CMutex();
  void lock();
  void unlock();

private:
  std::recursive_mutex mutex;
};

// Scoped lock that can leave the mutex early and enter it again.
class CLock {
public:
  explicit CLock(CMutex& mutex);
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;
  ~CLock();
  void lock();
  void unlock();

private:
  CMutex& mutex;
  bool locked;
};

// A value with its own mutex: get() copies it out, set() replaces it.
template <typename T> class CLockedValue {
public:
  CLockedValue() : value() {}
  explicit CLockedValue(T initial) : value(std::move(initial)) {}
  CLockedValue(const CLockedValue&) = delete;
  CLockedValue& operator=(const CLockedValue&) = delete;

  T get() const {
    CLock lock(mutex);
    return value;
  }
  void set(T newValue) {
    CLock lock(mutex);
    value = std::move(newValue);
  }
  CMutex& getMutex() const { return mutex; }

private:
  mutable CMutex mutex;
  T value;
};

// The owning-pointer form: the held object is deleted, under the mutex, when a new
// pointer is set and when the guarded value itself goes away. get() lends the
// pointer; hold getMutex() while using it if another thread may replace it.
template <typename T> class CLockedValue<std::unique_ptr<T>> {
public:
  CLockedValue() = default;
  explicit CLockedValue(T* initial) : value(initial) {}
  CLockedValue(const CLockedValue&) = delete;
  CLockedValue& operator=(const CLockedValue&) = delete;
  ~CLockedValue() {
    CLock lock(mutex);
    value.reset();
  }

  T* get() const {
    CLock lock(mutex);
    return value.get();
  }
  void set(T* newValue) {
    CLock lock(mutex);
    value.reset(newValue);
  }
  CMutex& getMutex() const { return mutex; }

private:
  mutable CMutex mutex;
  std::unique_ptr<T> value;
};

// A counting semaphore with the system's limits: at most 65535 counts.
class CSemaphore {
public:
  static constexpr long maximumCount = 0xFFFF;

  explicit CSemaphore(long initialCount = 0);
  CSemaphore(const CSemaphore&) = delete;
  CSemaphore& operator=(const CSemaphore&) = delete;
  ~CSemaphore();

  // ms -1 waits without end. True when a count was taken, false on timeout.
  bool wait(long ms);
  // As wait(); a timeout throws ETimeout.
  void waitOrThrow(long ms);
  void release();

private:
  std::mutex mutex;
  std::condition_variable signalled;
  long count;
};

// A thread whose work is run(). It is created suspended; the subclass constructor
// calls resume() as its last step so run() never sees a half-built object.
// Termination is cooperative: terminate() raises a flag that run() polls with
// checkTerminated(). The owner calls terminate(), then wait(-1), then deletes.
class IThread {
public:
  enum State { returned = 0, terminated = 1, failed = 2, running = 4 };
  enum Priority { low = 0, normal = 1, high = 2 };

  class EThread : public StringifiedException {
  public:
    static const char* const prefix;
    EThread(PrefixDetail, const std::ostream& detail) : StringifiedException(prefix, detail) {}
    EThread(const EThread&) = default;
    EThread& operator=(const EThread&) = default;
    ~EThread() override;
  };

  // Called on the ending thread once state and message are final.
  class IOnTerminate {
  public:
    virtual ~IOnTerminate();
    virtual void onTerminate(const IThread* thread) = 0;
  };

  explicit IThread(Priority priority = normal);
  IThread(const IThread&) = delete;
  IThread& operator=(const IThread&) = delete;
  virtual ~IThread();

  void resume();
  void terminate();
  // True once the thread has ended; ms -1 waits without end, 0 never waits.
  bool wait(long ms);
  int getState() const { return state.get(); }
  std::string getMessage() const { return message.get(); }
  bool isTerminateRequested() const { return terminateRequested.get(); }
  // Takes ownership; the callback installed before is deleted.
  void setOnTerminate(IOnTerminate* callback);

  static void sleep(long ms);

protected:
  virtual void run() = 0;
  // Throws ETerminated once terminate() has been called.
  void checkTerminated() const;

private:
  struct Record;
  static void threadProcedure(IThread* self);
  void finish();

  std::unique_ptr<Record> record;
  CLockedValue<std::string> message;
  CLockedValue<int> state;
  CLockedValue<bool> finished;
  CLockedValue<bool> terminateRequested;
  CLockedValue<bool> suspended;
  CLockedValue<std::unique_ptr<IOnTerminate>> endCallback;
};
