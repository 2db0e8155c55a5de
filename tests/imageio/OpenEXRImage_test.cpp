#include "libimageio/OpenEXRImage.h"

#include "libutil/Exceptions.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <Imath/half.h>
#include <OpenEXR/Iex.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfEnvmapAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfTiledInputFile.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <OpenEXR/ImfTiledRgbaFile.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Scaffolding

using testsupport::TempFolder;

// Runs one of the OpenEXR command-line tools; its output is kept for the failure text.
void runTool(const TempFolder& folder, const std::string& command) {
  const std::string log = folder.file("tool.log");
  const int status = std::system((command + " >'" + log + "' 2>&1").c_str());
  std::ifstream stream(log);
  const std::string output((std::istreambuf_iterator<char>(stream)),
                           std::istreambuf_iterator<char>());
  ASSERT_EQ(status, 0) << command << "\n" << output;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

using SourcePtr = std::unique_ptr<IImageTileSource>;
using SinkPtr = std::unique_ptr<IImageTileSink>;

SourcePtr openSource(const std::string& url) { return SourcePtr(openImageSourceForReading(url)); }

// The text a failed open reports, or a marker when it opened.
std::string openFailure(const std::string& url) {
  try {
    openSource(url);
  } catch (const EIosFailure& e) {
    return e.what();
  }
  return "(opened)";
}

std::string sinkFailure(const ImageTileContainerParameters& parameters) {
  try {
    SinkPtr(openImageSinkForWriting(parameters));
  } catch (const EIosFailure& e) {
    return e.what();
  }
  return "(opened)";
}

const char sentinel = 0x5A;

MemoryBlock<char> sentinelBlock(const ImageTileContainerParameters& parameters) {
  MemoryBlock<char> block(parameters.bytesPerTile());
  std::fill_n(block.data(), block.size(), sentinel);
  return block;
}

half pixelAt(const MemoryBlock<char>& block, int tileWidth, int x, int y, int channel) {
  half value;
  std::memcpy(&value, block.data() + ((y * tileWidth + x) * 3 + channel) * 2, 2);
  return value;
}

// Storage block of each face number, counted from the top of a cube file.
const int faceBlock[6] = {5, 0, 4, 1, 2, 3};

// The pixel rectangle of a tile: its size is smaller than a tile at the edges.
struct TileWindow {
  int width;
  int height;
};

TileWindow windowOf(const ImageTileContainerParameters& p, int column, int row, int level) {
  return {std::min(p.tileWidth, p.levelWidth(level) - column * p.tileWidth),
          std::min(p.tileHeight, p.levelHeight(level) - row * p.tileHeight)};
}

// Calls `visit` for every tile of the pyramid at `level`.
void forEachTile(const ImageTileContainerParameters& p, int level,
                 const std::function<void(int column, int row, int face)>& visit) {
  for (int face = 0; face < p.faces(); ++face)
    for (int row = 0; row < p.tilesY(level); ++row)
      for (int column = 0; column < p.tilesX(level); ++column)
        visit(column, row, face);
}

// Finite halves, exact in 10 bits, that differ from pixel to pixel and tile to tile.
half patternValue(int column, int row, int level, int face, int x, int y, int channel) {
  const int code =
      (x * 7 + y * 13 + column * 31 + row * 17 + level * 101 + face * 211 + channel * 5) % 1024;
  return half(static_cast<float>(code) / 64.0f);
}

void fillPattern(MemoryBlock<char>& block, int tileWidth, int tileHeight, int column, int row,
                 int level, int face) {
  for (int y = 0; y < tileHeight; ++y)
    for (int x = 0; x < tileWidth; ++x)
      for (int channel = 0; channel < 3; ++channel) {
        const half value = patternValue(column, row, level, face, x, y, channel);
        std::memcpy(block.data() + ((y * tileWidth + x) * 3 + channel) * 2, &value, 2);
      }
}

ImageTileContainerParameters sinkParameters(const std::string& url, const std::string& geometry,
                                            int width, int height, int tileSize,
                                            const std::string& compression,
                                            const std::string& rounding = "UP") {
  ImageTileContainerParameters p =
      halfRGBParameters(url, geometryFromText(geometry), width, height, tileSize, compression);
  p.roundingMode = roundingModeFromText(rounding);
  return p;
}

// Writes every tile of every level with the pattern, through our sink.
void writePatternImage(const ImageTileContainerParameters& parameters) {
  SinkPtr sink(openImageSinkForWriting(parameters));
  MemoryBlock<char> block(sink->bytesPerTile());
  for (int level = 0; level <= sink->maxLevel(); ++level)
    forEachTile(*sink, level, [&](int column, int row, int face) {
      fillPattern(block, sink->tileWidth, sink->tileHeight, column, row, level, face);
      sink->writeTile(block, column, row, level, face);
    });
}

// Reads every tile through `source` and compares the pattern inside the tile's window;
// the bytes outside the window must be left as they were.
void expectPatternImage(IImageTileSource& source) {
  MemoryBlock<char> block(source.bytesPerTile());
  for (int level = 0; level <= source.maxLevel(); ++level)
    forEachTile(source, level, [&](int column, int row, int face) {
      std::fill_n(block.data(), block.size(), sentinel);
      source.readTile(block, column, row, level, face);
      const TileWindow window = windowOf(source, column, row, level);
      int wrong = 0;
      for (int y = 0; y < source.tileHeight; ++y)
        for (int x = 0; x < source.tileWidth; ++x)
          for (int channel = 0; channel < 3; ++channel) {
            const std::size_t at = ((y * source.tileWidth + x) * 3 + channel) * 2;
            if (x < window.width && y < window.height) {
              const half expected = patternValue(column, row, level, face, x, y, channel);
              wrong += pixelAt(block, source.tileWidth, x, y, channel).bits() != expected.bits();
            } else {
              wrong += block.data()[at] != sentinel || block.data()[at + 1] != sentinel;
            }
          }
      EXPECT_EQ(wrong, 0) << "tile " << column << ", " << row << ", level " << level << ", face "
                          << face;
    });
}

// A tiled file written with OpenEXR's own interface. Every tile of every level
// holds the constant colour (OpenEXR level, tile row, tile column), so a reader
// can tell exactly which tile it got.
struct RawTiledFile {
  int width = 256;
  int height = 256;
  int tileX = 64;
  int tileY = 64;
  Imf::LevelMode mode = Imf::MIPMAP_LEVELS;
  Imf::LevelRoundingMode rounding = Imf::ROUND_DOWN;
  Imf::Compression compression = Imf::RLE_COMPRESSION;
  bool cube = false;
  std::vector<std::string> channels = {"R", "G", "B"};
  bool writeTiles = true;
  std::function<void(Imf::Header&)> attributes;
};

void writeRawTiledFile(const std::string& path, const RawTiledFile& shape) {
  Imf::Header header(shape.width, shape.height, 1.0f, Imath::V2f(0.0f, 0.0f), 1.0f,
                     Imf::INCREASING_Y, shape.compression);
  header.setTileDescription(
      Imf::TileDescription(shape.tileX, shape.tileY, shape.mode, shape.rounding));
  for (const std::string& name : shape.channels)
    header.channels().insert(name, Imf::Channel(Imf::HALF));
  if (shape.cube)
    Imf::addEnvmap(header, Imf::ENVMAP_CUBE);
  if (shape.attributes)
    shape.attributes(header);
  Imf::TiledOutputFile file(path.c_str(), header);
  if (!shape.writeTiles)
    return;
  std::vector<half> pixels(static_cast<std::size_t>(shape.tileX) * shape.tileY * 3);
  Imf::FrameBuffer frameBuffer;
  const char* names[] = {"R", "G", "B"};
  for (int channel = 0; channel < 3; ++channel)
    frameBuffer.insert(names[channel],
                       Imf::Slice(Imf::HALF, reinterpret_cast<char*>(&pixels[channel]),
                                  3 * sizeof(half), 3 * sizeof(half) * shape.tileX, 1, 1, 0.0, true,
                                  true));
  file.setFrameBuffer(frameBuffer);
  for (int ly = 0; ly < file.numYLevels(); ++ly)
    for (int lx = 0; lx < file.numXLevels(); ++lx) {
      if (shape.mode == Imf::MIPMAP_LEVELS && lx != ly)
        continue;
      for (int dy = 0; dy < file.numYTiles(ly); ++dy)
        for (int dx = 0; dx < file.numXTiles(lx); ++dx) {
          const half colour[3] = {half(static_cast<float>(lx)), half(static_cast<float>(dy)),
                                  half(static_cast<float>(dx))};
          for (std::size_t at = 0; at < pixels.size(); ++at)
            pixels[at] = colour[at % 3];
          file.writeTile(dx, dy, lx, ly);
        }
    }
}

// A scan-line image with a colour gradient and a checker pattern, as a camera or
// stitcher would hand it to the OpenEXR tools.
void writeScanLineImage(const std::string& path, int width, int height, bool latLong) {
  Imf::Header header(width, height);
  Imf::addCapDate(header, "2026:01:02 03:04:05");
  Imf::addExpTime(header, 0.008f);
  if (latLong)
    Imf::addEnvmap(header, Imf::ENVMAP_LATLONG);
  Imf::RgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGB);
  std::vector<Imf::Rgba> pixels(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      Imf::Rgba& pixel = pixels[static_cast<std::size_t>(y) * width + x];
      pixel.r = static_cast<float>(x) / width;
      pixel.g = static_cast<float>(y) / height;
      pixel.b = 0.25f + 0.5f * static_cast<float>((x / 32 + y / 32) % 2);
      pixel.a = 1.0f;
    }
  file.setFrameBuffer(pixels.data(), 1, width);
  file.writePixels(height);
}

