#include "tests/support/Xvfb.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {
constexpr const char* xvfbPath = "/usr/bin/Xvfb";
constexpr int firstDisplay = 90;
constexpr int lastDisplay = 199;
constexpr double startSeconds = 10.0;

std::string lockFile(int number) { return "/tmp/.X" + std::to_string(number) + "-lock"; }
std::string socketFile(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The process that holds the display's lock file, or -1. Another test's server may
// win the race for a number between our check and our server's start; the socket
// and a connection would then belong to that server, the lock does not lie.
long lockOwner(int number) {
  std::ifstream stream(lockFile(number));
  long pid = -1;
  if (!(stream >> pid))
    return -1;
  return pid;
}

bool answers(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr)
    return false;
  XCloseDisplay(display);
  return true;
}

std::string logTail(const std::string& path) {
  std::ifstream stream(path);
  std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// fork and exec rather than posix_spawn, for the death signal: a test that crashes
// or calls exit() from a library must not leave its server running. -noreset:
// otherwise the server resets when its last client leaves and refuses connections
// meanwhile, so a test could find it closed right after the check in Xvfb().
pid_t startServer(const std::string& name, const std::string& screen,
                  const std::vector<std::string>& options, const std::string& log) {
  std::vector<std::string> arguments = {xvfbPath, name,        "-screen", "0",
                                        screen,   "-nolisten", "tcp",     "-noreset"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
      ::_exit(127);
    ::dup2(input, 0);
    ::dup2(output, 1);
    ::dup2(output, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const int error = errno;
  ::close(output);
  ::close(input);
  if (pid < 0)
    throw std::runtime_error(std::string("can not start Xvfb: ") + std::strerror(error));
  return pid;
}

bool running(pid_t& pid) {
  if (pid <= 0)
    return false;
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == pid) {
    pid = -1;
    return false;
  }
  return true;
}

void stopServer(pid_t& pid) {
  if (pid <= 0)
    return;
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500; ++i) { // 5 s
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  pid = -1;
}
} // namespace

Xvfb::Xvfb(const std::string& screen, const std::vector<std::string>& options) {
  const std::string log = work_.file("xvfb.log");
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(startSeconds);
  for (int number = firstDisplay;
       number <= lastDisplay && std::chrono::steady_clock::now() < deadline; ++number) {
    if (exists(lockFile(number)) || exists(socketFile(number)))
      continue;
    const std::string name = ":" + std::to_string(number);
    pid_t pid = startServer(name, screen, options, log);
    // A server that loses the display to another one exits by itself; then the
    // next number is tried.
    while (std::chrono::steady_clock::now() < deadline && running(pid)) {
      if (exists(socketFile(number)) && lockOwner(number) == pid && answers(name)) {
        pid_ = pid;
        displayName_ = name;
        number_ = number;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stopServer(pid);
  }
  throw std::runtime_error(
      "Xvfb did not start on any display from :" + std::to_string(firstDisplay) + " within " +
      std::to_string(static_cast<int>(startSeconds)) + " seconds; its log:\n" + logTail(log));
}

Xvfb::~Xvfb() { stopServer(pid_); }

} // namespace testsupport
