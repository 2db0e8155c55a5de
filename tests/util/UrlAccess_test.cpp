#include "libutil/Exceptions.h"
#include "libutil/FileHandling.h"
#include "libutil/UrlAccess.h"
#include "libutil/UrlForDisplay.h"
#include "tests/support/HttpServers.h"
#include "tests/support/MessageOf.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

using testsupport::HttpServer;
using testsupport::NginxServer;
using testsupport::PythonHttpServer;
using testsupport::RawSocketServer;
using testsupport::SilentTcpServer;
using testsupport::TempFolder;
using testsupport::TricklingHttpServer;

namespace {
// libcurl 7.88's texts for the codes the tests meet.
const std::string couldNotConnect = "URLStream error 7 (Couldn't connect to server)";
const std::string partialFile = "URLStream error 18 (Transferred a partial file)";
const std::string couldNotReadFile = "URLStream error 37 (Couldn't read a file:// file)";
const std::string gotNothing = "URLStream error 52 (Server returned nothing (no headers, no data))";

std::string openingError(const std::string& url, const std::string& detail) {
  return "Error opening URL '" + url + "': " + detail;
}

// Bytes of every value, zeros included, in an order that repeats nowhere soon.
std::string binaryBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned state = seed;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

const std::string notFoundPage =
    "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head>\n"
    "<title>404 Not Found</title>\n</head><body>\n<h1>Not Found</h1>\n"
    "<p>The requested URL was not found on this server.</p>\n</body></html>\n";

bool fileExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// The files every server serves.
struct ServedFiles {
  TempFolder root;
  std::string small = "hello, tiles\n";
  std::string big = binaryBytes(100000, 7); // larger than one 16384-byte block
  std::string oneBlock = binaryBytes(16384, 11);

  ServedFiles() {
    root.write("small.txt", small);
    root.write("big.bin", big);
    root.write("block.bin", oneBlock);
    root.write("empty.txt", "");
    // A "not found" page that a server delivers as an ordinary page (status 200).
    root.write("page404.html", notFoundPage);
    // An old-style page that is not a "not found" page.
    root.write("other.html",
               "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<p>tiles</p>\n");
    // A "not found" text beyond the probe's 1000 bytes but within the first block.
    root.write("late404.html",
               "<!DOCTYPE HTML PUBLIC \"x\">" + std::string(2000, ' ') + "404 Not Found");
    ::mkdir(root.file("sub").c_str(), 0755);
    root.write("sub/a.txt", "in a folder");
  }
};

// Where downloads go: a private folder of the test.
struct Downloads {
  TempFolder folder;
  std::string path(const std::string& name) const { return folder.file(name); }
};

class UrlAccessTest : public ::testing::Test {};

using ServerFactory = std::function<std::unique_ptr<HttpServer>(const std::string& root)>;

struct ServerKind {
  const char* name;
  ServerFactory make;
};

const char* const nginxLocations = "    location /forbidden/ { deny all; }\n"
                                   "    location = /error500 { return 500; }\n"
                                   "    location = /moved { return 301 /small.txt; }\n";

const ServerKind serverKinds[] = {
    {"python",
     [](const std::string& root) -> std::unique_ptr<HttpServer> {
       return std::make_unique<PythonHttpServer>(root);
     }},
    {"nginx",
     [](const std::string& root) -> std::unique_ptr<HttpServer> {
       return std::make_unique<NginxServer>(root, nginxLocations);
     }},
};

class UrlAccessOverHttp : public ::testing::TestWithParam<ServerKind> {
protected:
  void SetUp() override { server = GetParam().make(files.root.path()); }

  ServedFiles files;
  Downloads downloads;
  std::unique_ptr<HttpServer> server;
};

std::string kindName(const ::testing::TestParamInfo<ServerKind>& info) { return info.param.name; }
} // namespace

