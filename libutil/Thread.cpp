#include "libutil/Thread.h"

#include "libutil/Executor.h"
#include "libutil/Translate.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// ---------------------------------------------------------------- CMutex, CLock

CMutex::CMutex(bool lockImmediately) {
  if (lockImmediately)
    mutex.lock();
}

CMutex::~CMutex() = default;

void CMutex::lock() { mutex.lock(); }

void CMutex::unlock() { mutex.unlock(); }

CLock::CLock(CMutex& mutex) : mutex(mutex), locked(false) { lock(); }

CLock::~CLock() {
  if (locked)
    mutex.unlock();
}

void CLock::lock() {
  mutex.lock();
  locked = true;
}

void CLock::unlock() {
  if (locked) {
    locked = false;
    mutex.unlock();
  }
}

// ---------------------------------------------------------------- CSemaphore

namespace {
[[noreturn]] void throwSynchronization(int code) {
  throw ESynchronization(prefixDetail, std::ostringstream() << systemErrorText(code));
}
} // namespace

CSemaphore::CSemaphore(long initialCount) : count(initialCount) {
  if (initialCount < 0 || initialCount > maximumCount)
    throwSynchronization(EINVAL);
}

CSemaphore::~CSemaphore() = default;

bool CSemaphore::wait(long ms) {
  std::unique_lock<std::mutex> lock(mutex);
  if (ms < 0) {
    signalled.wait(lock, [&] { return count > 0; });
  } else if (!signalled.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count > 0; })) {
    return false;
  }
  --count;
  return true;
}

void CSemaphore::waitOrThrow(long ms) {
  if (!wait(ms))
    throw ETimeout(std::ostringstream()
                   << translate("The timeout of '%1' ms expired while waiting for a semaphore.",
                                {std::to_string(static_cast<std::uint32_t>(ms))}));
}

void CSemaphore::release() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The system refuses posts beyond the maximum count.
    if (count >= maximumCount)
      throwSynchronization(EOVERFLOW);
    ++count;
  }
  signalled.notify_one();
}

// ---------------------------------------------------------------- IThread

const char* const IThread::EThread::prefix = translatable("Error in thread handling.");
IThread::EThread::~EThread() = default;
IThread::IOnTerminate::~IOnTerminate() = default;

// The system side of a thread: the std::thread, its kernel id, and the start gate
// that keeps it suspended until resume().
struct IThread::Record {
  std::thread thread;
  pid_t tid = 0;
  std::mutex gateMutex;
  std::condition_variable gate;
  bool started = false;
  bool abandoned = false; // the object went away before the thread was ever resumed
  std::mutex joinMutex;
};

namespace {
// Nice value for a priority, relative to the process, so a low-priority thread
// never asks for more than an unprivileged user may have.
int niceFor(IThread::Priority priority) {
  errno = 0;
  int base = getpriority(PRIO_PROCESS, 0);
  if (base == -1 && errno != 0)
    base = 0;
  if (priority == IThread::low)
    return std::min(base + 5, 19);
  return std::max(base - 10, -20);
}
} // namespace

IThread::IThread(Priority priority)
    : record(std::make_unique<Record>()), message(std::string()), state(running), finished(false),
      terminateRequested(false), suspended(true) {
  Record& r = *record;
  try {
    r.thread = std::thread(&IThread::threadProcedure, this);
  } catch (const std::system_error& error) {
    record.reset();
    throw EThread(prefixDetail, std::ostringstream() << systemErrorText(error.code().value()));
  }
  // The kernel id exists only once the thread runs; it publishes it before it waits
  // at the gate.
  {
    std::unique_lock<std::mutex> lock(r.gateMutex);
    r.gate.wait(lock, [&] { return r.tid != 0; });
  }
  if (priority != normal &&
      setpriority(PRIO_PROCESS, static_cast<id_t>(r.tid), niceFor(priority)) != 0) {
    const int code = errno;
    {
      std::lock_guard<std::mutex> lock(r.gateMutex);
      r.abandoned = true;
    }
    r.gate.notify_all();
    r.thread.join();
    throw EThread(prefixDetail, std::ostringstream() << systemErrorText(code));
  }
}

IThread::~IThread() {
  Record& r = *record;
  bool neverStarted;
  {
    std::lock_guard<std::mutex> lock(r.gateMutex);
    neverStarted = !r.started;
    if (neverStarted)
      r.abandoned = true;
  }
  if (neverStarted) {
    r.gate.notify_all();
  } else if (!finished.get()) {
    // The owner should have terminated and waited. A joinable std::thread would end
    // the process here, so ask the thread to stop and join it; the subclass is
    // already gone, so this only limits the damage of that mistake.
    terminateRequested.set(true);
  }
  std::lock_guard<std::mutex> lock(r.joinMutex);
  if (r.thread.joinable())
    r.thread.join();
}

void IThread::threadProcedure(IThread* self) {
  Record& r = *self->record;
  {
    std::unique_lock<std::mutex> lock(r.gateMutex);
    r.tid = static_cast<pid_t>(syscall(SYS_gettid));
    r.gate.notify_all();
    r.gate.wait(lock, [&] { return r.started || r.abandoned; });
    if (!r.started)
      return;
  }
  try {
    self->run();
    self->message.set(translate("Thread function returned."));
    self->state.set(returned);
  } catch (const ETerminated& e) {
    self->message.set(e.what());
    self->state.set(terminated);
  } catch (const std::exception& e) {
    const std::string text = e.what();
    self->message.set(text);
    self->state.set(text == ETerminated::text ? terminated : failed);
  } catch (...) {
    self->message.set(translate("Unknown exception."));
    self->state.set(failed);
  }
  self->finish();
}

void IThread::finish() {
  IExecutor* executor = getGuiExecutor();
  {
    CLock lock(endCallback.getMutex());
    IOnTerminate* callback = endCallback.get();
    if (executor && callback) {
      CExecutableMethod1<IOnTerminate, const IThread*> call(callback, &IOnTerminate::onTerminate,
                                                            this);
      try {
        call.execute();
      } catch (...) {
        // Nobody on this thread could report it; the state already says how it ended.
      }
    }
  }
  finished.set(true);
}

void IThread::resume() {
  if (!suspended.get())
    return;
  Record& r = *record;
  {
    std::lock_guard<std::mutex> lock(r.gateMutex);
    r.started = true;
  }
  r.gate.notify_all();
  suspended.set(false);
}

void IThread::terminate() {
  terminateRequested.set(true);
  resume();
}

void IThread::checkTerminated() const {
  if (terminateRequested.get())
    throw ETerminated();
}

bool IThread::wait(long ms) {
  const bool infinite = ms == -1;
  while (ms != 0) {
    if (finished.get()) {
      // finished is the thread's last step, so joining returns at once.
      Record& r = *record;
      std::lock_guard<std::mutex> lock(r.joinMutex);
      if (r.thread.joinable())
        r.thread.join();
      return true;
    }
    sleep(100);
    if (!infinite)
      ms -= std::min(ms, 100L);
  }
  return false;
}

void IThread::setOnTerminate(IOnTerminate* callback) { endCallback.set(callback); }

void IThread::sleep(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