// ---------------------------------------------------------------------------
// Factories

TEST(OpenEXRFileFactories, AnswerOnlyForLocalExrNames) {
  TempFolder folder;
  // A folder that does not exist: a factory that takes the name fails to open it.
  const std::string nowhere = folder.file("no-such-folder");
  struct Case {
    std::string url;
    bool taken;
  };
  const Case cases[] = {
      {nowhere + "/image.exr", true},
      {"file://" + nowhere + "/image.exr", true},
      {nowhere + "/IMAGE.EXR", true},
      {nowhere + "/image.ExR", true},
      {"http://host/image.exr", false},
      {"ftp://host/image.exr", false},
      {"pq://host/image.exr", false},
      {"x/file://" + nowhere + "/image.exr", false},
      {nowhere + "/image.exr.gz", false},
      {nowhere + "/image.ex", false},
      {nowhere + "/", false},
      {"exr", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const ImageTileContainerParameters parameters =
        sinkParameters(c.url, "FLAT", 64, 64, 64, "ZIP");
    if (c.taken) {
      EXPECT_THROW(SourcePtr(openOpenEXRFileSource(c.url)), std::exception);
      EXPECT_THROW(SinkPtr(openOpenEXRFileSink(parameters)), std::exception);
    } else {
      EXPECT_EQ(openOpenEXRFileSource(c.url), nullptr);
      EXPECT_EQ(openOpenEXRFileSink(parameters), nullptr);
    }
  }
}

TEST(OpenEXRFileFactories, FileSchemeAndCapitalsOpenTheSameFile) {
  TempFolder folder;
  const std::string path = folder.file("Image.EXR");
  writeRawTiledFile(path, RawTiledFile());
  for (const std::string& url : {path, "file://" + path}) {
    SCOPED_TRACE(url);
    SourcePtr source = openSource(url);
    EXPECT_EQ(source->url, url);
    EXPECT_EQ(source->width, 256);
    EXPECT_EQ(source->geometry, ImageGeometry::flat);
  }
}

// A file on a web server is read by range requests (a host that does not resolve
// fails as a URL), never written.
TEST(OpenEXRFileFactories, RemoteExrIsReadButNotWritten) {
  EXPECT_EQ(openFailure("http://host.invalid/x.exr"),
            "Error opening image 'http://host.invalid/x.exr' for reading: Error reading URL "
            "'http://host.invalid/x.exr': URLStream error 6 (Couldn't resolve host name).");
  EXPECT_EQ(sinkFailure(sinkParameters("http://host/x.exr", "FLAT", 64, 64, 64, "ZIP")),
            "Error opening image 'http://host/x.exr' for writing: unknown image format.");
}

// ---------------------------------------------------------------------------
// Files made by the OpenEXR tools

class ToolMadeFiles : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    folder = std::make_unique<TempFolder>();
    writeScanLineImage(folder->file("latlong.exr"), 512, 256, true);
    writeScanLineImage(folder->file("plain.exr"), 1000, 600, false);
    writeScanLineImage(folder->file("square.exr"), 512, 512, false);
    runTool(*folder, "exrenvmap -c -m -w 1024 -t 256 256 " + quoted(folder->file("latlong.exr")) +
                         " " + quoted(folder->file("cube.exr")));
    runTool(*folder, "exrmaketiled -m -u -t 128 128 " + quoted(folder->file("plain.exr")) + " " +
                         quoted(folder->file("flat.exr")));
  }
  static void TearDownTestSuite() { folder.reset(); }

  static std::string file(const std::string& name) { return folder->file(name); }

  static std::unique_ptr<TempFolder> folder;
};

std::unique_ptr<TempFolder> ToolMadeFiles::folder;