TEST_P(UrlAccessOverHttp, DownloadsByteExactCopies) {
  const struct {
    const char* name;
    const std::string& bytes;
  } cases[] = {{"small.txt", files.small}, {"big.bin", files.big}, {"block.bin", files.oneBlock}};
  for (const auto& c : cases) {
    const std::string url = server->url(std::string("/") + c.name);
    EXPECT_TRUE(urlExists(url)) << url;
    const std::string target = downloads.path(c.name);
    ASSERT_NO_THROW(downloadUrl(url, target)) << url;
    EXPECT_EQ(testsupport::readFileBytes(target), c.bytes) << url;
  }
}

TEST_P(UrlAccessOverHttp, DownloadTruncatesAnExistingFile) {
  const std::string target = downloads.folder.write("small.txt", std::string(5000, 'x'));
  downloadUrl(server->url("/small.txt"), target);
  EXPECT_EQ(testsupport::readFileBytes(target), files.small);
}

TEST_P(UrlAccessOverHttp, EmptyResource) {
  const std::string url = server->url("/empty.txt");
  // The probe finds no bytes: not there.
  EXPECT_FALSE(urlExists(url));
  // A download copies the nothing into an empty file.
  const std::string target = downloads.path("empty.txt");
  downloadUrl(url, target);
  EXPECT_TRUE(fileExists(target));
  EXPECT_EQ(testsupport::readFileBytes(target), "");
}

TEST_P(UrlAccessOverHttp, FileInASubfolder) {
  const std::string url = server->url("/sub/a.txt");
  EXPECT_TRUE(urlExists(url));
  downloadUrl(url, downloads.path("a.txt"));
  EXPECT_EQ(testsupport::readFileBytes(downloads.path("a.txt")), "in a folder");
}

TEST_P(UrlAccessOverHttp, MissingResourceIs404) {
  const std::string url = server->url("/missing.exr");
  EXPECT_FALSE(urlExists(url));
  const std::string target = downloads.path("missing.exr");
  EXPECT_EQ(messageOf([&] { downloadUrl(url, target); }), openingError(url, "404 Not Found"));
  EXPECT_FALSE(fileExists(target)) << "nothing is written for a missing resource";
}

TEST_P(UrlAccessOverHttp, NotFoundPageServedWithStatus200) {
  const std::string url = server->url("/page404.html");
  EXPECT_FALSE(urlExists(url));
  EXPECT_EQ(messageOf([&] { downloadUrl(url, downloads.path("page.html")); }),
            openingError(url, "404 Not Found"));
}

TEST_P(UrlAccessOverHttp, OtherHtmlPagesExist) {
  const std::string url = server->url("/other.html");
  EXPECT_TRUE(urlExists(url));
  downloadUrl(url, downloads.path("other.html"));
  EXPECT_EQ(testsupport::readFileBytes(downloads.path("other.html")),
            testsupport::readFileBytes(files.root.file("other.html")));
}

TEST_P(UrlAccessOverHttp, NotFoundTextBeyondTheProbe) {
  // The probe reads 1000 bytes and sees no "404 Not Found"; the download checks
  // its whole first block of 16384 bytes.
  const std::string url = server->url("/late404.html");
  EXPECT_TRUE(urlExists(url));
  EXPECT_EQ(messageOf([&] { downloadUrl(url, downloads.path("late.html")); }),
            openingError(url, "404 Not Found"));
}

TEST_P(UrlAccessOverHttp, UrlInCapitals) {
  // "HTTP:" is an http URL too; the host part is case-insensitive for libcurl.
  std::string url = server->url("/small.txt");
  url.replace(0, 4, "HTTP");
  EXPECT_TRUE(urlExists(url));
  downloadUrl(url, downloads.path("caps.txt"));
  EXPECT_EQ(testsupport::readFileBytes(downloads.path("caps.txt")), files.small);
}

