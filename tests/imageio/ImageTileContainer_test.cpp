#include "libimageio/ImageTileContainer.h"
#include "libutil/Exceptions.h"
#include "libutil/FileHandling.h"
#include "libutil/UrlForDisplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

ImageTileContainerParameters parameters(int width, int height, int tile, const char* rounding) {
  ImageTileContainerParameters p;
  p.width = width;
  p.height = height;
  p.tileWidth = p.tileHeight = tile;
  p.roundingMode = roundingModeFromText(rounding);
  p.pixelFormat = PixelFormat("R=16f G=16f B=16f");
  return p;
}

TEST(ContainerParameters, LevelArithmetic) {
  const struct {
    int width, height, tile;
    const char* rounding;
    int maxLevel;
    std::vector<int> levelHeights; // levels 0..maxLevel
    std::vector<int> tilesY;
  } cases[] = {
      // A 4096 cube face in 512 tiles.
      {4096, 4096, 512, "UP", 3, {512, 1024, 2048, 4096}, {1, 2, 4, 8}},
      {4096, 4096, 512, "DOWN", 3, {512, 1024, 2048, 4096}, {1, 2, 4, 8}},
      // Not a power of two: the levels round up.
      {3000, 3000, 512, "UP", 3, {375, 750, 1500, 3000}, {1, 2, 3, 6}},
      // A flat 5000 x 2500 image.
      {5000, 2500, 512, "UP", 4, {157, 313, 625, 1250, 2500}, {1, 1, 2, 3, 5}},
      // One tile, one level.
      {512, 512, 512, "UP", 0, {512}, {1}},
      // Smaller than one tile: still one level.
      {256, 128, 512, "DOWN", 0, {128}, {1}},
      {300, 200, 512, "UP", 0, {200}, {1}},
      // Flat 4096 x 2048: the wider side decides.
      {4096, 2048, 512, "DOWN", 3, {256, 512, 1024, 2048}, {1, 1, 2, 4}},
      // Very flat: levels never fall below one pixel.
      {8192, 2, 256, "DOWN", 5, {1, 1, 1, 1, 1, 2}, {1, 1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    const auto p = parameters(c.width, c.height, c.tile, c.rounding);
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " " + c.rounding);
    ASSERT_EQ(p.maxLevel(), c.maxLevel);
    for (int level = 0; level <= c.maxLevel; ++level) {
      EXPECT_EQ(p.levelHeight(level), c.levelHeights[level]) << level;
      EXPECT_EQ(p.tilesY(level), c.tilesY[level]) << level;
    }
    // -1 stands for the finest level.
    EXPECT_EQ(p.levelHeight(-1), c.height);
    EXPECT_EQ(p.tilesY(-1), c.tilesY.back());
  }
}

// Wide images put the width through the same rounding as the height.
TEST(ContainerParameters, WidthsAndColumnsRoundAsTheHeightsDo) {
  const struct {
    int width, height, tile;
    const char* rounding;
    std::vector<int> levelWidths; // levels 0..maxLevel
    std::vector<int> tilesX;
  } cases[] = {
      {5000, 2500, 512, "UP", {313, 625, 1250, 2500, 5000}, {1, 2, 3, 5, 10}},
      {4096, 2048, 512, "DOWN", {512, 1024, 2048, 4096}, {1, 2, 4, 8}},
      {2, 8192, 256, "DOWN", {1, 1, 1, 1, 1, 2}, {1, 1, 1, 1, 1, 1}},
      {300, 200, 512, "UP", {300}, {1}},
  };
  for (const auto& c : cases) {
    const auto p = parameters(c.width, c.height, c.tile, c.rounding);
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " " + c.rounding);
    ASSERT_EQ(p.maxLevel() + 1, static_cast<int>(c.levelWidths.size()));
    for (int level = 0; level <= p.maxLevel(); ++level) {
      EXPECT_EQ(p.levelWidth(level), c.levelWidths[level]) << level;
      EXPECT_EQ(p.tilesX(level), c.tilesX[level]) << level;
    }
    EXPECT_EQ(p.levelWidth(-1), c.width);
    EXPECT_EQ(p.tilesX(-1), c.tilesX.back());
  }
}