// Reads the tiles of `levels` through our source and through OpenEXR's own RGBA
// interface and compares every pixel of each tile's window; the rest of our block
// must keep its old bytes.
void expectTilesMatchReference(IImageTileSource& source, const std::string& path,
                               const std::vector<int>& levels) {
  Imf::TiledRgbaInputFile reference(path.c_str());
  MemoryBlock<char> block(source.bytesPerTile());
  const bool cube = source.geometry == ImageGeometry::cube;
  int tilesCompared = 0;
  for (int level : levels) {
    const int fileLevel = source.maxLevel() - level;
    forEachTile(source, level, [&](int column, int row, int face) {
      SCOPED_TRACE(::testing::Message()
                   << "tile " << column << ", " << row << ", level " << level << ", face " << face);
      const int fileRow = row + (cube ? source.tilesY(level) * faceBlock[face] : 0);
      const Imath::Box2i window = reference.dataWindowForTile(column, fileRow, fileLevel);
      const int width = window.max.x - window.min.x + 1;
      const int height = window.max.y - window.min.y + 1;
      std::vector<Imf::Rgba> pixels(static_cast<std::size_t>(width) * height);
      reference.setFrameBuffer(pixels.data() - window.min.x -
                                   static_cast<std::ptrdiff_t>(window.min.y) * width,
                               1, width);
      reference.readTile(column, fileRow, fileLevel);

      std::fill_n(block.data(), block.size(), sentinel);
      source.readTile(block, column, row, level, face);
      int wrong = 0;
      for (int y = 0; y < source.tileHeight; ++y)
        for (int x = 0; x < source.tileWidth; ++x) {
          if (x < width && y < height) {
            const Imf::Rgba& expected = pixels[static_cast<std::size_t>(y) * width + x];
            wrong += pixelAt(block, source.tileWidth, x, y, 0).bits() != expected.r.bits();
            wrong += pixelAt(block, source.tileWidth, x, y, 1).bits() != expected.g.bits();
            wrong += pixelAt(block, source.tileWidth, x, y, 2).bits() != expected.b.bits();
          } else {
            const char* bytes = block.data() + (y * source.tileWidth + x) * 6;
            wrong += std::count_if(bytes, bytes + 6, [](char b) { return b != sentinel; });
          }
        }
      EXPECT_EQ(wrong, 0);
      ++tilesCompared;
    });
  }
  EXPECT_GT(tilesCompared, 0);
}

TEST_F(ToolMadeFiles, CubeFromExrenvmapOpensAsCube) {
  SourcePtr source = openSource(file("cube.exr"));
  EXPECT_EQ(source->geometry, ImageGeometry::cube);
  EXPECT_EQ(source->width, 1024);
  EXPECT_EQ(source->height, 1024);
  EXPECT_EQ(source->tileWidth, 256);
  EXPECT_EQ(source->tileHeight, 256);
  EXPECT_EQ(source->roundingMode, RoundingMode::down);
  EXPECT_EQ(source->compression, "ZIP");
  EXPECT_EQ(source->pixelFormat.toString(), "R=16f G=16f B=16f");
  EXPECT_TRUE(source->increasingY);
  EXPECT_EQ(source->maxLevel(), 2);
  // exrenvmap keeps the attributes of its input.
  EXPECT_EQ(source->info, (std::map<std::string, std::string>{
                              {"exposure", "1/125 s"}, {"time stamp", "2026:01:02 03:04:05"}}));
}

TEST_F(ToolMadeFiles, CubeTilesEqualOpenEXRsOwnReading) {
  SourcePtr source = openSource(file("cube.exr"));
  expectTilesMatchReference(*source, file("cube.exr"), {0, source->maxLevel()});
}

TEST_F(ToolMadeFiles, CubeFacesHoldTheirDirections) {
  // The lat-long gradient puts green = 0 at the zenith and 1 at the nadir, so the
  // centre of face 4 (+Y, up) is darker in green than that of face 5 (-Y, down),
  // and the four side faces lie between.
  SourcePtr source = openSource(file("cube.exr"));
  MemoryBlock<char> block(source->bytesPerTile());
  float green[6];
  for (int face = 0; face < 6; ++face) {
    source->readTile(block, 0, 0, 0, face);
    green[face] = pixelAt(block, source->tileWidth, 128, 128, 1);
  }
  EXPECT_LT(green[4], 0.1f);
  EXPECT_GT(green[5], 0.9f);
  for (int face : {0, 1, 2, 3})
    EXPECT_NEAR(green[face], 0.5f, 0.1f) << face;
}

TEST_F(ToolMadeFiles, FlatFromExrmaketiledWithEdgeTiles) {
  SourcePtr source = openSource("file://" + file("flat.exr"));
  EXPECT_EQ(source->geometry, ImageGeometry::flat);
  EXPECT_EQ(source->width, 1000);
  EXPECT_EQ(source->height, 600);
  EXPECT_EQ(source->tileWidth, 128);
  EXPECT_EQ(source->roundingMode, RoundingMode::up);
  EXPECT_EQ(source->compression, "ZIP");
  // 1000 / 128 = 7.8 tiles: three levels above the one-tile level.
  ASSERT_EQ(source->maxLevel(), 3);
  EXPECT_EQ(source->tilesY(3), 5);
  EXPECT_EQ(source->info.at("time stamp"), "2026:01:02 03:04:05");
  expectTilesMatchReference(*source, file("flat.exr"), {0, 1, 2, 3});
}

TEST_F(ToolMadeFiles, EveryCompressionOfTheTableReads) {
  const std::map<std::string, std::string> names = {
      {"none", "NONE"}, {"rle", "RLE"}, {"zip", "ZIP"}, {"piz", "PIZ"}, {"pxr24", "PXR24"}};
  for (const auto& [tool, name] : names) {
    SCOPED_TRACE(name);
    const std::string path = file("flat-" + tool + ".exr");
    runTool(*folder, "exrmaketiled -m -t 128 128 -z " + tool + " " + quoted(file("square.exr")) +
                         " " + quoted(path));
    SourcePtr source = openSource(path);
    EXPECT_EQ(source->compression, name);
    EXPECT_EQ(source->roundingMode, RoundingMode::down);
    expectTilesMatchReference(*source, path, {0, source->maxLevel()});
  }
}