TEST_P(UrlAccessOverHttp, ConcurrentDownloads) {
  // Loader thread and GUI thread fetch at once: nothing shared may break.
  std::vector<std::thread> threads;
  std::vector<std::string> failures(4);
  for (std::size_t t = 0; t < failures.size(); ++t)
    threads.emplace_back([&, t] {
      try {
        for (int i = 0; i < 5; ++i) {
          const std::string target =
              downloads.path("big-" + std::to_string(t) + "-" + std::to_string(i) + ".bin");
          if (!urlExists(server->url("/big.bin")) || urlExists(server->url("/nothing")))
            failures[t] = "wrong probe";
          downloadUrl(server->url("/big.bin"), target);
          if (testsupport::readFileBytes(target) != files.big)
            failures[t] = "wrong bytes in " + target;
        }
      } catch (const std::exception& e) {
        failures[t] = e.what();
      }
    });
  for (auto& thread : threads)
    thread.join();
  for (const auto& failure : failures)
    EXPECT_EQ(failure, "");
}

INSTANTIATE_TEST_SUITE_P(Servers, UrlAccessOverHttp, ::testing::ValuesIn(serverKinds), kindName);

TEST_F(UrlAccessTest, NginxForbiddenAndServerError) {
  ServedFiles files;
  ::mkdir(files.root.file("forbidden").c_str(), 0755);
  files.root.write("forbidden/a.txt", "secret");
  NginxServer server(files.root.path(), nginxLocations);
  Downloads downloads;

  const std::string forbidden = server.url("/forbidden/a.txt");
  EXPECT_FALSE(urlExists(forbidden));
  EXPECT_EQ(messageOf([&] { downloadUrl(forbidden, downloads.path("a")); }),
            openingError(forbidden, "403 Forbidden"));

  const std::string error = server.url("/error500");
  EXPECT_FALSE(urlExists(error));
  EXPECT_EQ(messageOf([&] { downloadUrl(error, downloads.path("b")); }),
            openingError(error, "500 Internal Server Error"));
}

TEST_F(UrlAccessTest, RedirectsAreFollowed) {
  ServedFiles files;
  NginxServer server(files.root.path(), nginxLocations);
  Downloads downloads;
  const std::string url = server.url("/moved");
  EXPECT_TRUE(urlExists(url));
  downloadUrl(url, downloads.path("moved"));
  EXPECT_EQ(testsupport::readFileBytes(downloads.path("moved")), files.small);
}

TEST_F(UrlAccessTest, StatusWithTheServersReasonPhrase) {
  Downloads downloads;
  const struct {
    const char* response;
    const char* expected;
  } cases[] = {
      {"HTTP/1.1 418 I'm a teapot\r\nContent-Length: 5\r\nConnection: close\r\n\r\nshort",
       "418 I'm a teapot"},
      {"HTTP/1.1 410 Gone\r\nConnection: close\r\n\r\n", "410 Gone"},
      // Any 404 reads "404 Not Found", whatever the server calls it.
      {"HTTP/1.0 404 File not found\r\nContent-Length: 0\r\n\r\n", "404 Not Found"},
      {"HTTP/1.1 503\r\nContent-Length: 0\r\n\r\n", "503"},
      {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", "400 Bad Request"},
  };
  for (const auto& c : cases) {
    RawSocketServer server(c.response);
    const std::string url = server.url("/x.exr");
    EXPECT_FALSE(urlExists(url)) << c.response;
    EXPECT_EQ(messageOf([&] { downloadUrl(url, downloads.path("x.exr")); }),
              openingError(url, c.expected));
    EXPECT_EQ(server.connections(), 2) << "no retries for an answer";
  }
}

TEST_F(UrlAccessTest, StatusBelow400IsContent) {
  RawSocketServer server("HTTP/1.1 203 Non-Authoritative Information\r\nContent-Length: 4\r\n"
                         "Connection: close\r\n\r\ndata");
  Downloads downloads;
  const std::string url = server.url("/x");
  EXPECT_TRUE(urlExists(url));
  downloadUrl(url, downloads.path("x"));
  EXPECT_EQ(testsupport::readFileBytes(downloads.path("x")), "data");
}

TEST_F(UrlAccessTest, ServerThatClosesWithoutAnswerIsAskedTenTimes) {
  const auto server = RawSocketServer::closingWithoutAnswer();
  Downloads downloads;
  const std::string url = server->url("/0_0_00_00.exr");
  EXPECT_EQ(messageOf([&] { downloadUrl(url, downloads.path("x.exr")); }),
            openingError(url, gotNothing));
  EXPECT_EQ(server->connections(), 10);
  EXPECT_FALSE(urlExists(url));
  EXPECT_EQ(server->connections(), 20);
}

TEST_F(UrlAccessTest, TruncatedTransfer) {
  const std::string body = binaryBytes(300, 3);
  RawSocketServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" +
                         body);
  Downloads downloads;
  const std::string url = server.url("/big.bin");
  EXPECT_EQ(messageOf([&] { downloadUrl(url, downloads.path("big.bin")); }),
            openingError(url, partialFile));
  EXPECT_EQ(server.connections(), 1);
  // The probe saw bytes of the resource: it is there, though its transfer broke.
  EXPECT_TRUE(urlExists(url));
}

