#include "libimageio/ImageTileContainer.h"
#include "libimageio/OpenEXRImageDirectory.h"
#include "libutil/Exceptions.h"
#include "libutil/FileHandling.h"
#include "libutil/UrlAccess.h"
#include "tests/support/HttpServers.h"
#include "tests/support/MessageOf.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfTileDescription.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

using testsupport::HttpServer;
using testsupport::NginxServer;
using testsupport::PythonHttpServer;
using testsupport::RawSocketServer;
using testsupport::TempFolder;

namespace {
constexpr int tileSide = 256;
constexpr int bytesPerTile = tileSide * tileSide * 6;
constexpr char untouched = 0x55; // what the block holds before a read

// An exactly representable half for every pixel and channel: n / 8 with n < 2048.
half patternValue(int x, int y, int channel, int seed) {
  return half(static_cast<float>((x * 3 + y * 5 + channel * 7 + seed * 11) % 2048) / 8.0f);
}

Imath::Box2i window(int x, int y, int w, int h) {
  return Imath::Box2i(Imath::V2i(x, y), Imath::V2i(x + w - 1, y + h - 1));
}

enum class Layout { ScanLines, Tiled };

// Writes a tile file with OpenEXR's own API: half channels named in `channels`
// over the data window `area`, pixel values from patternValue.
void writeTileFile(const std::string& path, const Imath::Box2i& area, int seed,
                   const std::string& channels = "RGB", Layout layout = Layout::ScanLines) {
  const int w = area.max.x - area.min.x + 1;
  const int h = area.max.y - area.min.y + 1;
  Imf::Header header(area, area);
  header.compression() = Imf::ZIP_COMPRESSION;
  for (const char c : channels)
    header.channels().insert(std::string(1, c), Imf::Channel(Imf::HALF));
  std::vector<half> pixels(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        pixels[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
            patternValue(area.min.x + x, area.min.y + y, c, seed);
  Imf::FrameBuffer frameBuffer;
  for (const char c : channels) {
    const int index = c == 'R' ? 0 : c == 'G' ? 1 : 2;
    frameBuffer.insert(std::string(1, c),
                       Imf::Slice::Make(Imf::HALF, &pixels[static_cast<std::size_t>(index)], area,
                                        6, static_cast<std::size_t>(w) * 6));
  }
  if (layout == Layout::ScanLines) {
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frameBuffer);
    file.writePixels(h);
  } else {
    header.setTileDescription(Imf::TileDescription(64, 64, Imf::ONE_LEVEL));
    Imf::TiledOutputFile file(path.c_str(), header);
    file.setFrameBuffer(frameBuffer);
    file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
  }
  ::chmod(path.c_str(), 0644);
}

// The block a read of such a file must leave: the data window's pixels in the
// top-left corner, the rest as it was; a channel missing from the file is 0.
std::vector<char> expectedBlock(const Imath::Box2i& area, int seed,
                                const std::string& channels = "RGB") {
  std::vector<char> block(bytesPerTile, untouched);
  const int w = area.max.x - area.min.x + 1;
  const int h = area.max.y - area.min.y + 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const half value = channels.find("RGB"[c]) != std::string::npos
                               ? patternValue(area.min.x + x, area.min.y + y, c, seed)
                               : half(0.0f);
        const unsigned short bits = value.bits();
        std::memcpy(&block[((static_cast<std::size_t>(y) * tileSide + x) * 3 + c) * 2], &bits, 2);
      }
  return block;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A folder of tile files (cube faces of 2048 pixels: levels 0 to 3 of 256-pixel
// tiles), served from a folder that nginx's workers may read.
struct TileFolder {
  TempFolder root;

  std::string path(const std::string& name) const { return root.file(name); }

  TileFolder() {
    for (int level = 0; level <= 3; ++level)
      writeTileFile(path(std::to_string(level) + "_0_00_00.exr"), window(0, 0, 256, 256), level);
    // A tile whose data window lies where the tile lies in its level.
    writeTileFile(path("3_2_05_07.exr"), window(7 * 256, 5 * 256, 256, 256), 20);
    writeTileFile(path("3_0_05_12.exr"), window(12 * 256, 5 * 256, 256, 256), 21);
    // An edge tile smaller than the tile size.
    writeTileFile(path("1_1_01_00.exr"), window(0, 256, 100, 50), 22);
    // Without a green channel.
    writeTileFile(path("2_0_00_01.exr"), window(256, 0, 256, 256), 23, "RB");
    // A tiled file also reads through the general interface.
    writeTileFile(path("2_0_01_01.exr"), window(256, 256, 256, 256), 24, "RGB", Layout::Tiled);
    // Larger than a tile: must not be read into the caller's block.
    writeTileFile(path("3_0_01_00.exr"), window(0, 256, 300, 300), 25);
    // Truncated: the first half of a good file.
    writeTileFile(path("good.tmp"), window(0, 0, 256, 256), 26);
    const std::string good = testsupport::readFileBytes(path("good.tmp"));
    root.write("3_0_00_01.exr", good.substr(0, good.size() / 2));
    ::remove(path("good.tmp").c_str());
    // Garbage bytes.
    std::string garbage(5000, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i)
      garbage[i] = static_cast<char>((i * 7919) % 251);
    root.write("3_0_00_02.exr", garbage);
  }
};

// Where the tile folder is read from: the folder itself, a file:// URL, or a URL
// of a server that serves it.
struct Access {
  const char* name;
  std::function<std::unique_ptr<HttpServer>(const std::string& root)> serve;
  bool fileUrl;
};

const Access accesses[] = {
    {"local", nullptr, false},
    {"fileurl", nullptr, true},
    {"python",
     [](const std::string& root) -> std::unique_ptr<HttpServer> {
       return std::make_unique<PythonHttpServer>(root);
     },
     false},
    {"nginx",
     [](const std::string& root) -> std::unique_ptr<HttpServer> {
       return std::make_unique<NginxServer>(root);
     },
     false},
};

std::set<std::string> tempFolderEntries() {
  const auto entries = testsupport::folderEntries(find_tempPath());
  return std::set<std::string>(entries.begin(), entries.end());
}

class FolderTest : public ::testing::Test {
protected:
  void SetUp() override { before = tempFolderEntries(); }
  void TearDown() override {
    EXPECT_EQ(tempFolderEntries(), before) << "temporary copies left behind in " << find_tempPath();
  }
  std::set<std::string> before;
};

class OpenEXRImageDirectoryTest : public ::testing::TestWithParam<Access> {
protected:
  void SetUp() override {
    before = tempFolderEntries();
    if (GetParam().serve)
      server = GetParam().serve(tiles.root.path());
  }
  void TearDown() override {
    EXPECT_EQ(tempFolderEntries(), before) << "temporary copies left behind in " << find_tempPath();
  }

  bool remote() const { return static_cast<bool>(server); }
  std::string folderUrl() const {
    if (server)
      return server->url("/");
    return (GetParam().fileUrl ? "file://" : "") + tiles.root.path() + "/";
  }
  std::unique_ptr<OpenEXRImageDirectory> open() const {
    return std::make_unique<OpenEXRImageDirectory>(folderUrl());
  }

  TileFolder tiles;
  std::unique_ptr<HttpServer> server;
  std::set<std::string> before;
};

std::string accessName(const ::testing::TestParamInfo<Access>& info) { return info.param.name; }

// Standard output (log lines) while it lives, given back however the test ends.
class CapturedLog {
public:
  CapturedLog() { testing::internal::CaptureStdout(); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  ~CapturedLog() {
    if (!taken)
      testing::internal::GetCapturedStdout();
  }
  std::string text() {
    taken = true;
    return testing::internal::GetCapturedStdout();
  }

private:
  bool taken = false;
};

void expectTile(OpenEXRImageDirectory& image, int column, int row, int level, int face,
                const std::vector<char>& expected) {
  MemoryBlock<char> block(image.bytesPerTile());
  std::fill(block.data(), block.data() + block.size(), untouched);
  image.readTile(block, column, row, level, face);
  ASSERT_EQ(static_cast<std::size_t>(block.size()), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.data()))
      << "tile " << column << ", " << row << ", level " << level << ", face " << face;
}
} // namespace

TEST_P(OpenEXRImageDirectoryTest, OpensAsACubeWithProbedLevels) {
  const auto image = open();
  EXPECT_EQ(image->url, folderUrl());
  EXPECT_EQ(image->geometry, ImageGeometry::cube);
  EXPECT_EQ(image->roundingMode, RoundingMode::up);
  EXPECT_EQ(image->pixelFormat.toString(), "R=16f G=16f B=16f");
  EXPECT_EQ(image->tileWidth, 256);
  EXPECT_EQ(image->tileHeight, 256);
  EXPECT_EQ(image->maxLevel(), 3);
  EXPECT_EQ(image->width, 2048);
  EXPECT_EQ(image->height, 2048);
  EXPECT_EQ(image->bytesPerTile(), bytesPerTile);
}

TEST_P(OpenEXRImageDirectoryTest, TileNames) {
  const auto image = open();
  EXPECT_EQ(image->tileName(3, 0, 5, 12), folderUrl() + "3_0_05_12.exr");
  EXPECT_EQ(image->tileName(0, 0, 0, 0), folderUrl() + "0_0_00_00.exr");
  EXPECT_EQ(image->tileName(10, 5, 123, 7), folderUrl() + "10_5_123_07.exr");
}

TEST_P(OpenEXRImageDirectoryTest, ReadsTilesPixelExact) {
  const auto image = open();
  for (int level = 0; level <= 3; ++level)
    expectTile(*image, 0, 0, level, 0, expectedBlock(window(0, 0, 256, 256), level));
  expectTile(*image, 7, 5, 3, 2, expectedBlock(window(7 * 256, 5 * 256, 256, 256), 20));
  expectTile(*image, 12, 5, 3, 0, expectedBlock(window(12 * 256, 5 * 256, 256, 256), 21));
  expectTile(*image, 1, 1, 2, 0, expectedBlock(window(256, 256, 256, 256), 24));
}

TEST_P(OpenEXRImageDirectoryTest, EdgeTileFillsOnlyItsTopLeftPart) {
  const auto image = open();
  expectTile(*image, 0, 1, 1, 1, expectedBlock(window(0, 256, 100, 50), 22));
}

TEST_P(OpenEXRImageDirectoryTest, MissingGreenReadsAsZero) {
  const auto image = open();
  expectTile(*image, 1, 0, 2, 0, expectedBlock(window(256, 0, 256, 256), 23, "RB"));
}

TEST_P(OpenEXRImageDirectoryTest, MissingTile) {
  const auto image = open();
  MemoryBlock<char> block(image->bytesPerTile());
  const std::string name = image->tileName(3, 4, 2, 1);
  const std::string message = messageOf([&] { image->readTile(block, 1, 2, 3, 4); });
  if (remote())
    EXPECT_EQ(message, "Error opening URL '" + name + "': 404 Not Found");
  else
    EXPECT_TRUE(startsWith(message, "Error reading file '" + name + "': ")) << message;
}

TEST_P(OpenEXRImageDirectoryTest, TruncatedTile) {
  const auto image = open();
  MemoryBlock<char> block(image->bytesPerTile());
  const std::string name = image->tileName(3, 0, 0, 1);
  const std::string message = messageOf([&] { image->readTile(block, 1, 0, 3, 0); });
  EXPECT_TRUE(startsWith(message, "Error reading file '" + name + "': ")) << message;
  EXPECT_GT(message.size(), ("Error reading file '" + name + "': ").size()) << message;
}

TEST_P(OpenEXRImageDirectoryTest, CorruptTile) {
  const auto image = open();
  MemoryBlock<char> block(image->bytesPerTile());
  const std::string name = image->tileName(3, 0, 0, 2);
  const std::string message = messageOf([&] { image->readTile(block, 2, 0, 3, 0); });
  EXPECT_TRUE(startsWith(message, "Error reading file '" + name + "': ")) << message;
  EXPECT_GT(message.size(), ("Error reading file '" + name + "': ").size()) << message;
}

TEST_P(OpenEXRImageDirectoryTest, DataWindowLargerThanTheTileIsRejected) {
  const auto image = open();
  MemoryBlock<char> block(image->bytesPerTile());
  std::fill(block.data(), block.data() + block.size(), untouched);
  const std::string name = image->tileName(3, 0, 1, 0);
  EXPECT_EQ(messageOf([&] { image->readTile(block, 0, 1, 3, 0); }),
            "Error reading file '" + name +
                "': the data window of 300 x 300 pixels does not fit the tile of 256 x 256 pixels");
  EXPECT_TRUE(std::all_of(block.data(), block.data() + block.size(),
                          [](char c) { return c == untouched; }));
}

TEST_P(OpenEXRImageDirectoryTest, OpensThroughTheFactoryList) {
  std::unique_ptr<IImageTileSource> source(openImageSourceForReading(folderUrl()));
  ASSERT_NE(dynamic_cast<OpenEXRImageDirectory*>(source.get()), nullptr);
  EXPECT_EQ(source->url, folderUrl());
  EXPECT_EQ(source->width, 2048);
  MemoryBlock<char> block(source->bytesPerTile());
  std::fill(block.data(), block.data() + block.size(), untouched);
  source->readTile(block, 0, 0, 2, 0);
  const auto expected = expectedBlock(window(0, 0, 256, 256), 2);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.data()));
}