TEST_F(ToolMadeFiles, FilesOutsideTheFormatAreRejected) {
  struct Case {
    std::string name;
    std::string command; // makes `name` from the scan-line images
    std::string tail;    // after "Error opening image '<path>' for reading: "
  };
  const std::string plain = quoted(file("plain.exr"));
  const std::string square = quoted(file("square.exr"));
  const std::string latlong = quoted(file("latlong.exr"));
  const Case cases[] = {
      {"one-level.exr", "exrmaketiled -o -t 128 128 " + square, "invalid image format."},
      {"ripmap.exr", "exrmaketiled -r -t 128 128 " + square, "invalid image format."},
      {"oblong-tiles.exr", "exrmaketiled -m -t 128 64 " + square, "invalid image format."},
      {"odd-tiles.exr", "exrmaketiled -m -t 96 96 " + square, "invalid image format."},
      {"b44.exr", "exrmaketiled -m -t 128 128 -z b44 " + square,
       "Invalid parameter: Unknown OpenEXR compression method \"6\"."},
      {"round-down.exr", "exrmaketiled -m -t 128 128 " + plain,
       "Io stream failure: invalid image parameters: rounding mode 'DOWN' needs sizes that are "
       "powers of two, not 1000 x 600."},
      {"one-level-cube.exr", "exrenvmap -c -o -w 256 -t 64 64 " + latlong, "invalid image format."},
      {"small-face-cube.exr", "exrenvmap -c -m -w 128 -t 256 256 " + latlong,
       "Error reading file '" + file("small-face-cube.exr") + "': invalid image format."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runTool(*folder, c.command + " " + quoted(file(c.name)));
    EXPECT_EQ(openFailure(file(c.name)),
              "Error opening image '" + file(c.name) + "' for reading: " + c.tail);
  }
}

TEST_F(ToolMadeFiles, ScanLineFileIsRejectedWithTheLibrarysMessage) {
  const std::string message = openFailure(file("plain.exr"));
  const std::string head = "Error opening image '" + file("plain.exr") + "' for reading: ";
  EXPECT_EQ(message.compare(0, head.size(), head), 0) << message;
  EXPECT_NE(message.find("not tiled"), std::string::npos) << message;
}

// ---------------------------------------------------------------------------
// Layout of levels and faces

TEST(OpenEXRFileLayout, CubeTilesComeFromTheirFaceBlockAndLevel) {
  TempFolder folder;
  const std::string path = folder.file("cube.exr");
  RawTiledFile shape;
  shape.width = 2048;
  shape.height = 12288;
  shape.tileX = shape.tileY = 512;
  shape.cube = true;
  writeRawTiledFile(path, shape);

  SourcePtr source = openSource(path);
  EXPECT_EQ(source->geometry, ImageGeometry::cube);
  EXPECT_EQ(source->width, 2048);
  EXPECT_EQ(source->height, 2048);
  ASSERT_EQ(source->maxLevel(), 2);

  struct Case {
    int column, row, level, face;
    int fileLevel, fileRow; // the file's tile column equals `column`
  };
  const Case cases[] = {
      {0, 0, 0, 0, 2, 5},  {0, 0, 0, 1, 2, 0}, {0, 0, 0, 2, 2, 4},  {0, 0, 0, 3, 2, 1},
      {0, 0, 0, 4, 2, 2},  {0, 0, 0, 5, 2, 3}, {1, 1, 2, 1, 0, 1},  {3, 2, 2, 4, 0, 10},
      {3, 3, 2, 0, 0, 23}, {1, 1, 1, 3, 1, 3}, {0, 1, 1, 0, 1, 11},
  };
  MemoryBlock<char> block(source->bytesPerTile());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tile " << c.column << ", " << c.row << ", level "
                                      << c.level << ", face " << c.face);
    source->readTile(block, c.column, c.row, c.level, c.face);
    for (int xy : {0, 511}) {
      EXPECT_EQ(pixelAt(block, 512, xy, xy, 0), half(static_cast<float>(c.fileLevel)));
      EXPECT_EQ(pixelAt(block, 512, xy, xy, 1), half(static_cast<float>(c.fileRow)));
      EXPECT_EQ(pixelAt(block, 512, xy, xy, 2), half(static_cast<float>(c.column)));
    }
  }
}

TEST(OpenEXRFileLayout, CubeHeightNotSixFacesIsRejected) {
  TempFolder folder;
  const std::string path = folder.file("cube.exr");
  RawTiledFile shape;
  shape.width = 2048;
  shape.height = 12000;
  shape.tileX = shape.tileY = 512;
  shape.cube = true;
  shape.writeTiles = false;
  writeRawTiledFile(path, shape);
  EXPECT_EQ(openFailure("file://" + path), "Error opening image 'file://" + path +
                                               "' for reading: Error reading file '" + path +
                                               "': invalid image format.");
}

TEST(OpenEXRFileLayout, MissingGreenReadsAsZero) {
  TempFolder folder;
  const std::string path = folder.file("red-blue.exr");
  RawTiledFile shape;
  shape.channels = {"R", "B", "Y"};
  writeRawTiledFile(path, shape);
  SourcePtr source = openSource(path);
  MemoryBlock<char> block = sentinelBlock(*source);
  // Our level 1 is OpenEXR level 1 as well; there tile (1, 1) holds (1, 1, 1) where
  // all three channels exist.
  source->readTile(block, 1, 1, 1, 0);
  for (int xy : {0, 63}) {
    EXPECT_EQ(pixelAt(block, 64, xy, xy, 0), half(1.0f));
    EXPECT_EQ(pixelAt(block, 64, xy, xy, 1).bits(), half(0.0f).bits());
    EXPECT_EQ(pixelAt(block, 64, xy, xy, 2), half(1.0f));
  }
}

