#include "libutil/Executor.h"

#include <atomic>
#include <chrono>

IExecutable::~IExecutable() = default;
IExecutor::~IExecutor() = default;

CSelfDestructor::CSelfDestructor(IExecutable* owned) : owned(owned) {}

CSelfDestructor::~CSelfDestructor() { delete owned; }

void CSelfDestructor::execute() {
  try {
    owned->execute();
  } catch (...) {
  }
  delete owned;
  owned = nullptr;
  delete this;
}

namespace {
std::atomic<IExecutor*> guiExecutor{nullptr};
} // namespace

IExecutor* getGuiExecutor() { return guiExecutor.load(); }

void setGuiExecutor(IExecutor* executor) { guiExecutor.store(executor); }

CQueueExecutor::CQueueExecutor() : owner(std::this_thread::get_id()) {}

CQueueExecutor::~CQueueExecutor() {
  // Posted work that never ran is still owned here; synchronous callers must not
  // outlive the executor, so only self-destructors are left to free.
  for (const Item& item : items)
    if (!item.done)
      delete item.executable;
}

void CQueueExecutor::execute(IExecutable& executable) {
  if (std::this_thread::get_id() == owner) {
    executable.execute();
    return;
  }
  bool done = false;
  std::unique_lock<std::mutex> lock(mutex);
  items.push_back(Item{&executable, &done});
  queued.notify_all();
  ran.wait(lock, [&] { return done; });
}

bool CQueueExecutor::post(IExecutable* executable) {
  auto* wrapper = new CSelfDestructor(executable);
  std::lock_guard<std::mutex> lock(mutex);
  items.push_back(Item{wrapper, nullptr});
  queued.notify_all();
  return true;
}

int CQueueExecutor::runItems(std::unique_lock<std::mutex>& lock) {
  int count = 0;
  while (!items.empty()) {
    Item item = items.front();
    items.pop_front();
    lock.unlock();
    if (item.done) {
      // A synchronous caller gets no exception back across threads; it would
      // otherwise end the process here.
      try {
        item.executable->execute();
      } catch (...) {
      }
    } else {
      item.executable->execute(); // a CSelfDestructor: never throws, deletes itself
    }
    lock.lock();
    if (item.done) {
      *item.done = true;
      ran.notify_all();
    }
    ++count;
  }
  return count;
}

int CQueueExecutor::runPending() {
  std::unique_lock<std::mutex> lock(mutex);
  return runItems(lock);
}

int CQueueExecutor::runPendingFor(int ms) {
  std::unique_lock<std::mutex> lock(mutex);
  queued.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !items.empty(); });
  return runItems(lock);
}