TEST_F(UrlAccessTest, TruncatedTransferAfterTheFirstBlock) {
  const std::string body = binaryBytes(40000, 5);
  RawSocketServer server("HTTP/1.1 200 OK\r\nContent-Length: 50000\r\nConnection: close\r\n\r\n" +
                         body);
  Downloads downloads;
  const std::string url = server.url("/big.bin");
  const std::string target = downloads.path("big.bin");
  EXPECT_EQ(messageOf([&] { downloadUrl(url, target); }), openingError(url, partialFile));
  // What arrived is left in place for the caller to remove.
  EXPECT_TRUE(fileExists(target));
}

TEST_F(UrlAccessTest, RefusedConnection) {
  Downloads downloads;
  for (const int port : {1, testsupport::freeLoopbackPort()}) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
    EXPECT_FALSE(urlExists(url));
    EXPECT_EQ(messageOf([&] { downloadUrl(url, downloads.path("x")); }),
              openingError(url, couldNotConnect));
    EXPECT_FALSE(fileExists(downloads.path("x")));
  }
}

// Every limit ends a transfer that would otherwise wait (nearly) for ever, and the
// message says which limit it was and how long it is. The limits come from the
// environment, as a user sets them.
TEST_F(UrlAccessTest, TimeoutsSayWhichLimitRanOutAndHowLong) {
  TempFolder root;
  // Small, so that even a transfer that is not stopped ends within a minute.
  root.write("tile.exr", binaryBytes(30, 9));
  const SilentTcpServer unconnectable(SilentTcpServer::Silence::whileConnecting);
  const SilentTcpServer silent(SilentTcpServer::Silence::afterConnecting);
  // One byte a second: a server that is alive, but far too slow to be of use.
  TricklingHttpServer oneBytePerSecond(root.path(), {"/tile.exr"}, std::chrono::seconds(1));
  // Fast enough for the speed limit, but not done within the whole transfer's time.
  TricklingHttpServer twentyBytesPerSecond(root.path(), {"/tile.exr"},
                                           std::chrono::milliseconds(50));

  const std::string noConnection = "no connection to the server within 1 s "
                                   "(KALVORA_CONNECT_TIMEOUT)";
  const std::string tooSlow = "less than 100 bytes/s arrived for 1 s "
                              "(KALVORA_LOW_SPEED_LIMIT, KALVORA_LOW_SPEED_TIME)";
  const std::string tooLong = "the download took longer than 1 s (KALVORA_DOWNLOAD_TIMEOUT)";
  const struct {
    const char* server;
    std::string url;
    std::vector<ScopedEnvironment::Setting> environment;
    std::string detail;
  } cases[] = {
      {"unconnectable",
       unconnectable.url("/tile.exr"),
       {{"KALVORA_CONNECT_TIMEOUT", "1"}},
       noConnection},
      {"silent",
       silent.url("/tile.exr"),
       {{"KALVORA_LOW_SPEED_LIMIT", "100"}, {"KALVORA_LOW_SPEED_TIME", "1"}},
       tooSlow},
      {"one byte a second",
       oneBytePerSecond.url("/tile.exr"),
       {{"KALVORA_LOW_SPEED_LIMIT", "100"}, {"KALVORA_LOW_SPEED_TIME", "1"}},
       tooSlow},
      {"twenty bytes a second",
       twentyBytesPerSecond.url("/tile.exr"),
       {{"KALVORA_LOW_SPEED_LIMIT", "10"}, {"KALVORA_DOWNLOAD_TIMEOUT", "1"}},
       tooLong},
  };
  Downloads downloads;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    const ScopedEnvironment environment(c.environment);
    // Limits of a second end each transfer within a few.
    const auto bound = std::chrono::seconds(5);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(messageOf([&] { downloadUrl(c.url, downloads.path("tile.exr")); }),
              openingError(c.url, "URLStream error 28: " + c.detail));
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
    // A probe ends in time as well (whether it saw a byte before does not matter here).
    start = std::chrono::steady_clock::now();
    urlExists(c.url);
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
  }
}