// Files, folders and databases keep their texts; only these texts are taken.
TEST(ContainerParameters, StoredTextsConvertBothWaysAndOthersAreRefused) {
  for (ImageGeometry geometry : {ImageGeometry::cube, ImageGeometry::flat})
    EXPECT_EQ(geometryFromText(geometryText(geometry)), geometry);
  for (RoundingMode mode : {RoundingMode::up, RoundingMode::down})
    EXPECT_EQ(roundingModeFromText(roundingModeText(mode)), mode);
  EXPECT_STREQ(geometryText(ImageGeometry::cube), "CUBE");
  EXPECT_STREQ(geometryText(ImageGeometry::flat), "FLAT");
  EXPECT_STREQ(roundingModeText(RoundingMode::up), "UP");
  EXPECT_STREQ(roundingModeText(RoundingMode::down), "DOWN");
  for (const char* text : {"cube", "SPHERE", "", "CUBE "}) {
    SCOPED_TRACE(text);
    try {
      geometryFromText(text);
      ADD_FAILURE() << "taken";
    } catch (const EIosFailure& e) {
      EXPECT_STREQ(e.what(), "invalid image format");
    }
  }
  for (const char* text : {"up", "NEAREST", ""})
    EXPECT_THROW(roundingModeFromText(text), EIosFailure) << text;
  EXPECT_EQ(parameters(64, 64, 64, "UP").faces(), 1);
  auto cube = parameters(64, 64, 64, "UP");
  cube.geometry = ImageGeometry::cube;
  EXPECT_EQ(cube.faces(), 6);
}

TEST(ContainerParameters, TileSizeAndBytes) {
  auto p = parameters(4096, 4096, 512, "UP");
  EXPECT_EQ(p.tileSize(), 512);
  EXPECT_EQ(p.bytesPerTile(), 512 * 512 * 6);
  p.pixelFormat = PixelFormat("R=8u G=8u B=8u A=8u");
  EXPECT_EQ(p.bytesPerTile(), 512 * 512 * 4);
}