TEST(OpenEXRFileLayout, TilesOutsideThePyramidAreRefused) {
  TempFolder folder;
  const std::string cubePath = folder.file("cube.exr");
  RawTiledFile shape;
  shape.width = 256;
  shape.height = 6 * 256;
  shape.cube = true;
  writeRawTiledFile(cubePath, shape);
  const std::string flatPath = folder.file("flat.exr");
  writePatternImage(sinkParameters(flatPath, "FLAT", 200, 100, 64, "ZIP"));

  struct Case {
    std::string path;
    int column, row, level, face;
    std::string detail;
  };
  const Case cases[] = {
      {cubePath, 0, 0, 3, 0,
       "tile (column 0, row 0, level 3, face 0) lies outside the image '" + cubePath +
           "', which has levels 0 to 2 and faces 0 to 5"},
      {cubePath, 0, 0, -1, 0,
       "tile (column 0, row 0, level -1, face 0) lies outside the image '" + cubePath +
           "', which has levels 0 to 2 and faces 0 to 5"},
      {cubePath, 0, 0, 0, 6,
       "tile (column 0, row 0, level 0, face 6) lies outside the image '" + cubePath +
           "', which has levels 0 to 2 and faces 0 to 5, and 1 x 1 tiles at level 0"},
      {cubePath, 0, 0, 0, -1, ""},
      // Row 4 of face 1 at level 2 would be row 0 of face 3.
      {cubePath, 0, 4, 2, 1,
       "tile (column 0, row 4, level 2, face 1) lies outside the image '" + cubePath +
           "', which has levels 0 to 2 and faces 0 to 5, and 4 x 4 tiles at level 2"},
      {cubePath, 4, 0, 2, 1, ""},
      {cubePath, -1, 0, 2, 1, ""},
      {cubePath, 0, -1, 2, 1, ""},
      {flatPath, 0, 0, 0, 1,
       "tile (column 0, row 0, level 0, face 1) lies outside the image '" + flatPath +
           "', which has levels 0 to 2 and faces 0 to 0, and 1 x 1 tiles at level 0"},
      {flatPath, 4, 0, 2, 0, ""},
      {flatPath, 0, 2, 2, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.path << " tile " << c.column << ", " << c.row
                                      << ", level " << c.level << ", face " << c.face);
    SourcePtr source = openSource(c.path);
    MemoryBlock<char> block = sentinelBlock(*source);
    try {
      source->readTile(block, c.column, c.row, c.level, c.face);
      ADD_FAILURE() << "no exception";
    } catch (const EIosFailure& e) {
      if (!c.detail.empty()) {
        EXPECT_EQ(std::string(e.what()), "Io stream failure: " + c.detail + ".");
      }
    }
    EXPECT_EQ(std::count(block.data(), block.data() + block.size(), sentinel), block.size());
  }
}

TEST(OpenEXRFileLayout, BlockOfTheWrongSizeIsAnInternalError) {
  TempFolder folder;
  const std::string path = folder.file("flat.exr");
  writeRawTiledFile(path, RawTiledFile());
  SourcePtr source = openSource(path);
  for (int size : {0, source->bytesPerTile() - 1, source->bytesPerTile() + 6}) {
    MemoryBlock<char> block(size);
    EXPECT_THROW(source->readTile(block, 0, 0, 0, 0), EInternalError) << size;
  }
  SinkPtr sink(
      openImageSinkForWriting(sinkParameters(folder.file("out.exr"), "FLAT", 64, 64, 64, "ZIP")));
  MemoryBlock<char> small(sink->bytesPerTile() / 2);
  EXPECT_THROW(sink->writeTile(small, 0, 0, 0, 0), EInternalError);
}

// ---------------------------------------------------------------------------
// Round trips through our own sink

class OpenEXRRoundTrip
    : public ::testing::TestWithParam<std::tuple<const char*, const char*, bool>> {};

TEST_P(OpenEXRRoundTrip, TilesComeBackBitForBit) {
  const auto [compression, geometry, increasingY] = GetParam();
  TempFolder folder;
  const std::string path = folder.file("image.exr");
  // The flat image's sizes are not powers of two: edge tiles on every level.
  ImageTileContainerParameters parameters =
      std::string(geometry) == "CUBE" ? sinkParameters(path, "CUBE", 256, 256, 64, compression)
                                      : sinkParameters(path, "FLAT", 300, 170, 64, compression);
  parameters.increasingY = increasingY;
  writePatternImage(parameters);

  SourcePtr source = openSource(path);
  std::string upper = compression;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_EQ(source->compression, upper);
  EXPECT_EQ(source->geometry, geometryFromText(geometry));
  EXPECT_EQ(source->width, parameters.width);
  EXPECT_EQ(source->height, parameters.height);
  EXPECT_EQ(source->tileWidth, 64);
  EXPECT_EQ(source->roundingMode, RoundingMode::up);
  EXPECT_EQ(source->increasingY, increasingY);
  EXPECT_EQ(source->maxLevel(), parameters.maxLevel());
  expectPatternImage(*source);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCompression, OpenEXRRoundTrip,
    ::testing::Combine(::testing::Values("NONE", "ZIP", "RLE", "PIZ", "PXR24", "zip", "Piz"),
                       ::testing::Values("CUBE", "FLAT"), ::testing::Values(true)));
INSTANTIATE_TEST_SUITE_P(RandomLineOrder, OpenEXRRoundTrip,
                         ::testing::Combine(::testing::Values("ZIP"),
                                            ::testing::Values("CUBE", "FLAT"),
                                            ::testing::Values(false)));

// Writes the pattern as a cube of 256-pixel faces or a flat image of 300 x 170 with
// edge tiles, in tiles of 64, into `folder`; returns the file's path.
std::string writeCubeOrFlatPattern(const TempFolder& folder, const std::string& geometry) {
  const std::string path = folder.file(geometry + ".exr");
  writePatternImage(geometry == "CUBE" ? sinkParameters(path, "CUBE", 256, 256, 64, "ZIP")
                                       : sinkParameters(path, "FLAT", 300, 170, 64, "ZIP"));
  return path;
}

// The loader's workers read tiles of one source at once: each must get its own
// tile in its own block, edge tiles included.
TEST(OpenEXRRoundTripSizes, SeveralThreadsReadOneSourceAtOnce) {
  TempFolder folder;
  for (const char* geometry : {"CUBE", "FLAT"}) {
    SCOPED_TRACE(geometry);
    const std::string path = writeCubeOrFlatPattern(folder, geometry);
    SourcePtr source = openSource(path);
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
      readers.emplace_back([&] {
        for (int round = 0; round < 3; ++round)
          expectPatternImage(*source);
      });
    for (auto& reader : readers)
      reader.join();
  }
}

// Serves an image's bytes from memory, as a stream of HTTP range reads would. Once
// `holdReads` is set, a read waits (at most five seconds) until a second stream has
// been opened, so a second reader can only come from the opener.
struct SharedImageBytes {
  std::string bytes;
  std::mutex mutex;
  std::condition_variable opened;
  int opens = 0;
  bool holdReads = false;
};

class MemoryStream : public Imf::IStream {
public:
  explicit MemoryStream(SharedImageBytes& shared) : Imf::IStream("memory.exr"), shared(shared) {}

  bool read(char c[], int n) override {
    {
      std::unique_lock<std::mutex> lock(shared.mutex);
      if (shared.holdReads)
        shared.opened.wait_for(lock, std::chrono::seconds(5), [&] { return shared.opens >= 2; });
    }
    if (n < 0 || position + static_cast<std::uint64_t>(n) > shared.bytes.size())
      throw Iex::InputExc("Unexpected end of memory.exr.");
    std::memcpy(c, shared.bytes.data() + position, static_cast<std::size_t>(n));
    position += static_cast<std::uint64_t>(n);
    return position < shared.bytes.size();
  }
  std::uint64_t tellg() override { return position; }
  void seekg(std::uint64_t at) override { position = at; }

private:
  SharedImageBytes& shared;
  std::uint64_t position = 0;
};