TEST_F(UrlAccessTest, DefaultLimitsLetASlowServerFinish) {
  // A user on a slow line: 40 bytes at 20 bytes a second, far below the speed
  // limit, but for less time than the limit allows (2 s of 15).
  TempFolder root;
  const std::string bytes = binaryBytes(40, 4);
  root.write("tile.exr", bytes);
  TricklingHttpServer slow(root.path(), {"/tile.exr"}, std::chrono::milliseconds(50));
  Downloads downloads;
  downloadUrl(slow.url("/tile.exr"), downloads.path("tile.exr"));
  EXPECT_EQ(testsupport::readFileBytes(downloads.path("tile.exr")), bytes);
}

// (A transfer cancelled while it runs: tests/imageio/ImageTileSourceCancel_test.cpp.)
TEST_F(UrlAccessTest, ACancelledTransferDoesNotStart) {
  ServedFiles files;
  const SilentTcpServer silent(SilentTcpServer::Silence::afterConnecting);
  std::atomic<bool> cancelled{true};
  TransferControl control;
  control.cancelled = &cancelled;
  Downloads downloads;
  for (const std::string& url : {silent.url("/x"), files.root.file("big.bin")}) {
    SCOPED_TRACE(url);
    EXPECT_THROW(downloadUrl(url, downloads.path("x"), control), ETerminated);
    EXPECT_THROW(urlExists(url, control), ETerminated);
  }
  // Not cancelled, the same control reads.
  cancelled = false;
  EXPECT_TRUE(urlExists(files.root.file("big.bin"), control));
}

TEST_F(UrlAccessTest, BadLimitsInTheEnvironmentAreReported) {
  ServedFiles files;
  const ScopedEnvironment environment({{"KALVORA_DOWNLOAD_TIMEOUT", "soon"}});
  EXPECT_EQ(messageOf([&] { urlExists(files.root.file("small.txt")); }),
            "not an EIosFailure: Invalid parameter: the environment variable "
            "KALVORA_DOWNLOAD_TIMEOUT is 'soon', not a whole number of seconds from 0 to 86400.");
}

TEST_F(UrlAccessTest, LocalPathsAndFileUrls) {
  ServedFiles files;
  Downloads downloads;
  const std::string big = files.root.file("big.bin");
  for (const std::string& url : {big, "file://" + big}) {
    EXPECT_TRUE(urlExists(url)) << url;
    const std::string target = downloads.path("copy.bin");
    downloadUrl(url, target);
    EXPECT_EQ(testsupport::readFileBytes(target), files.big) << url;
  }
  EXPECT_TRUE(urlExists(files.root.file("small.txt")));
  EXPECT_TRUE(urlExists("FILE://" + files.root.file("small.txt")));
}

