// The tile-folder sink, read back through the viewer's own readers: the folder
// must be the same image as a tiled file written from the same tiles, on the
// disk and over HTTP, and what it cannot hold is refused before anything exists.

#include "libimageio/ImageContainerRegistry.h"
#include "libimageio/ImagePyramidWriter.h"
#include "libimageio/OpenEXROutputImageDirectory.h"
#include "tests/support/HttpServers.h"
#include "tests/support/MessageOf.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::TempFolder;

using SinkPtr = std::unique_ptr<IImageTileSink>;
using SourcePtr = std::unique_ptr<IImageTileSource>;

// Faces of 512 pixels in tiles of 64: levels 0 to 3, each face and each tile
// telling itself apart from the others (a tile put in another's place shows).
constexpr int faceSide = 512;
// 512 / 64 gives 8 tiles along a face's side at level 3, then 4, 2 and 1 down to level 0. The tile
// addresses and the tile count in the tests below rest on this ratio.
constexpr int tileSide = 64;

// The URL alone decides what is written: a name ending in "/" gives a tile folder, cube.exr a
// single file. All else stays equal, so that the two can be compared tile by tile.
ImageTileContainerParameters cubeParameters(const std::string& url) {
  ImageTileContainerParameters p =
      halfRGBParameters(url, ImageGeometry::cube, faceSide, faceSide, tileSide, "ZIP");
  p.increasingY = false;
  p.info = {{"camera", "SN 7"}, {"latitude", "47.25 deg"}, {"exposure", "1/125 s"}};
  return p;
}

// Only whole faces of 512 pixels are handed over; the writer makes the coarser levels from them.
// The sink is finished here, after the sixth face.
void writeCube(IImageTileSink& sink) {
  ImagePyramidWriter writer(sink);
  for (int face = 0; face < 6; ++face) {
    RgbImage image(faceSide, faceSide);
    // Red runs from 0 to just under 1 and green to just under 2, so swapped axes show. In blue the
    // x pattern adds at most 6/64, less than the 1/8 between faces, so no two faces share a blue
    // value. Each value fits a 16-bit float exactly.
    for (int y = 0; y < faceSide; ++y)
      for (int x = 0; x < faceSide; ++x)
        image.at(x, y) = RgbPixel{x / 512.0f, y / 256.0f, face / 8.0f + (x % 7) / 64.0f};
    writer.writeFace(image, face);
  }
  sink.finish();
}

// The ASSERTs guard what the buffers and loops below rely on. A failed one leaves only this
// function, and the calling test goes on.
void expectSameImage(IImageTileSource& expected, IImageTileSource& actual) {
  ASSERT_EQ(actual.geometry, expected.geometry);
  ASSERT_EQ(actual.maxLevel(), expected.maxLevel());
  ASSERT_EQ(actual.tileSize(), expected.tileSize());
  ASSERT_EQ(actual.width, expected.width);
  EXPECT_EQ(actual.roundingMode, expected.roundingMode);
  EXPECT_EQ(actual.pixelFormat, expected.pixelFormat);
  EXPECT_EQ(actual.info, expected.info);
  MemoryBlock<char> want(expected.bytesPerTile());
  MemoryBlock<char> got(actual.bytesPerTile());
  // Counts every differing tile, while only the first five are named: if all 510 differed, the log
  // would hold five names and this total.
  int differing = 0;
  for (int level = 0; level <= expected.maxLevel(); ++level)
    for (int face = 0; face < 6; ++face)
      for (int row = 0; row < expected.tilesY(level); ++row)
        for (int column = 0; column < expected.tilesX(level); ++column) {
          expected.readTile(want, column, row, level, face);
          // Without this fill, a read that left the buffer untouched could pass on bytes kept from
          // an earlier tile.
          std::memset(got.data(), 0x55, got.size());
          actual.readTile(got, column, row, level, face);
          if (std::memcmp(want.data(), got.data(), want.size()) != 0 && ++differing <= 5)
            ADD_FAILURE() << "tile "
                          << OpenEXROutputImageDirectory::tileFileName(level, face, row, column);
        }
  EXPECT_EQ(differing, 0);
}

TEST(OpenEXROutputImageDirectory, IsTheSameImageAsTheFileOnTheDiskAndOverHttp) {
  TempFolder root;
  {
    // The block ends the sink's life before the image is opened for reading.
    SinkPtr file(openImageSinkForWriting(cubeParameters(root.file("cube.exr"))));
    writeCube(*file);
  }
  {
    // The folder does not exist yet; the sink creates it.
    SinkPtr folder(openImageSinkForWriting(cubeParameters(root.file("tiles") + "/")));
    writeCube(*folder);
  }
  // Every tile of levels 0 to 3 and nothing else.
  EXPECT_EQ(testsupport::folderEntries(root.file("tiles")).size(), 6u * (1 + 4 + 16 + 64));
  // The name is made of level, face, row and column, so this is the last tile of the last face at
  // the finest level.
  struct stat status {};
  EXPECT_EQ(::stat(root.file("tiles/3_5_07_07.exr").c_str(), &status), 0);

  SourcePtr file(openImageSourceForReading(root.file("cube.exr")));
  // Checked by itself because two images that had both lost their texts would still compare equal.
  EXPECT_EQ(file->info.at("camera"), "SN 7");
  {
    SCOPED_TRACE("local folder");
    SourcePtr folder(openImageSourceForReading(root.file("tiles") + "/"));
    expectSameImage(*file, *folder);
  }
  {
    SCOPED_TRACE("folder served by nginx");
    // Declared before the source that reads from it, so the server is still running when the
    // source is destroyed.
    testsupport::NginxServer server(root.path());
    SourcePtr folder(openImageSourceForReading(server.url("/tiles/")));
    expectSameImage(*file, *folder);
  }
}

