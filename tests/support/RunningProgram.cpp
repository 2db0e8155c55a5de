#include "tests/support/RunningProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace testsupport {

RunningProgram::RunningProgram(const std::vector<std::string>& arguments,
                               const ProgramSettings& settings) {
  if (arguments.empty())
    throw std::invalid_argument("RunningProgram: no program to run");
  // Everything the child needs is made before the fork: after it, only calls that
  // are safe in a child of a threaded process.
  const std::string out = logs.write("stdout.txt", ""), err = logs.write("stderr.txt", "");
  std::vector<std::string> all = arguments;
  std::vector<char*> argv;
  for (std::string& a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  child = fork();
  if (child < 0)
    throw std::runtime_error("RunningProgram: fork failed");
  if (child == 0) {
    for (const std::string& name : settings.unset)
      unsetenv(name.c_str());
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
      _exit(126);
    if (settings.fileSizeLimit > 0) {
      const rlimit limit{static_cast<rlim_t>(settings.fileSizeLimit),
                         static_cast<rlim_t>(settings.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
}

RunningProgram::~RunningProgram() {
  if (child > 0) {
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

ProgramRun RunningProgram::finish(std::chrono::milliseconds limit) {
  ProgramRun run;
  if (child <= 0)
    throw std::logic_error("RunningProgram::finish: the child was already collected");
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child)
      break;
    if (ended < 0 && errno != EINTR)
      throw std::runtime_error("RunningProgram::finish: waitpid failed");
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      run.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  child = -1;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = readFileBytes(logs.file("stdout.txt"));
  run.err = readFileBytes(logs.file("stderr.txt"));
  return run;
}

ProgramRun runProgram(const std::vector<std::string>& arguments, const ProgramSettings& settings,
                      std::chrono::milliseconds limit) {
  return RunningProgram(arguments, settings).finish(limit);
}

} // namespace testsupport
