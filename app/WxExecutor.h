#pragma once
// The GUI executor on wxWidgets' event loop: work handed in by any thread runs on
// the GUI thread on a later turn of the loop.

#include "libutil/Executor.h"

class WxExecutor : public IExecutor {
public:
  // On the GUI thread: runs at once. Elsewhere: queues the work and waits until the
  // GUI thread has run it (what it throws stays there).
  void execute(IExecutable& executable) override;
  // Takes ownership; false (and the executable deleted) when no application runs.
  bool post(IExecutable* executable) override;
};