TEST_P(OpenEXRImageDirectoryTest, FactoryFailureOfAnEmptyFolder) {
  ::mkdir(tiles.path("empty").c_str(), 0755);
  const std::string url = folderUrl() + "empty/";
  const std::string first = url + "0_0_00_00.exr";
  const std::string message = messageOf([&] { delete openImageSourceForReading(url); });
  const std::string wrapper = "Error opening image '" + url + "' for reading: ";
  if (remote())
    EXPECT_EQ(message, wrapper + "Error opening URL '" + first + "': 404 Not Found.");
  else
    EXPECT_EQ(message, wrapper + "Error opening folder '" + url +
                           "': it is not a folder of tiles, it has no tile '" + first + "'.");
  EXPECT_EQ(message.back(), '.');
}

TEST_P(OpenEXRImageDirectoryTest, OnlyLevelZeroGivesThreeLevels) {
  // Levels 0, 1 and 2 are taken to exist without a test.
  ::mkdir(tiles.path("small").c_str(), 0755);
  writeTileFile(tiles.path("small/0_0_00_00.exr"), window(0, 0, 128, 128), 1);
  OpenEXRImageDirectory image(folderUrl() + "small/");
  EXPECT_EQ(image.tileWidth, 128);
  EXPECT_EQ(image.maxLevel(), 2);
  EXPECT_EQ(image.width, 512);
}