TEST(OpenEXRStreams, AnImageInMemoryServesEveryReader) {
  TempFolder folder;
  for (const char* geometry : {"CUBE", "FLAT"}) {
    SCOPED_TRACE(geometry);
    const std::string path = writeCubeOrFlatPattern(folder, geometry);
    SharedImageBytes shared;
    {
      std::ifstream file(path, std::ios::binary);
      shared.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // Nothing can be read again by path.
    ASSERT_EQ(std::remove(path.c_str()), 0);

    SourcePtr source(openOpenEXRStreamSource("memory:image.exr", [&shared] {
      std::lock_guard<std::mutex> lock(shared.mutex);
      ++shared.opens;
      shared.opened.notify_all();
      return std::unique_ptr<Imf::IStream>(new MemoryStream(shared));
    }));
    EXPECT_EQ(source->geometry, geometryFromText(geometry));
    EXPECT_EQ(source->url, "memory:image.exr");
    EXPECT_EQ(shared.opens, 1);

    // The first read waits inside the first stream until the second one is opened.
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      shared.holdReads = true;
    }
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
      readers.emplace_back([&source, i] {
        try {
          MemoryBlock<char> block(source->bytesPerTile());
          source->readTile(block, i, 0, source->maxLevel(), 0);
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
        }
      });
    for (auto& reader : readers)
      reader.join();
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      shared.holdReads = false;
      EXPECT_EQ(shared.opens, 2);
    }
    expectPatternImage(*source);
  }
}

TEST(OpenEXRRoundTripSizes, RoundingUpGivesPartialEdgeTiles) {
  struct Case {
    int width, height;
    int maxLevel;
    int level;                 // checked level
    int columns, rows;         // tiles at that level
    int edgeWidth, edgeHeight; // of its bottom-right tile
  };
  const Case cases[] = {
      {5000, 2500, 4, 4, 10, 5, 392, 452},
      {3000, 3000, 3, 1, 2, 2, 238, 238},
      {3000, 3000, 3, 3, 6, 6, 440, 440},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " level " << c.level);
    TempFolder folder;
    const std::string path = folder.file("big.exr");
    // RLE keeps the mostly uniform tiles small.
    const ImageTileContainerParameters parameters =
        sinkParameters(path, "FLAT", c.width, c.height, 512, "RLE");
    {
      SinkPtr sink(openImageSinkForWriting(parameters));
      MemoryBlock<char> block(sink->bytesPerTile());
      for (int level = 0; level <= sink->maxLevel(); ++level)
        forEachTile(*sink, level, [&](int column, int row, int face) {
          const half colour[3] = {half(static_cast<float>(level)), half(static_cast<float>(row)),
                                  half(static_cast<float>(column))};
          for (int pixel = 0; pixel < 512 * 512; ++pixel)
            std::memcpy(block.data() + pixel * 6, colour, 6);
          sink->writeTile(block, column, row, level, face);
        });
    }
    SourcePtr source = openSource(path);
    ASSERT_EQ(source->maxLevel(), c.maxLevel);
    EXPECT_EQ(source->tilesY(c.level), c.rows);
    MemoryBlock<char> block = sentinelBlock(*source);
    source->readTile(block, c.columns - 1, c.rows - 1, c.level, 0);
    int inside = 0;
    int outsideKept = 0;
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 512; ++x) {
        const bool within = x < c.edgeWidth && y < c.edgeHeight;
        if (within)
          inside += pixelAt(block, 512, x, y, 0) == half(static_cast<float>(c.level)) &&
                    pixelAt(block, 512, x, y, 1) == half(static_cast<float>(c.rows - 1)) &&
                    pixelAt(block, 512, x, y, 2) == half(static_cast<float>(c.columns - 1));
        else
          outsideKept += std::count(block.data() + (y * 512 + x) * 6,
                                    block.data() + (y * 512 + x) * 6 + 6, sentinel) == 6;
      }
    EXPECT_EQ(inside, c.edgeWidth * c.edgeHeight);
    EXPECT_EQ(outsideKept, 512 * 512 - c.edgeWidth * c.edgeHeight);
    EXPECT_THROW(source->readTile(block, c.columns, 0, c.level, 0), EIosFailure);
  }
}

TEST(OpenEXRRoundTripSizes, ClosingWritesTheLevelsBelowOneTileBlack) {
  for (const char* geometry : {"FLAT", "CUBE"}) {
    SCOPED_TRACE(geometry);
    TempFolder folder;
    const std::string path = folder.file("image.exr");
    writePatternImage(sinkParameters(path, geometry, 256, 256, 64, "ZIP", "DOWN"));

    Imf::TiledInputFile file(path.c_str());
    EXPECT_TRUE(file.isComplete());
    // Levels 0 to 2 are ours; OpenEXR's levels 3 and up are smaller than a tile.
    ASSERT_EQ(file.numLevels(), std::string(geometry) == "CUBE" ? 11 : 9);
    std::vector<half> pixels(64 * 64 * 3, half(7.0f));
    Imf::FrameBuffer frameBuffer;
    const char* names[] = {"R", "G", "B"};
    for (int channel = 0; channel < 3; ++channel)
      frameBuffer.insert(names[channel],
                         Imf::Slice(Imf::HALF, reinterpret_cast<char*>(&pixels[channel]), 6, 6 * 64,
                                    1, 1, 0.0, true, true));
    file.setFrameBuffer(frameBuffer);
    for (int level = 3; level < file.numLevels(); ++level)
      for (int dy = 0; dy < file.numYTiles(level); ++dy)
        for (int dx = 0; dx < file.numXTiles(level); ++dx) {
          std::fill(pixels.begin(), pixels.end(), half(7.0f));
          file.readTile(dx, dy, level);
          const Imath::Box2i window = file.dataWindowForTile(dx, dy, level);
          const int width = window.max.x - window.min.x + 1;
          const int height = window.max.y - window.min.y + 1;
          for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * 3; ++x)
              ASSERT_EQ(pixels[y * 64 * 3 + x], half(0.0f))
                  << "level " << level << " tile " << dx << ", " << dy;
        }
  }
}

// ---------------------------------------------------------------------------
// Image information

