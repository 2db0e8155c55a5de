#include "app/WxExecutor.h"

#include <wx/app.h>
#include <wx/thread.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {
// Owns posted work until it runs; a call that never runs (the application ended
// first) still frees it.
class PostedWork {
public:
  explicit PostedWork(IExecutable* executable) : wrapper(new CSelfDestructor(executable)) {}
  PostedWork(const PostedWork&) = delete;
  PostedWork& operator=(const PostedWork&) = delete;
  ~PostedWork() { delete wrapper; }

  void run() {
    CSelfDestructor* running = wrapper;
    wrapper = nullptr;
    running->execute(); // deletes itself
  }

private:
  CSelfDestructor* wrapper;
};
} // namespace

void WxExecutor::execute(IExecutable& executable) {
  if (wxIsMainThread() || !wxTheApp) {
    executable.execute();
    return;
  }
  std::mutex mutex;
  std::condition_variable ran;
  bool done = false;
  wxTheApp->CallAfter([&] {
    try {
      executable.execute();
    } catch (...) {
      // The caller is on another thread; nothing here could report it.
    }
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    ran.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  ran.wait(lock, [&] { return done; });
}

bool WxExecutor::post(IExecutable* executable) {
  auto work = std::make_shared<PostedWork>(executable);
  if (!wxTheApp)
    return false;
  wxTheApp->CallAfter([work] { work->run(); });
  return true;
}
