#pragma once
// Real HTTP servers on 127.0.0.1 for tests: Python's http.server, nginx in the
// foreground, and a raw socket server that answers with canned bytes (or not at
// all). Each picks a free port, waits until it accepts connections and is stopped
// by its destructor. Only loopback addresses are ever used.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "tests/support/TempFolder.h"

namespace testsupport {

// A port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();
// Whether a TCP connection to 127.0.0.1:port is accepted within `seconds`.
bool waitUntilAccepting(int port, double seconds);

// A child process started with posix_spawn, standard output and error going to
// `logFile`; stopped (SIGTERM, then SIGKILL) and reaped by stop() or the destructor.
class ChildProcess {
public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& logFile);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool running();
  void stop();
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
};

// The common part of the servers below: a port, a base URL.
class HttpServer {
public:
  virtual ~HttpServer();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path (path begins with "/").
  std::string url(const std::string& path) const;
  virtual const char* name() const = 0;

protected:
  int port_ = 0;
};

// python3 -m http.server PORT --bind 127.0.0.1 --directory ROOT
class PythonHttpServer : public HttpServer {
public:
  explicit PythonHttpServer(const std::string& root);
  ~PythonHttpServer() override;
  const char* name() const override { return "python"; }

private:
  TempFolder work_;
  std::unique_ptr<ChildProcess> process_;
};

// nginx -p DIR -e DIR/error.log -c DIR/nginx.conf, in the foreground, serving ROOT.
// `serverConfig` is added inside the server block (locations for tests). ROOT must
// be readable by user nobody (TempFolder is).
class NginxServer : public HttpServer {
public:
  explicit NginxServer(const std::string& root, const std::string& serverConfig = "");
  ~NginxServer() override;
  const char* name() const override { return "nginx"; }

private:
  TempFolder work_;
  std::unique_ptr<ChildProcess> process_;
};

// The password file of PasswordNginxServer, made before the server starts.
struct NginxPasswordFile {
  NginxPasswordFile();
  TempFolder folder;
  std::string path;
};

// nginx serving ROOT only to the user `user` with the password `password` (HTTP
// basic authentication); a password with ":" and "@", which URLs must encode.
class PasswordNginxServer : private NginxPasswordFile, public NginxServer {
public:
  static constexpr const char* user = "tiler";
  static constexpr const char* password = "pa:ss@w0rd";
  explicit PasswordNginxServer(const std::string& root);
};

// Accepts connections on its own thread, reads each request's head and then sends
// `response` (possibly nothing) and closes the connection, or, with `holdOpen`,
// keeps it open until the server is destroyed.
class RawSocketServer : public HttpServer {
public:
  explicit RawSocketServer(std::string response, bool holdOpen = false);
  ~RawSocketServer() override;
  const char* name() const override { return "raw socket"; }

  // Connections accepted so far.
  int connections() const { return connections_.load(); }

  // Accept and close without answering.
  static std::unique_ptr<RawSocketServer> closingWithoutAnswer();

private:
  void serve();

  std::string response_;
  bool holdOpen_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<int> held_;
  std::thread thread_;
};

// Serves the files of a folder over HTTP/1.0 (GET; one request per connection),
// each connection on a thread of its own. The files named in `slowFiles` (paths
// as requested, e.g. "/0_0_03_00.exr") are sent one byte every `interval` after
// the head, with the full Content-Length; the others at once. The destructor
// closes every connection and joins the threads, however far a transfer got.
class TricklingHttpServer : public HttpServer {
public:
  TricklingHttpServer(std::string root, std::set<std::string> slowFiles,
                      std::chrono::milliseconds interval);
  ~TricklingHttpServer() override;
  const char* name() const override { return "trickling"; }

  // Slow transfers whose first byte has been sent.
  int slowTransfersStarted() const { return slowStarted_.load(); }

private:
  void acceptLoop();
  void serve(int connection);

  std::string root_;
  std::set<std::string> slowFiles_;
  std::chrono::milliseconds interval_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> slowStarted_{0};
  std::vector<std::thread> workers_; // the acceptor's until the destructor joins it
  std::thread acceptor_;
};

// A TCP port on 127.0.0.1 that never answers, for clients that must give up:
// - afterConnecting: connections are made (by the kernel's listen queue) but
//   nothing is ever read or sent;
// - whileConnecting: connections are never made, since the listen queue is kept
//   full (the kernel drops further SYNs), as with a host that does not answer.
// The destructor closes the socket, which ends every waiting client; so does the
// server itself after `silentAtMost`, so that a client that ought to have given
// up long before cannot keep its test waiting for ever.
class SilentTcpServer {
public:
  enum class Silence { afterConnecting, whileConnecting };
  explicit SilentTcpServer(Silence silence,
                           std::chrono::seconds silentAtMost = std::chrono::seconds(20));
  SilentTcpServer(const SilentTcpServer&) = delete;
  SilentTcpServer& operator=(const SilentTcpServer&) = delete;
  ~SilentTcpServer();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path
  std::string url(const std::string& path) const;

private:
  void close();

  int listener_ = -1;
  int filler_ = -1; // the connection that keeps the queue full
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable ending_;
  bool ended_ = false;
  std::thread closer_;
};

} // namespace testsupport
