/*
 * Runs small HTTP and TCP servers on loopback ports, some as child processes and some on threads
 * of the test itself. The child servers go through startOnFreePort(), which picks a port, spawns
 * the process and waits until that very process listens there. The threaded servers open their
 * listener first and then start a thread that polls in short slices, so that a stop flag set by
 * the destructor is soon seen. Destructors join the threads before they close the descriptors
 * those threads use. Setup errors are thrown as std::runtime_error by fail().
 */
#include "tests/support/HttpServers.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {
constexpr const char* pythonPath = "/usr/bin/python3";
constexpr const char* nginxPath = "/usr/sbin/nginx";
constexpr double startSeconds = 15.0;

// Appends the text of errno when it is not zero, so a caller whose failure is no system error has
// to clear errno first.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A listening socket on a free loopback port.
int listenOnLoopback(int backlog, int& port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0)
    fail("socket");
  // Port 0 lets the kernel choose a free port; getsockname() then tells which one it was.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::listen(s, backlog) != 0) {
    ::close(s);
    fail("listen");
  }
  port = ntohs(address.sin_port);
  return s;
}

// The request up to the end of its head, or what came of it within 5 s.
std::string readRequestHead(int s, const std::atomic<bool>& stop) {
  std::string request;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (request.find("\r\n\r\n") == std::string::npos && !stop &&
         std::chrono::steady_clock::now() < deadline) {
    // Waits at most 50 ms at a time, so that `stop` and the deadline are checked even when the
    // peer sends nothing.
    pollfd readable{s, POLLIN, 0};
    if (::poll(&readable, 1, 50) <= 0)
      continue;
    char buffer[4096];
    const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
    // The peer closed or the read failed: what has arrived so far is returned, possibly nothing,
    // and callers must cope with a partial head.
    if (n <= 0)
      break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  return request;
}

// Sends all bytes unless `stop` is set first; false when the peer went away.
bool sendAll(int s, const char* data, std::size_t size, const std::atomic<bool>& stop) {
  std::size_t sent = 0;
  while (sent < size && !stop) {
    pollfd writable{s, POLLOUT, 0};
    if (::poll(&writable, 1, 50) <= 0)
      continue;
    // MSG_NOSIGNAL turns a write to a vanished peer into an error return; without it SIGPIPE would
    // end the whole test process.
    const ssize_t n = ::send(s, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    sent += static_cast<std::size_t>(n);
  }
  return sent == size;
}

// Whether process `pid` holds the socket that listens on loopback `port`. A
// connection alone does not tell: another test's server may have taken the port
// between the check and the bind while ours is still starting (and will fail).
bool listensOn(pid_t pid, int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line); // the header
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::string inode;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, node;
    fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> node;
    // State 0A is LISTEN. Established connections on the same local port have other states and
    // must not supply the inode.
    if (address == local && state == "0A")
      inode = node;
  }
  if (inode.empty())
    return false;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(folder.c_str());
  if (!fds)
    return false;
  bool found = false;
  while (const dirent* entry = ::readdir(fds)) {
    char target[64] = {0};
    const std::string link = folder + "/" + entry->d_name;
    // readlink() writes no terminating zero; the zeroed buffer and the byte held back supply it. A
    // socket's link reads like "socket:[12345]", so equal inodes mean that the process holds the
    // listener.
    if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
        target == "socket:[" + inode + "]")
      found = true;
  }
  ::closedir(fds);
  return found;
}

// Starts a server process until it listens on a free port; tries a few ports,
// since another test may take a port between the check and the bind.
template <typename Start>
std::unique_ptr<ChildProcess> startOnFreePort(int& port, const char* name, Start start) {
  // Each of the five attempts has its own deadline of startSeconds, but ends early when the
  // process exits, as a server does that finds its port taken.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = freeLoopbackPort();
    std::unique_ptr<ChildProcess> process = start(port);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(startSeconds);
    while (std::chrono::steady_clock::now() < deadline && process->running()) {
      if (waitUntilAccepting(port, 0.1)) {
        // Something accepts on the port; only when it is our own live child is the process handed
        // over. Otherwise the loop goes on until the child exits or the time is up.
        if (process->running() && listensOn(process->pid(), port))
          return process;
        if (!process->running())
          break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    process->stop();
  }
  // Drops whatever errno the attempts left behind, since fail() would append it as a misleading
  // reason.
  errno = 0;
  fail(std::string("can not start the ") + name + " server");
}
} // namespace

// Binds a listener only to learn a free port and closes it again. Nothing reserves the port
// afterwards, so callers must be ready to lose it.
int freeLoopbackPort() {
  int port = 0;
  ::close(listenOnLoopback(1, port));
  return port;
}