TEST_P(OpenEXRImageDirectoryTest, FirstTileThatIsNotSquare) {
  ::mkdir(tiles.path("oblong").c_str(), 0755);
  writeTileFile(tiles.path("oblong/0_0_00_00.exr"), window(0, 0, 256, 128), 1);
  const std::string url = folderUrl() + "oblong/";
  EXPECT_EQ(messageOf([&] { OpenEXRImageDirectory image(url); }),
            "Error reading file '" + url +
                "0_0_00_00.exr': tiles of 256 x 128 pixels are not square");
}

TEST_P(OpenEXRImageDirectoryTest, FirstTileTooLarge) {
  ::mkdir(tiles.path("wide").c_str(), 0755);
  writeTileFile(tiles.path("wide/0_0_00_00.exr"), window(0, 0, 8193, 1), 1);
  const std::string url = folderUrl() + "wide/";
  EXPECT_EQ(messageOf([&] { OpenEXRImageDirectory image(url); }),
            "Error reading file '" + url +
                "0_0_00_00.exr': the tile size 8193 x 1 is not between 1 and 8192 pixels");
}

INSTANTIATE_TEST_SUITE_P(Access, OpenEXRImageDirectoryTest, ::testing::ValuesIn(accesses),
                         accessName);

TEST_F(FolderTest, FactoryAnswersOnlyForFolders) {
  EXPECT_EQ(openOpenEXRDirectorySource(""), nullptr);
  EXPECT_EQ(openOpenEXRDirectorySource("/tmp/image.exr"), nullptr);
  EXPECT_EQ(openOpenEXRDirectorySource("http://127.0.0.1:1/tiles"), nullptr);
  // Only local paths, file:, http: and https: folders: a database URL ending in
  // "/" is the database factory's to refuse.
  for (const char* other : {"pq://s3cret:user@host/db/table/7/", "PQ://db/t/7/",
                            "odbc://s3cret:user@dsn/t/7/", "ftp://host/tiles/", "x-y://h/t\\"})
    EXPECT_EQ(openOpenEXRDirectorySource(other), nullptr) << other;
  EXPECT_EQ(messageOf([] { delete openOpenEXRDirectorySource("HTTPS://user:s3cret@host/tiles/"); }),
            "Error opening folder 'HTTPS://user:***@host/tiles/': folders on a web server are read "
            "over http: only, not https:");
  // A folder URL is taken, and its failure is the container's own.
  const std::string url =
      "http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()) + "/tiles/";
  EXPECT_EQ(messageOf([&] { delete openOpenEXRDirectorySource(url); }),
            "Error opening URL '" + url +
                "0_0_00_00.exr': URLStream error 7 (Couldn't connect to server)");
  TileFolder tiles;
  std::unique_ptr<IImageTileSource> source(openOpenEXRDirectorySource(tiles.root.path() + "/"));
  EXPECT_NE(dynamic_cast<OpenEXRImageDirectory*>(source.get()), nullptr);
  // "\\" marks a folder too; here the tile names then hold a backslash, and are missing.
  const std::string backslashed = tiles.root.path() + "\\";
  const std::string message = messageOf([&] { delete openOpenEXRDirectorySource(backslashed); });
  EXPECT_EQ(message, "Error opening folder '" + backslashed +
                         "': it is not a folder of tiles, it has no tile '" + backslashed +
                         "0_0_00_00.exr'");
}

