#pragma once
// The window's side of a viewer that a benchmark drives: nothing to repaint (the
// benchmark draws) and errors, which may come from the loader thread, kept for the
// end.

#include "viewer/IInternalEventHandler.h"

#include <mutex>
#include <stdexcept>
#include <string>

namespace bench {

class QuietHost : public IInternalEventHandler {
public:
  void refresh() override {}
  void updateCursor() override {}
  void showError(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex);
    errors += message + "\n";
  }
  // Throws the errors shown so far, if any.
  void throwErrors() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!errors.empty())
      throw std::runtime_error(errors);
  }

private:
  std::mutex mutex;
  std::string errors;
};

} // namespace bench