TEST(OpenEXRInfo, AttributesBecomeTheirTexts) {
  struct Case {
    std::function<void(Imf::Header&)> attributes;
    std::map<std::string, std::string> info;
  };
  const float infinity = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {[](Imf::Header&) {}, {}},
      {[](Imf::Header& h) { Imf::addExpTime(h, 0.008f); }, {{"exposure", "1/125 s"}}},
      {[](Imf::Header& h) { Imf::addExpTime(h, 2.0f); }, {{"exposure", "1/0 s"}}},
      {[](Imf::Header& h) { Imf::addExpTime(h, 1.0f / 3.0f); }, {{"exposure", "1/3 s"}}},
      {[](Imf::Header& h) { Imf::addExpTime(h, 0.3f); }, {{"exposure", "1/3 s"}}},
      {[](Imf::Header& h) { Imf::addExpTime(h, 1.0f / 8000.0f); }, {{"exposure", "1/8000 s"}}},
      {[](Imf::Header& h) { Imf::addExpTime(h, 0.0f); }, {{"exposure", "1/inf s"}}},
      {[=](Imf::Header& h) { Imf::addFocus(h, infinity); }, {{"focus", "inf"}}},
      {[](Imf::Header& h) { Imf::addFocus(h, 12.5f); }, {{"focus", "12.5 m"}}},
      {[](Imf::Header& h) { Imf::addFocus(h, 3.0f); }, {{"focus", "3.0 m"}}},
      {[](Imf::Header& h) { Imf::addFocus(h, 0.25f); }, {{"focus", "0.2 m"}}},
      {[](Imf::Header& h) {
         Imf::addLatitude(h, 47.5f);
         Imf::addLongitude(h, -8.25f);
         Imf::addAltitude(h, 432.125f);
         Imf::addAperture(h, 5.6f);
       },
       {{"latitude", "47.5 deg"},
        {"longitude", "-8.25 deg"},
        {"altitude", "432.125 m"},
        {"aperture", "5.5999999"}}},
      {[](Imf::Header& h) {
         Imf::addCapDate(h, "2026:05:06 07:08:09");
         h.insert("kalvorant_CameraSerialNumber", Imf::StringAttribute("SN 0042"));
         h.insert("kalvorant_Host", Imf::StringAttribute("stitcher-3"));
         h.insert("kalvorant_DynamicRange", Imf::StringAttribute("14 EV"));
         h.insert("comments", Imf::StringAttribute("not shown"));
       },
       {{"time stamp", "2026:05:06 07:08:09"},
        {"camera", "SN 0042"},
        {"computer", "stitcher-3"},
        {"dynamic range", "14 EV"}}},
  };
  TempFolder folder;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    const std::string path = folder.file("info" + std::to_string(index++) + ".exr");
    RawTiledFile shape;
    shape.attributes = c.attributes;
    writeRawTiledFile(path, shape);
    EXPECT_EQ(openSource(path)->info, c.info);
  }
}

TEST(OpenEXRInfo, AttributeOfAnotherTypeFailsWithTheLibrarysMessage) {
  TempFolder folder;
  const std::string path = folder.file("typed.exr");
  RawTiledFile shape;
  shape.attributes = [](Imf::Header& h) { h.insert("kalvorant_Host", Imf::FloatAttribute(1.0f)); };
  writeRawTiledFile(path, shape);
  const std::string message = openFailure(path);
  const std::string head = "Error opening image '" + path + "' for reading: ";
  EXPECT_EQ(message.compare(0, head.size(), head), 0) << message;
  EXPECT_NE(message.find("attribute type"), std::string::npos) << message;
}

TEST(OpenEXRInfo, TextsRoundTripThroughTheSink) {
  const std::map<std::string, std::string> cases[] = {
      {{"camera", "SN 0042"},
       {"computer", "stitcher-3"},
       {"time stamp", "2026:05:06 07:08:09"},
       {"latitude", "47.5 deg"},
       {"longitude", "-8.25 deg"},
       {"altitude", "432.125 m"},
       {"exposure", "1/125 s"},
       {"dynamic range", "14 EV"},
       {"focus", "inf"},
       {"aperture", "8"}},
      {{"exposure", "1/4000 s"}, {"focus", "2.5 m"}},
      {{"exposure", "1/0 s"}},
      {},
  };
  int index = 0;
  for (const auto& info : cases) {
    SCOPED_TRACE(index++);
    TempFolder folder;
    ImageTileContainerParameters parameters =
        sinkParameters(folder.file("info.exr"), "FLAT", 64, 64, 64, "ZIP");
    parameters.info = info;
    parameters.info["remark"] = "not a header attribute";
    writePatternImage(parameters);
    EXPECT_EQ(openSource(parameters.url)->info, info);
  }
}

// ---------------------------------------------------------------------------
// Bad parameters and bad files