TEST_F(FolderTest, AServerThatAnswersEveryNameIsRefused) {
  // A server that answers every request with the same valid tile file would seem
  // to hold endless levels. Probing ends at the largest face size, and a name
  // that no image has shows the server up.
  TempFolder scratch;
  writeTileFile(scratch.file("tile.exr"), window(0, 0, 256, 256), 3);
  const std::string bytes = testsupport::readFileBytes(scratch.file("tile.exr"));
  RawSocketServer everything("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) +
                             "\r\nConnection: close\r\n\r\n" + bytes);
  const std::string url = everything.url("/any/");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(messageOf([&] { delete openImageSourceForReading(url); }),
            "Error opening image '" + url + "' for reading: Error opening folder '" + url +
                "': there are files for every level up to 16 and also '" + url +
                "0_0_01_00.exr', which no image has; the server seems to answer every name, so "
                "the levels of the image can not be counted.");
  // One download of the first tile, levels 3 to 16 probed, and the name no image has.
  EXPECT_EQ(everything.connections(), 1 + 14 + 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(FolderTest, ProbingEndsAtTheFirstFileThatIsNotATile) {
  // Levels 0 to 3 are tiles; what stands at level 4 is not, and is logged.
  const struct {
    const char* name;
    std::function<std::unique_ptr<HttpServer>(TileFolder&)> serve;
    const char* why;
  } cases[] = {
      {"a site's fallback page for every missing name",
       [](TileFolder& tiles) -> std::unique_ptr<HttpServer> {
         tiles.root.write("index.html", "<!DOCTYPE html>\n<html><body>Welcome</body></html>\n");
         return std::make_unique<NginxServer>(tiles.root.path(),
                                              "    location / { try_files $uri /index.html; }\n");
       },
       "it is not an OpenEXR file"},
      {"an OpenEXR file larger than a tile",
       [](TileFolder& tiles) -> std::unique_ptr<HttpServer> {
         writeTileFile(tiles.path("4_0_00_00.exr"), window(0, 0, 512, 256), 9);
         return nullptr;
       },
       "its data window of 512 x 256 pixels does not fit the tile of 256 x 256 pixels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TileFolder tiles;
    const std::unique_ptr<HttpServer> server = c.serve(tiles);
    const std::string url = server ? server->url("/") : tiles.root.path() + "/";
    CapturedLog captured;
    OpenEXRImageDirectory image(url);
    const std::string log = captured.text();
    EXPECT_EQ(image.maxLevel(), 3);
    EXPECT_EQ(image.width, 2048);
    EXPECT_NE(log.find("WARNING: The folder '" + url + "' has levels 0 to 3: '" + url +
                       "4_0_00_00.exr' is not one of its tiles (" + c.why + ")."),
              std::string::npos)
        << log;
  }
}

TEST_F(FolderTest, LevelsBeyondTheLargestFaceSizeAreLoggedAndLeftOut) {
  // One-pixel tiles: faces of up to 2^24 pixels are level 24.
  TempFolder tiles;
  for (int level = 0; level <= 25; ++level)
    writeTileFile(tiles.file(std::to_string(level) + "_0_00_00.exr"), window(0, 0, 1, 1), level);
  const std::string url = tiles.path() + "/";
  CapturedLog captured;
  OpenEXRImageDirectory image(url);
  const std::string log = captured.text();
  EXPECT_EQ(image.maxLevel(), 24);
  EXPECT_EQ(image.width, ImageTileContainerParameters::maximumImageSide);
  EXPECT_NE(log.find("WARNING: The folder '" + url +
                     "' has files of levels beyond 24; they are not used, since faces larger than "
                     "16777216 pixels are not supported."),
            std::string::npos)
      << log;
}

TEST_F(FolderTest, CredentialsOfAWebFolderAreUsedButNeverShown) {
  TileFolder tiles;
  // The password "pa:ss@w0rd", written with %3A and %40.
  testsupport::PasswordNginxServer server(tiles.root.path());
  const std::string host = "@127.0.0.1:" + std::to_string(server.port()) + "/";
  const std::string shown = "http://tiler:***" + host;

  std::unique_ptr<IImageTileSource> source(
      openImageSourceForReading("http://tiler:pa%3Ass%40w0rd" + host));
  EXPECT_EQ(source->url, shown);
  EXPECT_EQ(source->maxLevel(), 3);
  expectTile(dynamic_cast<OpenEXRImageDirectory&>(*source), 0, 0, 2, 0,
             expectedBlock(window(0, 0, 256, 256), 2));
  MemoryBlock<char> block(source->bytesPerTile());
  EXPECT_EQ(messageOf([&] { source->readTile(block, 1, 2, 3, 4); }),
            "Error opening URL '" + shown + "3_4_02_01.exr': 404 Not Found");

  for (const std::string& wrong : {"http://tiler:wr0ng%3Aguess" + host, "http://tiler" + host}) {
    const std::string message = messageOf([&] { delete openImageSourceForReading(wrong); });
    EXPECT_EQ(message, "Error opening image '" + urlForDisplay(wrong) +
                           "' for reading: Error opening URL '" + urlForDisplay(wrong) +
                           "0_0_00_00.exr': 401 Unauthorized.");
    EXPECT_EQ(message.find("wr0ng"), std::string::npos);
  }
}

TEST_F(FolderTest, TwoThreadsReadTilesOfTheSameNamesFromTwoImages) {
  // The loader thread and the GUI thread may fetch tiles of equal names of two
  // images at once: each read must get its own image's pixels.
  TileFolder first;
  TempFolder second;
  for (int level = 0; level <= 3; ++level)
    writeTileFile(second.file(std::to_string(level) + "_0_00_00.exr"), window(0, 0, 256, 256),
                  100 + level);
  PythonHttpServer firstServer(first.root.path());
  NginxServer secondServer(second.path());
  OpenEXRImageDirectory a(firstServer.url("/"));
  OpenEXRImageDirectory b(secondServer.url("/"));
  std::vector<std::string> failures(2);
  const auto reader = [&failures](OpenEXRImageDirectory& image, int seedBase, std::size_t slot) {
    try {
      MemoryBlock<char> block(image.bytesPerTile());
      for (int round = 0; round < 5; ++round)
        for (int level = 0; level <= 3; ++level) {
          std::fill(block.data(), block.data() + block.size(), untouched);
          image.readTile(block, 0, 0, level, 0);
          const auto expected = expectedBlock(window(0, 0, 256, 256), seedBase + level);
          if (!std::equal(expected.begin(), expected.end(), block.data()))
            failures[slot] = "wrong pixels at level " + std::to_string(level);
        }
    } catch (const std::exception& e) {
      failures[slot] = e.what();
    }
  };
  std::thread one([&] { reader(a, 0, 0); });
  std::thread two([&] { reader(b, 100, 1); });
  one.join();
  two.join();
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");
}

TEST_F(FolderTest, FailedDownloadLeavesNoCopy) {
  // A server that cuts every answer short: the download fails after writing part
  // of the copy, which is removed all the same.
  RawSocketServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" +
                      std::string(20000, 'x'));
  const std::string url = cut.url("/tiles/");
  EXPECT_EQ(messageOf([&] { OpenEXRImageDirectory image(url); }),
            "Error opening URL '" + url +
                "0_0_00_00.exr': URLStream error 18 (Transferred a partial file)");
}
