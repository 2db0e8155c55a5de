#pragma once
// A program run as a user runs it: a separate process whose standard output and
// error are kept in files of its own and whose exit status is collected. Every wait
// is bounded: a child that outlives its time is killed, and so is one still running
// when its RunningProgram goes, however the test ends.

#include "tests/support/TempFolder.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramRun {
  int status = -1;       // the exit code, or 128 + the signal that ended the child
  bool timedOut = false; // killed for outliving its time
  std::string out, err;
};

struct ProgramSettings {
  // Removed from the child's environment (DISPLAY, for a run without a display).
  std::vector<std::string> unset;
  // RLIMIT_FSIZE of the child when > 0: a disk that fills up.
  long fileSizeLimit = 0;
};

class RunningProgram {
public:
  // Starts `arguments[0]` with the whole list as its argv.
  explicit RunningProgram(const std::vector<std::string>& arguments,
                          const ProgramSettings& settings = {});
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram();

  pid_t pid() const { return child; }
  // Waits for the child to end, at most `limit`; past it the child is killed.
  ProgramRun finish(std::chrono::milliseconds limit = std::chrono::minutes(2));

private:
  TempFolder logs;
  pid_t child = -1;
};

// Starts and finishes a child in one.
ProgramRun runProgram(const std::vector<std::string>& arguments,
                      const ProgramSettings& settings = {},
                      std::chrono::milliseconds limit = std::chrono::minutes(2));

} // namespace testsupport