TEST(ContainerParameters, BrokenParametersAreRejectedByName) {
  const struct {
    int width, height, tileWidth, tileHeight;
    const char* rounding;
    const char* message;
  } cases[] = {
      {6000, 3000, 512, 512, "DOWN",
       "Io stream failure: invalid image parameters: rounding mode 'DOWN' needs sizes that are "
       "powers of two, not 6000 x 3000."},
      {4096, 4096, 512, 256, "UP",
       "Io stream failure: invalid image parameters: tiles of 512 x 256 pixels are not square."},
      {0, 4096, 512, 512, "UP",
       "Io stream failure: invalid image parameters: image size 0 x 4096 is not between 1 and "
       "16777216."},
      {4096, -2, 512, 512, "UP",
       "Io stream failure: invalid image parameters: image size 4096 x -2 is not between 1 and "
       "16777216."},
      {4096, 4096, 0, 0, "UP",
       "Io stream failure: invalid image parameters: tile size 0 x 0 is not between 1 and 8192."},
      {1 << 20, 1 << 20, 16384, 16384, "UP",
       "Io stream failure: invalid image parameters: tile size 16384 x 16384 is not between 1 "
       "and 8192."},
      {4096, 4096, 384, 384, "DOWN",
       "Io stream failure: invalid image parameters: the image of 4096 x 4096 pixels is not a "
       "power of two tiles of 384 pixels."},
  };
  for (const auto& c : cases) {
    auto p = parameters(c.width, c.height, c.tileWidth, c.rounding);
    p.tileHeight = c.tileHeight;
    try {
      p.maxLevel();
      ADD_FAILURE() << "accepted " << c.message;
    } catch (const EIosFailure& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_THROW(p.levelHeight(0), EIosFailure);
  }
  auto nonSquare = parameters(4096, 4096, 512, "UP");
  nonSquare.tileHeight = 256;
  EXPECT_THROW(nonSquare.tileSize(), EIosFailure);
}

TEST(ContainerParameters, TextFormAndCopies) {
  auto p = parameters(2048, 2048, 512, "UP");
  p.geometry = ImageGeometry::cube;
  p.compression = "ZIP";
  p.info["camera"] = "C1";
  std::ostringstream text;
  text << p;
  EXPECT_EQ(text.str(), "image size = 2048 x 2048\n"
                        "tile size = 512 x 512\n"
                        "geometry = CUBE\n"
                        "compression = ZIP\n"
                        "pixelFormat = R=16f G=16f B=16f\n"
                        "roundingMode = UP\n");
  const ImageTileContainerParameters copy = p;
  EXPECT_EQ(copy.info, p.info);
  EXPECT_EQ(copy.pixelFormat, p.pixelFormat);

  const ImageTileContainerParameters empty;
  EXPECT_TRUE(empty.url.empty() && empty.info.empty());
  EXPECT_EQ(empty.pixelFormat.channels, 0);
}

// The message of the failure to open `url` for reading; a failure of the test
// when it opens.
std::string readingFailure(const std::string& url) {
  try {
    delete openImageSourceForReading(url);
  } catch (const std::exception& e) {
    return e.what();
  }
  ADD_FAILURE() << "opened " << url;
  return std::string();
}

// An address that no reader takes says which forms are read: the user typed it
// and must be able to correct it.
TEST(ContainerFactories, NoTakerSaysWhichFormsAreRead) {
  const std::string forms =
      "unknown image format. Images are read from a folder of tiles (a path, or an http:// "
      "URL, ending in '/'), a tiled OpenEXR file ending in '.exr', or a database URL starting "
      "with 'pq://' or 'odbc://'.";
  const struct {
    std::string url;
    std::string shown;
  } cases[] = {
      {"ftp://host/pano.exr", "ftp://host/pano.exr"},
      {"http://127.0.0.1:1/x", "http://127.0.0.1:1/x"},
      {"http://host/pano.tif", "http://host/pano.tif"},
      {"pano.tif", "pano.tif"},
      // Only local, file:, http: and https: folders are folders.
      {"ftp://user:s3cret@host/tiles/", "ftp://user:***@host/tiles/"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(readingFailure(c.url), "Error opening image '" + c.shown + "' for reading: " + forms);
  }
  // A database URL ending in "/" is not a folder: its own factory refuses it, and
  // says what a database URL looks like.
  const struct {
    const char* url;
    const char* form;
  } databases[] = {
      {"pq://s3cret:user@host/db/table/7/", "pq://[PASSWORD:][USER@][HOST/]DATABASE/TABLE/ID"},
      {"odbc://s3cret:user@dsn/t/7/", "odbc://[PASSWORD:][USER@]DSN/TABLE/ID"},
  };
  for (const auto& c : databases) {
    const std::string message = readingFailure(c.url);
    const std::string shown = urlForDisplay(c.url);
    EXPECT_EQ(message, "Error opening image '" + shown + "' for reading: Failed to parse URL: '" +
                           shown + "'. A database image is named " + c.form +
                           ", where ID is a whole number.");
    EXPECT_EQ(message.find("s3cret"), std::string::npos);
  }
  ImageTileContainerParameters sink;
  sink.url = "ftp://host/out.exr";
  try {
    delete openImageSinkForWriting(sink);
    ADD_FAILURE() << "opened a sink";
  } catch (const EIosFailure& e) {
    EXPECT_STREQ(e.what(),
                 "Error opening image 'ftp://host/out.exr' for writing: unknown image format.");
  }
}

// A folder that holds no tiles, or is named without its "/", says so instead of
// passing for an unknown format or an unreadable file.
TEST(ContainerFactories, AFolderThatIsNoTileFolderSaysSo) {
  const std::string folder = uniqueTempFile("");
  removeFile(folder);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  struct Cleanup {
    std::string path;
    ~Cleanup() { ::rmdir(path.c_str()); }
  } cleanup{folder};
  const struct {
    std::string url;
    std::string message;
  } cases[] = {
      {folder, "Error opening image '" + folder + "' for reading: '" + folder +
                   "' is a folder: a folder of tiles is opened with a '/' at the end of its name."},
      {folder + "/", "Error opening image '" + folder + "/' for reading: Error opening folder '" +
                         folder + "/': it is not a folder of tiles, it has no tile '" + folder +
                         "/0_0_00_00.exr'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(readingFailure(c.url), c.message);
  }
}

// Messages wrap the messages of the parts they come from, which end as sentences
// themselves: the joining must not leave "..".
TEST(ContainerFactories, NoMessageEndsInTwoFullStops) {
  for (const std::string url :
       {"pq://db/t/x", "odbc://dsn/t/x", "pq://pa:ss:db/t/1", "/nonexistent/pano.exr",
        "/nonexistent/tiles/", "https://host/tiles/", "ftp://host/x"}) {
    SCOPED_TRACE(url);
    const std::string message = readingFailure(url);
    EXPECT_EQ(message.find(".."), std::string::npos) << message;
  }
  try {
    delete makeTileCompression("LZW", PixelFormat("R=16f G=16f B=16f"), 64, 64);
    ADD_FAILURE() << "made a compression";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).find(".."), std::string::npos) << e.what();
  }
}

TEST(ContainerFactories, RegistrationIsIdempotentAndOrdered) {
  registerImageContainers();
  const auto sources = IImageTileSource::factories().size();
  const auto sinks = IImageTileSink::factories().size();
  const auto compressions = IImageTileCompression::factories().size();
  registerImageContainers();
  EXPECT_EQ(IImageTileSource::factories().size(), sources);
  EXPECT_EQ(IImageTileSink::factories().size(), sinks);
  EXPECT_EQ(IImageTileCompression::factories().size(), compressions);
  EXPECT_GE(sources, 2u);
  EXPECT_GE(sinks, 1u);
  EXPECT_EQ(compressions, 3u);
}

// A compression that adds one to every byte, to see the blob layer at work.
class AddOne : public IImageTileCompression {
public:
  void compress(MemoryBlock<char>& blob, const MemoryBlockRef<char>& tile) override {
    blob.allocate(tile.size());
    for (int i = 0; i < tile.size(); ++i)
      blob.data()[i] = static_cast<char>(tile.data()[i] + 1);
  }
  void uncompress(const MemoryBlockRef<char>& tile, const MemoryBlock<char>& blob) override {
    for (int i = 0; i < tile.size(); ++i)
      tile.data()[i] = static_cast<char>(blob.data()[i] - 1);
  }
};

// Keeps blobs in a map, as a database would.
class MemoryBlobStore : public IImageTileBlobSource, public IImageTileBlobSink {
public:
  MemoryBlobStore() {
    IImageTileBlobSource::tileCompression.reset(new AddOne);
    IImageTileBlobSink::tileCompression.reset(new AddOne);
  }
  void readBlob(MemoryBlock<char>& blob, int column, int row, int level, int face) override {
    const std::string& stored = blobs.at(std::make_tuple(column, row, level, face));
    blob.allocate(static_cast<int>(stored.size()));
    std::copy(stored.begin(), stored.end(), blob.data());
  }
  void writeBlob(const MemoryBlock<char>& blob, int column, int row, int level, int face) override {
    blobs[std::make_tuple(column, row, level, face)] = std::string(blob.data(), blob.size());
  }
  void useCompression(IImageTileCompression* compression) {
    IImageTileBlobSource::tileCompression.reset(compression);
  }
  void allowSpares(std::function<IImageTileCompression*()> make) {
    makeSpareCompression = std::move(make);
  }
  std::map<std::tuple<int, int, int, int>, std::string> blobs;
};

TEST(BlobContainers, TilesPassThroughTheCompression) {
  MemoryBlobStore store;
  MemoryBlock<char> tile(6);
  const char pixels[] = {0, 1, 2, 3, 4, 5};
  tile.memcpy(pixels, 6);
  store.writeTile(tile, 1, 2, 3, 4);
  EXPECT_EQ(store.blobs.at(std::make_tuple(1, 2, 3, 4)), std::string("\1\2\3\4\5\6", 6));

  MemoryBlock<char> read(6);
  store.readTile(read, 1, 2, 3, 4);
  EXPECT_EQ(std::string(read.data(), 6), std::string(pixels, 6));
  EXPECT_THROW(store.readTile(read, 0, 0, 0, 0), std::out_of_range);
}

// Threads that wait, up to a limit, for one another inside uncompress.
struct Meeting {
  std::mutex mutex;
  std::condition_variable arrived;
  int inside = 0;
  bool met = false;
  std::chrono::milliseconds patience{0};

  void waitForAnother() {
    std::unique_lock<std::mutex> lock(mutex);
    if (++inside == 2) {
      met = true;
      arrived.notify_all();
    }
    arrived.wait_for(lock, patience, [this] { return met; });
    --inside;
  }
};

// AddOne whose uncompress waits at the meeting and records overlapping use of
// one instance, which a scratch buffer would not survive.
class MeetingCompression : public AddOne {
public:
  explicit MeetingCompression(Meeting& meeting) : meeting(meeting) {}
  void uncompress(const MemoryBlockRef<char>& tile, const MemoryBlock<char>& blob) override {
    if (users.fetch_add(1) != 0)
      sharedUse = true;
    meeting.waitForAnother();
    AddOne::uncompress(tile, blob);
    users.fetch_sub(1);
  }
  Meeting& meeting;
  std::atomic<int> users{0};
  static std::atomic<bool> sharedUse;
};
std::atomic<bool> MeetingCompression::sharedUse{false};

// Two threads read a tile each: the blobs come one at a time, but a container that
// can make a second compression uncompresses both at once, each with its own
// instance; one that cannot lets them take turns on its only one.
TEST(BlobContainers, ReadsUncompressSideBySideOnInstancesOfTheirOwn) {
  const struct {
    const char* name;
    bool spares;
    std::chrono::milliseconds patience;
    bool meet;
  } cases[] = {
      {"with spares", true, std::chrono::milliseconds(20000), true},
      {"without", false, std::chrono::milliseconds(300), false},
  };
  for (const auto& c : cases) {
    Meeting meeting;
    meeting.patience = c.patience;
    MeetingCompression::sharedUse = false;
    MemoryBlobStore store;
    std::atomic<int> made{0};
    store.useCompression(new MeetingCompression(meeting));
    if (c.spares)
      store.allowSpares([&] {
        ++made;
        return new MeetingCompression(meeting);
      });
    const std::string pixels[2] = {std::string("\1\2\3", 3), std::string("\7\10\11", 3)};
    for (int i = 0; i < 2; ++i)
      store.blobs[std::make_tuple(i, 0, 0, 0)] = pixels[i];
    std::string read[2];
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
      readers.emplace_back([&, i] {
        MemoryBlock<char> tile(3);
        store.readTile(tile, i, 0, 0, 0);
        read[i] = std::string(tile.data(), 3);
      });
    for (auto& reader : readers)
      reader.join();
    EXPECT_EQ(meeting.met, c.meet) << c.name;
    EXPECT_FALSE(MeetingCompression::sharedUse) << c.name;
    EXPECT_EQ(made.load(), c.spares ? 1 : 0) << c.name;
    EXPECT_EQ(read[0], std::string("\0\1\2", 3)) << c.name;
    EXPECT_EQ(read[1], std::string("\6\7\10", 3)) << c.name;
  }
}

} // namespace