TEST(OpenEXROutputImageDirectory, AnEmptyFolderIsTakenAndATileOutsideTheImageRefused) {
  TempFolder root;
  ASSERT_EQ(::mkdir(root.file("empty").c_str(), 0755), 0);
  SinkPtr sink(openImageSinkForWriting(cubeParameters(root.file("empty") + "/")));
  MemoryBlock<char> tile(sink->bytesPerTile());
  std::memset(tile.data(), 0, tile.size());
  // The arguments go column, row, level, face, unlike the order in the file name. This tile is the
  // largest valid address.
  sink->writeTile(tile, 7, 7, 3, 5);
  // Level 3 has columns 0 to 7, so 8 is the first one outside; below, level 4 is the first level
  // too many.
  EXPECT_NE(messageOf([&] { sink->writeTile(tile, 8, 0, 3, 0); }).find("lies outside the image"),
            std::string::npos);
  EXPECT_NE(messageOf([&] { sink->writeTile(tile, 0, 0, 4, 0); }).find("lies outside the image"),
            std::string::npos);
  // A tile that exists already is never written over: a second image's tiles
  // cannot creep in.
  EXPECT_NE(messageOf([&] {
              sink->writeTile(tile, 7, 7, 3, 5);
            }).find("Error writing file '" + root.file("empty/3_5_07_07.exr") + "'"),
            std::string::npos);
  // A folder gone from under the sink gives the tile's name, not a crash.
  testsupport::removeTree(root.file("empty"));
  EXPECT_NE(messageOf([&] {
              sink->writeTile(tile, 0, 0, 0, 0);
            }).find("Error writing file '" + root.file("empty/0_0_00_00.exr") + "': No such file"),
            std::string::npos);
}

TEST(OpenEXROutputImageDirectory, WhatAFolderCannotHoldIsRefusedBeforeAnythingIsMade) {
  TempFolder root;
  ASSERT_EQ(::mkdir(root.file("full").c_str(), 0755), 0);
  root.write("full/someone's.txt", "");
  const std::string tiles = root.file("tiles") + "/";
  // Starts each time from parameters that would be accepted and changes them for one case, so a
  // refusal has a single cause.
  const auto with = [&](auto change) {
    ImageTileContainerParameters p = cubeParameters(tiles);
    change(p);
    return p;
  };
  const struct {
    const char* what;
    ImageTileContainerParameters parameters;
    std::string says;
  } cases[] = {
      {"flat", with([](auto& p) { p.geometry = ImageGeometry::flat; }),
       "a tile folder holds a cube, not a flat image"},
      {"two levels", with([](auto& p) { p.width = p.height = 2 * tileSide; }),
       "the tile size times 4, 8, 16 or a higher power of two, not 128 x 128 with tiles of 64"},
      {"not square", with([](auto& p) { p.height = faceSide / 2; }), "not 512 x 256"},
      {"JPEG", with([](auto& p) { p.compression = "JPEG"; }),
       "Unknown OpenEXR compression method \"JPEG\""},
      {"8-bit", with([](auto& p) { p.pixelFormat = PixelFormat("R=8u G=8u B=8u"); }),
       "OpenEXR files hold pixel format 'R=16f G=16f B=16f', not 'R=8u G=8u B=8u'"},
      {"web server", with([](auto& p) { p.url = "http://127.0.0.1:9/tiles/"; }),
       "folders on a web server are only read"},
      {"no parent", with([&](auto& p) { p.url = root.file("missing/tiles/"); }),
       "Error creating folder '" + root.file("missing/tiles/") + "': No such file or directory"},
      {"files in it", with([&](auto& p) { p.url = root.file("full/"); }),
       "The folder '" + root.file("full/") + "' already holds files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The SinkPtr frees the sink should the opening succeed after all; the message check then
    // fails.
    const std::string message = messageOf([&] { SinkPtr(openImageSinkForWriting(c.parameters)); });
    EXPECT_NE(message.find("Error opening image '" + c.parameters.url + "' for writing: "),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    std::vector<std::string> entries = testsupport::folderEntries(root.path());
    std::sort(entries.begin(), entries.end());
    // Checked after each case, so that a folder left behind is blamed on the case that made it.
    EXPECT_EQ(entries, std::vector<std::string>{"full"});
    EXPECT_EQ(testsupport::folderEntries(root.file("full")),
              std::vector<std::string>{"someone's.txt"});
  }
}

} // namespace
