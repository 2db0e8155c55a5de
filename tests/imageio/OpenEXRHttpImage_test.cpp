// Tiled OpenEXR files read from real web servers on 127.0.0.1 by HTTP range
// requests, compared tile by tile with the same file read from the disk.

#include "libimageio/ImageContainerRegistry.h"
#include "libimageio/TransferCounters.h"
#include "libutil/Exceptions.h"
#include "tests/support/HttpServers.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::TempFolder;
using SourcePtr = std::unique_ptr<IImageTileSource>;

SourcePtr openSource(const std::string& url) { return SourcePtr(openImageSourceForReading(url)); }

// The message of the failure `action` throws, or a marker when it throws none.
template <typename Action> std::string failureOf(Action action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

// Pixels that differ from tile to tile and compress unevenly: a smooth ramp with
// noise in some tiles, so that compressed tiles have different lengths.
void fillTile(MemoryBlock<char>& block, int column, int row, int level, int face, int seed) {
  unsigned state = static_cast<unsigned>(seed * 7919 + column * 131 + row * 31 + level * 7 + face);
  auto* halves = reinterpret_cast<unsigned short*>(block.data());
  const std::size_t count = block.size() / 2;
  const bool noisy = (column + row + face) % 2 == 0;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    const unsigned noise = noisy ? (state >> 16) & 0x3ff : 0;
    // Finite halves only: exponents below the all-ones one.
    halves[i] = static_cast<unsigned short>(0x3800 + ((i / 3 + noise) & 0x3ff));
  }
}

// Writes a pyramid with the program's own OpenEXR writer and returns its path.
std::string writeImage(const TempFolder& folder, const std::string& name, ImageGeometry geometry,
                       int width, int height, int tileSize, const std::string& compression,
                       int seed = 1) {
  const std::string path = folder.file(name);
  ImageTileContainerParameters p =
      halfRGBParameters(path, geometry, width, height, tileSize, compression);
  std::unique_ptr<IImageTileSink> sink(openImageSinkForWriting(p));
  MemoryBlock<char> block(sink->bytesPerTile());
  for (int level = 0; level <= sink->maxLevel(); ++level)
    for (int face = 0; face < sink->faces(); ++face)
      for (int row = 0; row < sink->tilesY(level); ++row)
        for (int column = 0; column < sink->tilesX(level); ++column) {
          fillTile(block, column, row, level, face, seed);
          sink->writeTile(block, column, row, level, face);
        }
  return path;
}

// Every tile of `remote` equals the one of `local`, byte for byte, the bytes a
// reader leaves alone included.
void expectSameTiles(IImageTileSource& remote, IImageTileSource& local) {
  ASSERT_EQ(remote.width, local.width);
  ASSERT_EQ(remote.height, local.height);
  ASSERT_EQ(remote.geometry, local.geometry);
  ASSERT_EQ(remote.maxLevel(), local.maxLevel());
  ASSERT_EQ(remote.compression, local.compression);
  MemoryBlock<char> a(remote.bytesPerTile()), b(local.bytesPerTile());
  int wrong = 0;
  for (int level = 0; level <= local.maxLevel(); ++level)
    for (int face = 0; face < local.faces(); ++face)
      for (int row = 0; row < local.tilesY(level); ++row)
        for (int column = 0; column < local.tilesX(level); ++column) {
          std::fill_n(a.data(), a.size(), 0x5A);
          std::fill_n(b.data(), b.size(), 0x5A);
          remote.readTile(a, column, row, level, face);
          local.readTile(b, column, row, level, face);
          wrong += std::memcmp(a.data(), b.data(), a.size()) != 0;
        }
  EXPECT_EQ(wrong, 0);
}

TransferFigures figuresOf(IImageTileSource& source) {
  TransferCounters* counters = source.transferCounters();
  EXPECT_NE(counters, nullptr);
  return counters != nullptr ? counters->sofar() : TransferFigures();
}