TEST(OpenEXRSinkErrors, ParametersOutsideTheFormatAreRejected) {
  TempFolder folder;
  const std::string path = folder.file("out.exr");
  struct Case {
    ImageTileContainerParameters parameters;
    std::string tail; // after "Error opening image '<path>' for writing: "
  };
  ImageTileContainerParameters eightBit = sinkParameters(path, "FLAT", 256, 256, 64, "ZIP");
  eightBit.pixelFormat = PixelFormat("R=8u G=8u B=8u");
  ImageTileContainerParameters badExposure = sinkParameters(path, "FLAT", 256, 256, 64, "ZIP");
  badExposure.info["exposure"] = "1/fast";
  const Case cases[] = {
      {sinkParameters(path, "FLAT", 256, 256, 64, "LZW"),
       "Invalid parameter: Unknown OpenEXR compression method \"LZW\"."},
      {sinkParameters(path, "FLAT", 256, 256, 64, "ZIPS"),
       "Invalid parameter: Unknown OpenEXR compression method \"ZIPS\"."},
      {sinkParameters(path, "FLAT", 256, 256, 64, ""),
       "Invalid parameter: Unknown OpenEXR compression method \"\"."},
      {eightBit, "Invalid parameter: OpenEXR files hold pixel format 'R=16f G=16f B=16f', not "
                 "'R=8u G=8u B=8u'."},
      {sinkParameters(path, "CUBE", 512, 256, 64, "ZIP"),
       "Invalid parameter: a cube needs square faces whose side is a power of two and at least "
       "one tile, not 512 x 256 with tiles of 64."},
      {sinkParameters(path, "CUBE", 32, 32, 64, "ZIP"),
       "Invalid parameter: a cube needs square faces whose side is a power of two and at least "
       "one tile, not 32 x 32 with tiles of 64."},
      {sinkParameters(path, "FLAT", 5000, 2500, 512, "ZIP", "DOWN"),
       "Io stream failure: invalid image parameters: rounding mode 'DOWN' needs sizes that are "
       "powers of two, not 5000 x 2500."},
      {sinkParameters(path, "FLAT", 0, 256, 64, "ZIP"),
       "Io stream failure: invalid image parameters: image size 0 x 256 is not between 1 and "
       "16777216."},
      {badExposure, "string conversion of 'fast' to type 'float' failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(sinkFailure(c.parameters),
              "Error opening image '" + path + "' for writing: " + c.tail);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(OpenEXRSinkErrors, UnsetPixelFormatBecomesHalfRGB) {
  TempFolder folder;
  ImageTileContainerParameters parameters =
      sinkParameters(folder.file("out.exr"), "FLAT", 64, 64, 64, "zip");
  parameters.pixelFormat = PixelFormat();
  SinkPtr sink(openImageSinkForWriting(parameters));
  EXPECT_EQ(sink->pixelFormat.toString(), "R=16f G=16f B=16f");
  EXPECT_EQ(sink->compression, "ZIP");
  EXPECT_EQ(sink->bytesPerTile(), 64 * 64 * 6);
}

TEST(OpenEXRSinkErrors, TilesOutsideThePyramidAreRefused) {
  TempFolder folder;
  SinkPtr sink(
      openImageSinkForWriting(sinkParameters(folder.file("out.exr"), "CUBE", 128, 128, 64, "ZIP")));
  MemoryBlock<char> block(sink->bytesPerTile());
  const int addresses[][4] = {{0, 0, 2, 0}, {2, 0, 1, 0},  {0, 2, 1, 0},
                              {0, 0, 0, 6}, {-1, 0, 0, 0}, {0, 0, -1, 0}};
  for (const auto& a : addresses)
    EXPECT_THROW(sink->writeTile(block, a[0], a[1], a[2], a[3]), EIosFailure)
        << a[0] << ", " << a[1] << ", " << a[2] << ", " << a[3];
}

TEST(OpenEXRBadFiles, ZipsCompressionIsNotInTheTable) {
  TempFolder folder;
  const std::string path = folder.file("zips.exr");
  RawTiledFile shape;
  shape.compression = Imf::ZIPS_COMPRESSION;
  writeRawTiledFile(path, shape);
  EXPECT_EQ(openFailure(path), "Error opening image '" + path +
                                   "' for reading: Invalid parameter: Unknown OpenEXR "
                                   "compression method \"2\".");
}

TEST(OpenEXRBadFiles, MissingFileReportsTheLibrarysMessage) {
  TempFolder folder;
  const std::string path = folder.file("missing.exr");
  const std::string message = openFailure(path);
  EXPECT_NE(message.find("Error opening image '" + path + "' for reading: "), std::string::npos);
  EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
}

// Opens `path` and reads every tile of every level. Every failure must be an
// exception; a source that opened must stay usable after one.
struct ReadOutcome {
  bool opened = false;
  int failedTiles = 0;
  bool intact() const { return opened && failedTiles == 0; }
};

ReadOutcome readEverything(const std::string& path) {
  ReadOutcome outcome;
  SourcePtr source;
  try {
    source = openSource(path);
  } catch (const EIosFailure& e) {
    const std::string head = "Error opening image '" + path + "' for reading: ";
    EXPECT_EQ(std::string(e.what()).compare(0, head.size(), head), 0) << e.what();
    return outcome;
  }
  outcome.opened = true;
  MemoryBlock<char> block(source->bytesPerTile());
  for (int level = 0; level <= source->maxLevel(); ++level)
    forEachTile(*source, level, [&](int column, int row, int face) {
      try {
        source->readTile(block, column, row, level, face);
      } catch (const std::exception&) {
        ++outcome.failedTiles;
      }
    });
  return outcome;
}

std::vector<char> fileBytes(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(stream)),
                           std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const char* data, std::size_t size) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(data, static_cast<std::streamsize>(size));
}

// A small cube written by our sink, and the same bytes damaged in several ways.
class OpenEXRDamagedFiles : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    ImageTileContainerParameters parameters =
        sinkParameters(folder.file("good.exr"), "CUBE", 64, 64, 32, GetParam());
    parameters.info = {{"time stamp", "2026:01:02 03:04:05"}, {"focus", "2.5 m"}};
    writePatternImage(parameters);
    good = fileBytes(folder.file("good.exr"));
    ASSERT_GT(good.size(), 4 * headerAndOffsets);
    ASSERT_TRUE(readEverything(folder.file("good.exr")).intact());
  }

  // Flips the bytes at `positions` one at a time and reads everything each time.
  void flipEach(const std::vector<std::size_t>& positions) {
    const std::string path = folder.file("flipped.exr");
    std::vector<char> bytes = good;
    for (std::size_t at : positions) {
      SCOPED_TRACE(at);
      bytes[at] = static_cast<char>(~bytes[at]);
      writeBytes(path, bytes.data(), bytes.size());
      const ReadOutcome outcome = readEverything(path);
      // Many flips only change pixel values, names or bytes the reader skips; a
      // broken magic number or version must not pass.
      if (at < 8) {
        EXPECT_FALSE(outcome.opened);
      }
      bytes[at] = good[at];
    }
  }

  // The header (about 350 bytes) and the tile offset tables lie within this.
  static constexpr std::size_t headerAndOffsets = 800;

  TempFolder folder;
  std::vector<char> good;
};

TEST_P(OpenEXRDamagedFiles, TruncatedFilesFailCleanly) {
  const std::string path = folder.file("cut.exr");
  std::vector<std::size_t> lengths = {0, 1, 4, 8, 20, 100, 300};
  for (std::size_t sixteenths = 1; sixteenths < 16; ++sixteenths)
    lengths.push_back(good.size() * sixteenths / 16);
  lengths.push_back(good.size() - 1);
  for (std::size_t length : lengths) {
    SCOPED_TRACE(length);
    writeBytes(path, good.data(), length);
    const ReadOutcome outcome = readEverything(path);
    if (length <= 300) {
      EXPECT_FALSE(outcome.opened);
    }
    // The full-resolution level comes first in the file and holds most of the
    // bytes; the tail holds the levels below one tile, which are never read.
    if (length < good.size() * 5 / 8) {
      EXPECT_FALSE(outcome.intact());
    }
  }
}

TEST_P(OpenEXRDamagedFiles, FlippedTileBytesFailCleanly) {
  std::vector<std::size_t> positions;
  const std::size_t step = (good.size() - headerAndOffsets) / 150;
  for (std::size_t at = headerAndOffsets; at < good.size(); at += step)
    positions.push_back(at);
  flipEach(positions);
}

INSTANTIATE_TEST_SUITE_P(Compressions, OpenEXRDamagedFiles,
                         ::testing::Values("NONE", "ZIP", "PIZ"));

// The header does not depend on the compression: every byte of it once.
class OpenEXRDamagedHeader : public OpenEXRDamagedFiles {};

TEST_P(OpenEXRDamagedHeader, FlippedHeaderBytesFailCleanly) {
  std::vector<std::size_t> positions;
  for (std::size_t at = 0; at < headerAndOffsets; ++at)
    positions.push_back(at);
  flipEach(positions);
}

INSTANTIATE_TEST_SUITE_P(Zip, OpenEXRDamagedHeader, ::testing::Values("ZIP"));

} // namespace