// Tries at least once, even when `seconds` is zero, and then about every 20 ms. The probe
// connection is closed at once, so the server sees a client that asks nothing.
bool waitUntilAccepting(int port, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
      return false;
    const sockaddr_in address = loopback(port);
    const bool connected =
        ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    if (connected)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// `argv` must hold at least the program's full path, since posix_spawn() does not search PATH. The
// pointer array borrows the strings' characters and ends with the null pointer that the call
// requires.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logFile) {
  std::vector<char*> arguments;
  arguments.reserve(argv.size() + 1);
  for (const std::string& argument : argv)
    arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // Has to follow the opening of descriptor 1: the actions run in order, and standard error is to
  // share the log file just opened there.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int error =
      ::posix_spawn(&pid_, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    // posix_spawn() returns its error instead of setting errno, so it is copied for fail() to
    // print.
    errno = error;
    pid_ = -1;
    fail("can not start '" + argv[0] + "'");
  }
}

ChildProcess::~ChildProcess() { stop(); }

// Also reaps a child that has exited. Setting pid_ to -1 then keeps a later stop() from signalling
// an unrelated process that was given the same number.
bool ChildProcess::running() {
  if (pid_ <= 0)
    return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void ChildProcess::stop() {
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500; ++i) { // 5 s
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

HttpServer::~HttpServer() = default;

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// The lambda runs once per attempt, each time with a new port. port_ is passed by reference and
// holds the port of the successful attempt when the constructor returns.
PythonHttpServer::PythonHttpServer(const std::string& root) {
  const std::string log = work_.file("python.log");
  process_ = startOnFreePort(port_, name(), [&](int port) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{pythonPath, "-m", "http.server", std::to_string(port), "--bind",
                                 "127.0.0.1", "--directory", root},
        log);
  });
}

PythonHttpServer::~PythonHttpServer() { process_.reset(); }

NginxServer::NginxServer(const std::string& root, const std::string& serverConfig) {
  const std::string dir = work_.path();
  const std::string log = work_.file("nginx.log");
  process_ = startOnFreePort(port_, name(), [&](int port) {
    // Written anew for each attempt, because the port is part of the text. "daemon off" keeps
    // nginx in the spawned process; if it went to the background, the child would exit and
    // running() would report a failed start.
    std::ostringstream config;
    config << "daemon off;\n"
           << "worker_processes 1;\n"
           << "pid " << dir << "/nginx.pid;\n"
           << "error_log " << dir << "/error.log;\n"
           << "events { worker_connections 64; }\n"
           << "http {\n"
           << "  access_log off;\n"
           << "  default_type application/octet-stream;\n"
           << "  client_body_temp_path " << dir << "/client_body_temp;\n"
           << "  proxy_temp_path " << dir << "/proxy_temp;\n"
           << "  fastcgi_temp_path " << dir << "/fastcgi_temp;\n"
           << "  uwsgi_temp_path " << dir << "/uwsgi_temp;\n"
           << "  scgi_temp_path " << dir << "/scgi_temp;\n"
           << "  server {\n"
           << "    listen 127.0.0.1:" << port << ";\n"
           << "    root " << root << ";\n"
           << serverConfig << "\n"
           << "  }\n"
           << "}\n";
    writeFileBytes(dir + "/nginx.conf", config.str());
    return std::make_unique<ChildProcess>(std::vector<std::string>{nginxPath, "-p", dir, "-e",
                                                                   dir + "/error.log", "-c",
                                                                   dir + "/nginx.conf"},
                                          log);
  });
}

NginxServer::~NginxServer() { process_.reset(); }

NginxPasswordFile::NginxPasswordFile() {
  // nginx ends a plain password at ":", so the file holds the SHA-1 of
  // PasswordNginxServer::password, base64-coded.
  path = folder.write("users", std::string(PasswordNginxServer::user) +
                                   ":{SHA}2EszyBRqRJeNiwwuKJRWSK9Uf+U=\n");
}

// NginxPasswordFile is the first base, so its constructor has written the file and set `path`
// before NginxServer starts nginx with a config that names it.
PasswordNginxServer::PasswordNginxServer(const std::string& root)
    : NginxServer(root, "    auth_basic \"tests\";\n    auth_basic_user_file " +
                            NginxPasswordFile::path + ";\n") {}

RawSocketServer::RawSocketServer(std::string response, bool holdOpen)
    : response_(std::move(response)), holdOpen_(holdOpen) {
  listener_ = listenOnLoopback(16, port_);
  thread_ = std::thread([this] { serve(); });
}

// The thread is joined before held_ is walked, because serve() appends to it without a lock.
RawSocketServer::~RawSocketServer() {
  stop_ = true;
  thread_.join();
  for (const int s : held_)
    ::close(s);
  ::close(listener_);
}