// Sets a file's modification time `seconds` away from now, so that a server's
// validator (nginx's ETag is time and length) cannot stay the same.
void touch(const std::string& path, int seconds) {
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec += seconds;
  times[1] = times[0];
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

// cutting_range_server.py: a range server that cuts off the first `cuts` answers
// after the first.
class CuttingRangeServer {
public:
  CuttingRangeServer(const std::string& root, int cuts) {
    for (int attempt = 0; attempt < 5 && !process; ++attempt) {
      port = testsupport::freeLoopbackPort();
      auto started = std::make_unique<testsupport::ChildProcess>(
          std::vector<std::string>{"/usr/bin/python3", KALVORA_CUTTING_SERVER, std::to_string(port),
                                   root, std::to_string(cuts)},
          work.file("server.log"));
      if (testsupport::waitUntilAccepting(port, 10))
        process = std::move(started);
    }
    if (!process)
      throw std::runtime_error("can not start cutting_range_server.py");
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

private:
  TempFolder work;
  int port = 0;
  std::unique_ptr<testsupport::ChildProcess> process;
};

// ---------------------------------------------------------------------------

TEST(OpenEXRHttpFactory, AnswersForRemoteExrFilesOnly) {
  registerImageContainers();
  struct Case {
    const char* url;
    bool remoteFile; // an .exr file on a web server, opened by range reads
  };
  const Case cases[] = {
      {"http://127.0.0.1:1/a.exr", true},
      {"HTTPS://127.0.0.1:1/dir/A.EXR", true},
      {"http://127.0.0.1:1/a.exr?X-Signature=abc", true},
      {"http://127.0.0.1:1/folder/", false},
      {"http://127.0.0.1:1/a.exr/", false},
      {"ftp://127.0.0.1:1/a.exr", false},
      {"/tmp/a.exr", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Port 1 refuses connections: a range source fails with its own message.
    const std::string message = failureOf([&] { openSource(c.url); });
    EXPECT_EQ(message.find("Error reading URL") != std::string::npos, c.remoteFile) << message;
  }
}

class RangeReads : public ::testing::Test {
protected:
  void SetUp() override { registerImageContainers(); }
  TempFolder folder;
};

TEST_F(RangeReads, CubeAndFlatInEveryCompressionEqualTheLocalFile) {
  testsupport::NginxServer nginx(folder.path());
  for (const char* compression : {"NONE", "ZIP", "RLE", "PIZ", "PXR24"})
    for (ImageGeometry geometry : {ImageGeometry::cube, ImageGeometry::flat}) {
      const bool cube = geometry == ImageGeometry::cube;
      const std::string name = std::string(cube ? "cube-" : "flat-") + compression + ".exr";
      SCOPED_TRACE(name);
      // The flat image has edge tiles at every level.
      const std::string path = cube ? writeImage(folder, name, geometry, 256, 256, 64, compression)
                                    : writeImage(folder, name, geometry, 600, 300, 64, compression);
      SourcePtr local = openSource(path);
      SourcePtr remote = openSource(nginx.url("/" + name));
      EXPECT_EQ(remote->url, nginx.url("/" + name));
      // The header and offset tables come in one request of the read-ahead.
      const TransferFigures opened = figuresOf(*remote);
      EXPECT_EQ(opened.requests, 1u);
      expectSameTiles(*remote, *local);
      // Tiles are read piece by piece: at most a small read's window more per tile
      // than the file holds.
      struct stat file {};
      ASSERT_EQ(stat(path.c_str(), &file), 0);
      std::uint64_t tiles = 0;
      for (int level = 0; level <= local->maxLevel(); ++level)
        tiles += static_cast<std::uint64_t>(local->faces() * local->tilesX(level) *
                                            local->tilesY(level));
      EXPECT_LE(figuresOf(*remote).bytes,
                static_cast<std::uint64_t>(file.st_size) + 4096 * tiles + 16384);
    }
}

TEST_F(RangeReads, LargeHeaderAndTablesComeInTwoRequests) {
  testsupport::NginxServer nginx(folder.path());
  // 64 x 32 tiles at the largest level, 2730 in all: 21 KB of offsets, beyond the
  // first 16 KB of read-ahead.
  writeImage(folder, "flat.exr", ImageGeometry::flat, 2048, 1024, 32, "NONE");
  SourcePtr remote = openSource(nginx.url("/flat.exr"));
  EXPECT_EQ(figuresOf(*remote).requests, 2u);
  SourcePtr local = openSource(folder.file("flat.exr"));
  MemoryBlock<char> a(remote->bytesPerTile()), b(local->bytesPerTile());
  remote->readTile(a, 63, 31, remote->maxLevel(), 0);
  local->readTile(b, 63, 31, local->maxLevel(), 0);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size()), 0);
}

TEST_F(RangeReads, ServerWithoutRangesIsRefusedWithoutTheBody) {
  writeImage(folder, "cube.exr", ImageGeometry::cube, 256, 256, 64, "ZIP");
  testsupport::PythonHttpServer python(folder.path());
  const std::string url = python.url("/cube.exr");
  const std::string message = failureOf([&] { openSource(url); });
  EXPECT_NE(message.find("Error opening URL '" + url + "'"), std::string::npos) << message;
  EXPECT_NE(message.find("200 OK instead of 206 Partial Content"), std::string::npos) << message;

  // A server that promises a gigabyte and then sends nothing more: reading its
  // body would end in a time-out, not in the refusal.
  testsupport::RawSocketServer endless(
      "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\nEXR...", true);
  const std::string endlessMessage = failureOf([&] { openSource(endless.url("/big.exr")); });
  EXPECT_NE(endlessMessage.find("instead of 206 Partial Content"), std::string::npos)
      << endlessMessage;
}

TEST_F(RangeReads, MissingFileAndPasswordsInMessages) {
  testsupport::PasswordNginxServer nginx(folder.path());
  writeImage(folder, "cube.exr", ImageGeometry::cube, 256, 256, 64, "ZIP");
  const std::string port = std::to_string(nginx.port());
  const std::string withPassword = "http://tiler:pa%3Ass%40w0rd@127.0.0.1:" + port;
  SourcePtr remote = openSource(withPassword + "/cube.exr");
  EXPECT_EQ(remote->url.find("w0rd"), std::string::npos) << remote->url;
  expectSameTiles(*remote, *openSource(folder.file("cube.exr")));

  const std::string missing = failureOf([&] { openSource(withPassword + "/missing.exr"); });
  EXPECT_NE(missing.find("404 Not Found"), std::string::npos) << missing;
  EXPECT_NE(missing.find("http://tiler:***@127.0.0.1:" + port + "/missing.exr"), std::string::npos)
      << missing;
  EXPECT_EQ(missing.find("w0rd"), std::string::npos) << missing;
}

// "https:" is read with the server's certificate checked: a certificate no
// authority of the system signed is refused, never read past.
TEST_F(RangeReads, HttpsChecksTheServersCertificate) {
  TempFolder keys;
  const std::string certificate = keys.file("certificate.pem"), key = keys.file("key.pem");
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
                              "/CN=127.0.0.1 -keyout '" +
                              key + "' -out '" + certificate + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  writeImage(folder, "cube.exr", ImageGeometry::cube, 256, 256, 64, "ZIP");
  const std::string tlsPort = std::to_string(testsupport::freeLoopbackPort());
  testsupport::NginxServer nginx(folder.path(), "listen 127.0.0.1:" + tlsPort +
                                                    " ssl; ssl_certificate " + certificate +
                                                    "; ssl_certificate_key " + key + ";");
  ASSERT_TRUE(testsupport::waitUntilAccepting(std::stoi(tlsPort), 10));
  const std::string url = "https://127.0.0.1:" + tlsPort + "/cube.exr";
  const std::string message = failureOf([&] { openSource(url); });
  EXPECT_NE(message.find("Error reading URL '" + url + "': URLStream error 60"), std::string::npos)
      << message;
}

TEST_F(RangeReads, DroppedConnectionsAreTriedAgainThenReported) {
  const std::string path = writeImage(folder, "cube.exr", ImageGeometry::cube, 256, 256, 64, "ZIP");
  SourcePtr local = openSource(path);
  {
    // Three answers cut off in a row: the fourth attempt of the same read succeeds.
    CuttingRangeServer server(folder.path(), 3);
    SourcePtr remote = openSource(server.url("/cube.exr"));
    expectSameTiles(*remote, *local);
  }
  {
    CuttingRangeServer server(folder.path(), 1000);
    SourcePtr remote = openSource(server.url("/cube.exr"));
    MemoryBlock<char> block(remote->bytesPerTile());
    const std::string message = failureOf([&] { remote->readTile(block, 0, 0, 0, 0); });
    EXPECT_NE(message.find("Error reading URL '" + server.url("/cube.exr") +
                           "': the connection broke 4 times in a row: URLStream error 18"),
              std::string::npos)
        << message;
  }
}

TEST_F(RangeReads, FileChangedWhileOpenIsAnErrorNeverOtherTiles) {
  enum class Change { replaced, truncated };
  for (Change change : {Change::replaced, Change::truncated}) {
    SCOPED_TRACE(change == Change::replaced ? "replaced" : "truncated");
    TempFolder served;
    testsupport::NginxServer nginx(served.path());
    const std::string path =
        writeImage(served, "cube.exr", ImageGeometry::cube, 256, 256, 64, "NONE", 1);
    SourcePtr remote = openSource(nginx.url("/cube.exr"));
    MemoryBlock<char> block(remote->bytesPerTile());
    remote->readTile(block, 0, 0, 1, 0);

    if (change == Change::replaced) {
      // Another image of the same size (no compression): only the validator tells.
      writeImage(folder, "other.exr", ImageGeometry::cube, 256, 256, 64, "NONE", 2);
      ASSERT_EQ(std::rename(folder.file("other.exr").c_str(), path.c_str()), 0);
      touch(path, 10);
    } else {
      ASSERT_EQ(truncate(path.c_str(), 5000), 0);
    }
    // Every tile now fails: none comes from the other file.
    int failures = 0;
    for (int level = 0; level <= remote->maxLevel(); ++level) {
      const std::string message = failureOf([&] { remote->readTile(block, 0, 0, level, 2); });
      failures +=
          message.find("Error reading URL '" + nginx.url("/cube.exr") +
                       "': the file changed on the server while it was open") != std::string::npos;
      EXPECT_NE(message, "(no failure)") << "level " << level;
    }
    EXPECT_EQ(failures, remote->maxLevel() + 1);
  }
}

// Loader workers read side by side, each over a connection of its own, sharing
// the file's cache, identity and counters.
TEST_F(RangeReads, WorkersReadSideBySide) {
  testsupport::NginxServer nginx(folder.path());
  const std::string path = writeImage(folder, "cube.exr", ImageGeometry::cube, 512, 512, 64, "ZIP");
  SourcePtr remote = openSource(nginx.url("/cube.exr"));
  SourcePtr local = openSource(path);
  const int level = remote->maxLevel();
  std::vector<std::thread> workers;
  std::atomic<int> wrong{0}, failed{0};
  for (int worker = 0; worker < 4; ++worker)
    workers.emplace_back([&, worker] {
      MemoryBlock<char> a(remote->bytesPerTile());
      for (int face = worker % 6; face < 6; face += 4)
        for (int row = 0; row < remote->tilesY(level); ++row)
          for (int column = 0; column < remote->tilesX(level); ++column)
            try {
              remote->readTile(a, column, row, level, face);
              MemoryBlock<char> b(local->bytesPerTile());
              local->readTile(b, column, row, level, face);
              wrong += std::memcmp(a.data(), b.data(), a.size()) != 0;
              if (worker == 0)
                remote->transferCounters()->markFirstFrame();
            } catch (const std::exception&) {
              ++failed;
            }
    });
  for (std::thread& worker : workers)
    worker.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  // One read-ahead, then one or two requests per tile (its head with the start of
  // its data, then the rest).
  const TransferFigures figures = figuresOf(*remote);
  EXPECT_GE(figures.requests, 1u + 6 * 8 * 8);
  EXPECT_LE(figures.requests, 1u + 2u * 6 * 8 * 8);
  TransferFigures first;
  EXPECT_TRUE(remote->transferCounters()->firstFrame(first));
  EXPECT_LE(first.requests, figures.requests);
}

} // namespace