TEST_F(UrlAccessTest, LocalFailures) {
  ServedFiles files;
  Downloads downloads;
  const std::string missing = files.root.file("missing.exr");
  for (const std::string& url : {missing, "file://" + missing}) {
    EXPECT_FALSE(urlExists(url));
    EXPECT_EQ(messageOf([&] { downloadUrl(url, downloads.path("m")); }),
              openingError(url, couldNotReadFile));
  }
  // No bytes, or a "not found" page, is no resource.
  EXPECT_FALSE(urlExists(files.root.file("empty.txt")));
  EXPECT_FALSE(urlExists(files.root.file("page404.html")));
  EXPECT_EQ(messageOf([&] { downloadUrl(files.root.file("page404.html"), downloads.path("p")); }),
            openingError(files.root.file("page404.html"), "404 Not Found"));
  // A folder opens but cannot be read.
  EXPECT_FALSE(urlExists(files.root.file("sub")));
  EXPECT_EQ(messageOf([&] { downloadUrl(files.root.file("sub"), downloads.path("s")); }),
            openingError(files.root.file("sub"), "URLStream error 26 (Failed to open/read local "
                                                 "data from file/application)"));
  // https is not "http:": taken as a (missing) local path.
  EXPECT_FALSE(urlExists("https://127.0.0.1:1/x"));
}

TEST_F(UrlAccessTest, UnwritableTarget) {
  ServedFiles files;
  const std::string target = files.root.file("no-such-folder/x.bin");
  EXPECT_EQ(messageOf([&] { downloadUrl(files.root.file("small.txt"), target); }),
            "Error writing file '" + target + "': No such file or directory");
}

TEST_F(UrlAccessTest, ProbesFromManyThreadsAtFirstUse) {
  // Under ctest this process has not used libcurl yet: the global initialisation
  // happens under these threads.
  ServedFiles files;
  PythonHttpServer server(files.root.path());
  std::vector<std::thread> threads;
  std::vector<int> found(6, -1);
  for (std::size_t t = 0; t < found.size(); ++t)
    threads.emplace_back([&, t] { found[t] = urlExists(server.url("/small.txt")) ? 1 : 0; });
  for (auto& thread : threads)
    thread.join();
  for (const int f : found)
    EXPECT_EQ(f, 1);
}

TEST_F(UrlAccessTest, HeadOfAResource) {
  ServedFiles files;
  PythonHttpServer server(files.root.path());
  for (const std::string& base : {server.url("/"), files.root.path() + "/"}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(readUrlHead(base + "big.bin", 4096), files.big.substr(0, 4096));
    EXPECT_EQ(readUrlHead(base + "small.txt", 4096), files.small);
    EXPECT_EQ(readUrlHead(base + "missing.bin", 4096), "");
    EXPECT_EQ(readUrlHead(base + "page404.html", 4096), "");
  }
}

TEST_F(UrlAccessTest, CredentialsInTheUrlAreSentButNeverShown) {
  ServedFiles files;
  testsupport::PasswordNginxServer server(files.root.path());
  const std::string host = "@127.0.0.1:" + std::to_string(server.port());
  Downloads downloads;
  // ":" and "@" in the password "pa:ss@w0rd" are written %3A and %40.
  const std::string good = "http://tiler:pa%3Ass%40w0rd" + host + "/small.txt";
  EXPECT_TRUE(urlExists(good));
  downloadUrl(good, downloads.path("good"));
  EXPECT_EQ(testsupport::readFileBytes(downloads.path("good")), files.small);

  EXPECT_FALSE(urlExists(server.url("/small.txt")));
  const struct {
    std::string url;
    std::string detail;
  } failures[] = {
      {"http://tiler:wr0ng%3Aguess" + host + "/small.txt", "401 Unauthorized"},
      // Raw, the "@" in the password makes libcurl refuse the URL.
      {"http://tiler:pa:ss@w0rd" + host + "/small.txt",
       "URLStream error 3 (URL using bad/illegal format or missing URL)"},
      {"http://tiler:s3cret@127.0.0.1:1/x", couldNotConnect},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.url);
    const std::string message = messageOf([&] { downloadUrl(f.url, downloads.path("bad")); });
    EXPECT_EQ(message, openingError(urlForDisplay(f.url), f.detail));
    for (const char* secret : {"wr0ng", "guess", "pa:ss", "w0rd", "s3cret"})
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
  }
}