std::unique_ptr<RawSocketServer> RawSocketServer::closingWithoutAnswer() {
  return std::make_unique<RawSocketServer>(std::string());
}

// Handles one connection after another: a client that is slow to send its head delays the next
// ones, by up to the 5 s of readRequestHead().
void RawSocketServer::serve() {
  while (!stop_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0)
      continue;
    const int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0)
      continue;
    // Counted on accept, so a client that never sends a request counts too.
    ++connections_;
    // Read the request head first: closing a socket with unread data would send a
    // reset instead of an orderly end.
    readRequestHead(s, stop_);
    std::size_t sent = 0;
    while (sent < response_.size()) {
      const ssize_t n = ::send(s, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0)
        break;
      sent += static_cast<std::size_t>(n);
    }
    if (holdOpen_) {
      held_.push_back(s);
    } else {
      ::shutdown(s, SHUT_WR);
      ::close(s);
    }
  }
}

TricklingHttpServer::TricklingHttpServer(std::string root, std::set<std::string> slowFiles,
                                         std::chrono::milliseconds interval)
    : root_(std::move(root)), slowFiles_(std::move(slowFiles)), interval_(interval) {
  listener_ = listenOnLoopback(64, port_);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

// The acceptor is joined first, since it may still be adding workers; only then does the list
// stand still for the loop.
TricklingHttpServer::~TricklingHttpServer() {
  stop_ = true;
  acceptor_.join();
  for (std::thread& worker : workers_)
    worker.join();
  ::close(listener_);
}

void TricklingHttpServer::acceptLoop() {
  while (!stop_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0)
      continue;
    const int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (s >= 0)
      workers_.emplace_back([this, s] { serve(s); });
  }
}

void TricklingHttpServer::serve(int s) {
  const std::string request = readRequestHead(s, stop_);
  // "GET /path HTTP/1.1"
  const std::size_t begin = request.find(' ') + 1;
  // For "GET /a.exr HTTP/1.1" begin is 4 and end is 10, which gives "/a.exr". For an empty request
  // both searches return npos; npos + 1 wraps to 0, so the path comes out empty and substr() does
  // not throw.
  const std::size_t end = request.find(' ', begin);
  const std::string path = request.substr(begin, end - begin);
  // A client that gave up before it asked sends no path: the root is no file.
  struct stat status {};
  // A path with ".." anywhere in it, a folder and a missing file are all answered with 404.
  bool found = path.find("..") == std::string::npos &&
               ::stat((root_ + path).c_str(), &status) == 0 && S_ISREG(status.st_mode);
  std::string head;
  std::string body;
  try {
    if (found)
      body = readFileBytes(root_ + path);
  } catch (const std::exception&) {
    found = false; // removed meanwhile; nothing may escape this thread
  }
  if (found) {
    head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  } else {
    head = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  }
  if (sendAll(s, head.data(), head.size(), stop_)) {
    if (slowFiles_.count(path) == 0) {
      sendAll(s, body.data(), body.size(), stop_);
    } else {
      // One byte per call. The transfer counts as started only after its first byte went out, so
      // an empty slow file is never counted.
      for (std::size_t i = 0; i < body.size() && !stop_; ++i) {
        if (!sendAll(s, body.data() + i, 1, stop_))
          break;
        if (i == 0)
          ++slowStarted_;
        // Sleep in short steps, so that the destructor is not kept waiting.
        const auto next = std::chrono::steady_clock::now() + interval_;
        while (!stop_ && std::chrono::steady_clock::now() < next)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  ::shutdown(s, SHUT_WR);
  ::close(s);
}

SilentTcpServer::SilentTcpServer(Silence silence, std::chrono::seconds silentAtMost) {
  // Linux queues backlog + 1 connections.
  listener_ = listenOnLoopback(silence == Silence::whileConnecting ? 0 : 64, port_);
  if (silence == Silence::whileConnecting) {
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port_);
    // A constructor that throws runs no destructor, so both descriptors are closed by hand here.
    if (filler_ < 0 ||
        ::connect(filler_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(listener_);
      if (filler_ >= 0)
        ::close(filler_);
      fail("filling the listen queue");
    }
  }
  // This thread alone closes the sockets, once, either when the destructor sets ended_ or when the
  // time is up. The predicate also catches an ended_ set before the wait began.
  closer_ = std::thread([this, silentAtMost] {
    std::unique_lock<std::mutex> lock(mutex_);
    ending_.wait_for(lock, silentAtMost, [this] { return ended_; });
    close();
  });
}

SilentTcpServer::~SilentTcpServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  ending_.notify_all();
  closer_.join();
}

void SilentTcpServer::close() {
  if (filler_ >= 0)
    ::close(filler_);
  ::close(listener_);
  filler_ = listener_ = -1;
}

std::string SilentTcpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

} // namespace testsupport
