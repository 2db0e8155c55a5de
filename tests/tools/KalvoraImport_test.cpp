// kalvora-import run as users run it: a separate process on files written here
// through OpenImageIO, its output read back through the viewer's own readers.

#include "libimageio/CubeFaces.h"
#include "libimageio/ImageContainerRegistry.h"
#include "tests/support/HttpServers.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/TempFolder.h"

#include <Imath/half.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::TempFolder;
constexpr double pi = 3.141592653589793;

// ---------------------------------------------------------------- running the tool

using ToolRun = testsupport::ProgramRun;

// The tool with `arguments`; `limitFileSize` > 0 sets RLIMIT_FSIZE in the child.
std::unique_ptr<testsupport::RunningProgram> start(const std::vector<std::string>& arguments,
                                                   long limitFileSize = 0) {
  std::vector<std::string> all{KALVORA_IMPORT_TOOL};
  all.insert(all.end(), arguments.begin(), arguments.end());
  testsupport::ProgramSettings settings;
  settings.fileSizeLimit = limitFileSize;
  return std::make_unique<testsupport::RunningProgram>(all, settings);
}

// Waits up to two minutes, then kills the child: a hung tool fails the test.
ToolRun finish(testsupport::RunningProgram& tool) {
  const ToolRun run = tool.finish(std::chrono::minutes(2));
  EXPECT_FALSE(run.timedOut) << "kalvora-import did not end within two minutes";
  return run;
}

ToolRun runTool(const std::vector<std::string>& arguments, long limitFileSize = 0) {
  return finish(*start(arguments, limitFileSize));
}

// ---------------------------------------------------------------- pictures

struct Rgb {
  float r, g, b;
};
using Picture = std::vector<Rgb>; // row by row from the top

void writePicture(const std::string& path, int width, int height,
                  const std::function<Rgb(int, int)>& pixel, OIIO::TypeDesc type,
                  bool tiled = false) {
  std::vector<float> samples;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb p = pixel(x, y);
      samples.insert(samples.end(), {p.r, p.g, p.b});
    }
  auto output = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(output) << OIIO::geterror();
  OIIO::ImageSpec spec(width, height, 3, type);
  if (tiled) {
    spec.tile_width = spec.tile_height = 32;
  }
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".jpg") == 0)
    spec.attribute("CompressionQuality", 98);
  ASSERT_TRUE(output->open(path, spec)) << output->geterror();
  ASSERT_TRUE(output->write_image(OIIO::TypeDesc::FLOAT, samples.data())) << output->geterror();
  ASSERT_TRUE(output->close());
}

// An image read back: levels[level][face], level 0 the coarsest.
struct Pyramid {
  int maxLevel = 0;
  std::vector<std::vector<Picture>> levels;
  std::vector<int> sides; // width of each level
  std::vector<int> heights;
  Rgb at(int level, int face, int x, int y) const {
    return levels[level][face][static_cast<std::size_t>(y) * sides[level] + x];
  }
};

Pyramid readPyramid(const std::string& url) {
  std::unique_ptr<IImageTileSource> source(openImageSourceForReading(url));
  Pyramid pyramid;
  pyramid.maxLevel = source->maxLevel();
  const int tile = source->tileSize();
  for (int level = 0; level <= source->maxLevel(); ++level) {
    const int w = source->levelWidth(level), h = source->levelHeight(level);
    pyramid.sides.push_back(w);
    pyramid.heights.push_back(h);
    pyramid.levels.emplace_back();
    for (int face = 0; face < source->faces(); ++face) {
      Picture picture(static_cast<std::size_t>(w) * h);
      MemoryBlock<char> block(source->bytesPerTile());
      for (int row = 0; row < source->tilesY(level); ++row)
        for (int column = 0; column < source->tilesX(level); ++column) {
          source->readTile(block, column, row, level, face);
          const auto* samples = reinterpret_cast<const half*>(block.data());
          for (int y = 0; y < tile && row * tile + y < h; ++y)
            for (int x = 0; x < tile && column * tile + x < w; ++x) {
              const half* p = samples + 3 * (static_cast<std::size_t>(y) * tile + x);
              picture[static_cast<std::size_t>(row * tile + y) * w + column * tile + x] =
                  Rgb{p[0], p[1], p[2]};
            }
        }
      pyramid.levels.back().push_back(std::move(picture));
    }
  }
  return pyramid;
}

float difference(const Rgb& a, const Rgb& b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// ---------------------------------------------------------------- the generator

// A latitude-longitude picture in OpenEXR's convention, written without the
// importer's code: column i looks at longitude pi - 2 pi i / (W - 1) about OpenEXR's
// y axis (0 along its +z, which is the viewer's -z), row j at latitude
// pi/2 - pi j / (H - 1). Returns the viewer's direction (x, y, z) of a pixel.
void latLongDirection(int i, int j, int width, int height, double d[3]) {
  const double longitude = (0.5 - static_cast<double>(i) / (width - 1)) * 2 * pi;
  const double latitude = (0.5 - static_cast<double>(j) / (height - 1)) * pi;
  d[0] = std::sin(longitude) * std::cos(latitude);
  d[1] = std::sin(latitude);
  d[2] = -std::cos(longitude) * std::cos(latitude);
}

// A colour that tells every direction apart: each channel follows one axis.
Rgb colourOfDirection(const double d[3]) {
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return Rgb{static_cast<float>(0.5 + 0.4 * d[0] / length),
             static_cast<float>(0.5 + 0.4 * d[1] / length),
             static_cast<float>(0.5 + 0.4 * d[2] / length)};
}

// The viewer's direction at pan angle `phi` (0 along +z, a quarter turn along +x)
// and polar angle `theta` (0 up, a quarter turn on the horizon).
void panDirection(double phi, double theta, double d[3]) {
  d[0] = std::sin(theta) * std::sin(phi);
  d[1] = std::cos(theta);
  d[2] = std::sin(theta) * std::cos(phi);
}

// A latitude-longitude picture `width` wide whose pixels show `look` of their direction.
void writePanorama(const std::string& path, int width,
                   const std::function<Rgb(const double[3])>& look) {
  writePicture(
      path, width, width / 2,
      [&](int i, int j) {
        double d[3];
        latLongDirection(i, j, width, width / 2, d);
        return look(d);
      },
      OIIO::TypeDesc::FLOAT);
}

void writeDirectionPanorama(const std::string& path, int width) {
  writePanorama(path, width, colourOfDirection);
}

// The direction function at the centre of a pixel of `face` at a level `side` wide.
Rgb expectedOnFace(int face, int side, int x, int y) {
  double d[3];
  cubeFaceDirection(face, (x + 0.5) / side, (y + 0.5) / side, d);
  return colourOfDirection(d);
}

std::string folderListing(const std::string& folder) {
  std::string listing;
  std::vector<std::string> names = testsupport::folderEntries(folder);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    listing += name + " ";
  return listing;
}

// The largest difference over one face of one level between `pyramid` and
// `expected(x, y)`.
template <typename Expected>
float worstDifference(const Pyramid& pyramid, int level, int face, Expected expected) {
  float worst = 0;
  const int side = pyramid.sides[level];
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      worst = std::max(worst, difference(pyramid.at(level, face, x, y), expected(x, y)));
  return worst;
}

// ---------------------------------------------------------------- cubes

// Imports a striped panorama turned by `yaw` degrees and compares every face's
// rim pixels with the neighbouring face's pixels across the edge.
void expectFacesAgreeAtTheirEdges(const std::string& yaw) {
  TempFolder folder;
  const int width = 1024;
  writePanorama(folder.file("stripes.exr"), width, [](const double d[3]) {
    const float v = static_cast<float>(0.5 + 0.4 * std::sin(9 * d[0] + 7 * d[1] + 5 * d[2]));
    return Rgb{v, v, v};
  });
  const ToolRun run = runTool(
      {"--tile-size", "64", "--yaw", yaw, folder.file("stripes.exr"), folder.file("cube.exr")});
  ASSERT_EQ(run.status, 0) << run.err;
  const Pyramid cube = readPyramid(folder.file("cube.exr"));
  const int level = cube.maxLevel, side = cube.sides[level];
  // Along every face's rim, the pixel of the other face whose direction is nearest.
  int edges = 0;
  for (int face = 0; face < cubeFaceCount; ++face)
    for (int k = 0; k < side; ++k) {
      // Each side of the rim: its pixel, and the step that leaves the face there.
      const int rim[4][4] = {
          {k, 0, 0, -1}, {k, side - 1, 0, 1}, {0, k, -1, 0}, {side - 1, k, 1, 0}};
      for (const auto& p : rim) {
        double d[3];
        // Just outside this face, where the neighbour's edge pixel looks.
        const double u = (p[0] + 0.5 + p[2]) / side;
        const double v = (p[1] + 0.5 + p[3]) / side;
        cubeFaceDirection(face, u, v, d);
        // The face that direction lies on, and its pixel there.
        int best = -1;
        double bestDot = -1;
        for (int other = 0; other < cubeFaceCount; ++other) {
          const double* c = cubeFace(other).centre;
          const double dot = d[0] * c[0] + d[1] * c[1] + d[2] * c[2];
          if (dot > bestDot)
            bestDot = dot, best = other;
        }
        if (best == face)
          continue;
        const CubeFace& f = cubeFace(best);
        double onFace[3];
        for (int a = 0; a < 3; ++a)
          onFace[a] = d[a] / bestDot - f.centre[a];
        const double uu =
            0.5 + 0.5 * (onFace[0] * f.halfU[0] + onFace[1] * f.halfU[1] + onFace[2] * f.halfU[2]);
        const double vv =
            0.5 + 0.5 * (onFace[0] * f.halfV[0] + onFace[1] * f.halfV[1] + onFace[2] * f.halfV[2]);
        const int x = std::min(side - 1, std::max(0, static_cast<int>(uu * side)));
        const int y = std::min(side - 1, std::max(0, static_cast<int>(vv * side)));
        const Rgb mine = cube.at(level, face, p[0], p[1]);
        const Rgb theirs = cube.at(level, best, x, y);
        // One pixel apart on a pattern that changes by at most ~0.06 a pixel here.
        EXPECT_LT(difference(mine, theirs), 0.08)
            << "face " << face << " (" << p[0] << ", " << p[1] << ") against face " << best << " ("
            << x << ", " << y << ")";
        ++edges;
      }
    }
  EXPECT_EQ(edges, 6 * 4 * side);
}

TEST(KalvoraImport, PanoramaBecomesACubeLookingTheRightWayAtEveryLevel) {
  TempFolder folder;
  writeDirectionPanorama(folder.file("pano.exr"), 512);
  const ToolRun run =
      runTool({"--tile-size", "32", folder.file("pano.exr"), folder.file("cube.exr")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("cube, faces 128 x 128, 3 levels, 126 tiles"), std::string::npos)
      << run.out;

  const Pyramid cube = readPyramid(folder.file("cube.exr"));
  ASSERT_EQ(cube.maxLevel, 2);
  for (int level = 0; level <= cube.maxLevel; ++level)
    for (int face = 0; face < cubeFaceCount; ++face) {
      const int side = cube.sides[level];
      EXPECT_LT(worstDifference(cube, level, face,
                                [&](int x, int y) { return expectedOnFace(face, side, x, y); }),
                0.01)
          << "level " << level << ", face " << face;
    }
}

TEST(KalvoraImport, NeighbouringFacesAgreeAtTheirSharedEdges) {
  // Fine stripes make a seam show: each edge pixel must match its neighbour
  // across the edge as closely as two neighbours inside one face do. A turned
  // panorama brings the picture's own seam (its first and last columns) onto
  // faces it never crossed before.
  for (const char* yaw : {"0", "37.5"}) {
    SCOPED_TRACE(std::string("yaw ") + yaw);
    expectFacesAgreeAtTheirEdges(yaw);
  }
}

TEST(KalvoraImport, YawTurnsThePanoramaTheWayThePanAngleGrows) {
  // With --yaw X, what the cube showed at pan angle X is shown at the start view:
  // the pixel that looks at (phi, theta) in the viewer's terms shows the
  // panorama's direction (phi + X, theta). Turns past half a turn, against the
  // pan angle and off the faces' axes bring the picture's seam onto every face.
  TempFolder folder;
  writeDirectionPanorama(folder.file("pano.exr"), 512);
  for (const double yaw : {90.0, -45.0, 180.0, 200.5}) {
    const std::string text = std::to_string(yaw);
    SCOPED_TRACE("yaw " + text);
    const ToolRun run = runTool(
        {"--tile-size", "32", "--yaw", text, folder.file("pano.exr"), folder.file("cube.exr")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Pyramid cube = readPyramid(folder.file("cube.exr"));
    ASSERT_EQ(cube.maxLevel, 2);
    const double turn = yaw * pi / 180;
    auto expected = [&](int face, int side, int x, int y) {
      double d[3];
      cubeFaceDirection(face, (x + 0.5) / side, (y + 0.5) / side, d);
      double source[3];
      panDirection(std::atan2(d[0], d[2]) + turn, std::atan2(std::hypot(d[0], d[2]), d[1]), source);
      return colourOfDirection(source);
    };
    for (int level = 0; level <= cube.maxLevel; ++level)
      for (int face = 0; face < cubeFaceCount; ++face) {
        const int side = cube.sides[level];
        EXPECT_LT(worstDifference(cube, level, face,
                                  [&](int x, int y) { return expected(face, side, x, y); }),
                  0.01)
            << "level " << level << ", face " << face;
      }
    // The start view looks at the middle of face 0: the horizon at pan angle X.
    double ahead[3];
    panDirection(turn, pi / 2, ahead);
    EXPECT_LT(difference(cube.at(2, 0, 63, 63), colourOfDirection(ahead)), 0.01);
  }
}

TEST(KalvoraImport, FinePatternsAverageOutTowardsThePolesInsteadOfAliasing) {
  // Columns alternately black and white crowd together towards the poles: there a
  // face pixel covers many of them and must show their mean, not one of them.
  TempFolder folder;
  const int width = 512;
  writePicture(
      folder.file("columns.exr"), width, width / 2,
      [](int i, int) {
        const float v = static_cast<float>(i % 2);
        return Rgb{v, v, v};
      },
      OIIO::TypeDesc::FLOAT);
  const ToolRun run =
      runTool({"--tile-size", "32", folder.file("columns.exr"), folder.file("cube.exr")});
  ASSERT_EQ(run.status, 0) << run.err;
  const Pyramid cube = readPyramid(folder.file("cube.exr"));
  for (int level = 0; level <= cube.maxLevel; ++level)
    for (int face : {4, 5}) {
      const int side = cube.sides[level];
      int checked = 0;
      float worst = 0;
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          double d[3];
          cubeFaceDirection(face, (x + 0.5) / side, (y + 0.5) / side, d);
          const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
          // The picture's first and last columns meet ahead, both black: leave out
          // the directions whose filters reach across that seam.
          if (std::abs(d[1]) / length < std::sin(60 * pi / 180) ||
              (std::atan2(std::abs(d[0]), d[2]) < 20 * pi / 180 && std::abs(d[1]) / length < 0.98))
            continue;
          worst = std::max(worst, std::abs(cube.at(level, face, x, y).g - 0.5f));
          ++checked;
        }
      EXPECT_GT(checked, 0);
      // Picking single columns would give 0 or 1 here.
      EXPECT_LT(worst, 0.08) << "level " << level << ", face " << face;
    }
}

TEST(KalvoraImport, SixFacesInAreTheSixFacesOut) {
  TempFolder folder;
  std::vector<std::string> arguments{"--faces", "--tile-size", "16"};
  auto facePixel = [](int face) {
    return [face](int x, int y) { return Rgb{face / 8.0f, x / 64.0f, y / 64.0f}; };
  };
  for (int face = 0; face < cubeFaceCount; ++face) {
    const std::string name = folder.file("face" + std::to_string(face) + ".tif");
    writePicture(name, 64, 64, facePixel(face), OIIO::TypeDesc::FLOAT);
    arguments.push_back(name);
  }
  arguments.push_back(folder.file("cube.exr"));
  const ToolRun run = runTool(arguments);
  ASSERT_EQ(run.status, 0) << run.err;
  const Pyramid cube = readPyramid(folder.file("cube.exr"));
  ASSERT_EQ(cube.sides[cube.maxLevel], 64);
  for (int face = 0; face < cubeFaceCount; ++face) {
    EXPECT_LT(worstDifference(cube, cube.maxLevel, face, facePixel(face)), 1e-3) << "face " << face;
    // The level below: means of 2 x 2 blocks.
    const Rgb coarse = cube.at(cube.maxLevel - 1, face, 5, 7);
    EXPECT_NEAR(coarse.g, (10.5f) / 64, 1e-3);
    EXPECT_NEAR(coarse.b, (14.5f) / 64, 1e-3);
  }
}

// ---------------------------------------------------------------- flat pictures

double fromSRGB(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

TEST(KalvoraImport, FlatPictureInEveryInputFormat) {
  // 8-bit pictures store sRGB codes of the gradient; all others its linear values.
  const int width = 102, height = 62;
  auto code = [&](int x, int y) {
    return Rgb{static_cast<float>(x) / (width - 1), static_cast<float>(y) / (height - 1), 0.5f};
  };
  auto linear = [&](int x, int y) {
    const Rgb c = code(x, y);
    return Rgb{static_cast<float>(fromSRGB(c.r)), static_cast<float>(fromSRGB(c.g)),
               static_cast<float>(fromSRGB(c.b))};
  };
  const struct {
    const char* name;
    OIIO::TypeDesc type;
    bool tiled;
    bool eightBit;
    float tolerance;
  } cases[] = {
      {"scanlines.exr", OIIO::TypeDesc::FLOAT, false, false, 2e-3f},
      {"tiled-half.exr", OIIO::TypeDesc::HALF, true, false, 2e-3f},
      {"radiance.hdr", OIIO::TypeDesc::FLOAT, false, false, 1e-2f},
      {"sixteen.tif", OIIO::TypeDesc::UINT16, false, false, 2e-3f},
      {"float.tif", OIIO::TypeDesc::FLOAT, false, false, 2e-3f},
      {"photo.png", OIIO::TypeDesc::UINT8, false, true, 5e-3f},
      {"photo.jpg", OIIO::TypeDesc::UINT8, false, true, 5e-2f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string input = folder.file(c.name);
    writePicture(
        input, width, height, [&](int x, int y) { return c.eightBit ? code(x, y) : linear(x, y); },
        c.type, c.tiled);
    const ToolRun run = runTool({"--flat", "--tile-size", "32", input, folder.file("flat.exr")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Pyramid flat = readPyramid(folder.file("flat.exr"));
    ASSERT_EQ(flat.maxLevel, 2);
    ASSERT_EQ(flat.sides[2], width);
    ASSERT_EQ(flat.heights[2], height);
    float worst = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        worst = std::max(worst, difference(flat.at(2, 0, x, y), linear(x, y)));
    EXPECT_LT(worst, c.tolerance);
    // Coarser levels average 2 x 2 blocks; an odd side's last pixel repeats the edge.
    for (int level = 1; level >= 0; --level) {
      const int w = flat.sides[level], h = flat.heights[level];
      const int fw = flat.sides[level + 1], fh = flat.heights[level + 1];
      ASSERT_EQ(w, (fw + 1) / 2);
      ASSERT_EQ(h, (fh + 1) / 2);
      float worstMean = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int x1 = std::min(2 * x + 1, fw - 1), y1 = std::min(2 * y + 1, fh - 1);
          const Rgb a = flat.at(level + 1, 0, 2 * x, 2 * y), b = flat.at(level + 1, 0, x1, 2 * y),
                    cc = flat.at(level + 1, 0, 2 * x, y1), d = flat.at(level + 1, 0, x1, y1);
          const Rgb mean{(a.r + b.r + cc.r + d.r) / 4, (a.g + b.g + cc.g + d.g) / 4,
                         (a.b + b.b + cc.b + d.b) / 4};
          worstMean = std::max(worstMean, difference(flat.at(level, 0, x, y), mean));
        }
      EXPECT_LT(worstMean, 2e-3) << "level " << level;
    }
  }
}

// ---------------------------------------------------------------- tile folders

// Every pixel of every level and face the same in both.
void expectSamePyramid(const Pyramid& expected, const Pyramid& actual) {
  ASSERT_EQ(actual.maxLevel, expected.maxLevel);
  ASSERT_EQ(actual.sides, expected.sides);
  for (int level = 0; level <= expected.maxLevel; ++level)
    for (int face = 0; face < cubeFaceCount; ++face)
      EXPECT_EQ(worstDifference(expected, level, face,
                                [&](int x, int y) { return actual.at(level, face, x, y); }),
                0)
          << "level " << level << ", face " << face;
}

TEST(KalvoraImportFolder, PanoramaIntoATileFolderIsTheImageOfTheFileOnDiskAndOverHttp) {
  TempFolder folder;
  writeDirectionPanorama(folder.file("pano.exr"), 512);
  const ToolRun toFile = runTool(
      {"--tile-size", "32", "--camera", "SN 42", folder.file("pano.exr"), folder.file("cube.exr")});
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  const ToolRun toFolder = runTool({"--tile-size", "32", "--camera", "SN 42",
                                    folder.file("pano.exr"), folder.file("tiles") + "/"});
  ASSERT_EQ(toFolder.status, 0) << toFolder.err;
  EXPECT_NE(toFolder.out.find("Wrote '" + folder.file("tiles") +
                              "/': cube, faces 128 x 128, 3 levels, 126 tiles"),
            std::string::npos)
      << toFolder.out;
  // Renamed into place: no hidden folder is left beside it.
  EXPECT_EQ(folderListing(folder.path()), "cube.exr pano.exr tiles ");
  EXPECT_EQ(testsupport::folderEntries(folder.file("tiles")).size(), 126u);

  const Pyramid file = readPyramid(folder.file("cube.exr"));
  expectSamePyramid(file, readPyramid(folder.file("tiles") + "/"));
  std::unique_ptr<IImageTileSource> source(openImageSourceForReading(folder.file("tiles") + "/"));
  EXPECT_EQ(source->info["camera"], "SN 42");

  testsupport::NginxServer server(folder.path());
  SCOPED_TRACE("served by nginx");
  expectSamePyramid(file, readPyramid(server.url("/tiles/")));
}

TEST(KalvoraImportFolder, AFolderItCannotWriteIsRefusedBeforeAnyWork) {
  TempFolder folder;
  writeDirectionPanorama(folder.file("pano.exr"), 256);
  testsupport::writeFileBytes(folder.file("afile"), "the user's file");
  ASSERT_EQ(mkdir(folder.file("full").c_str(), 0755), 0);
  testsupport::writeFileBytes(folder.file("full/photo.jpg"), "the user's photo");
  const std::string pano = folder.file("pano.exr");
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string says;
  } cases[] = {
      {{"--flat", pano, folder.file("flat/")}, 2, "a tile folder holds a cube"},
      // 256 pixels wide: faces of 64, two tiles of 32.
      {{"--tile-size", "32", pano, folder.file("small/")},
       1,
       "a tile folder needs faces of at least 4 tiles (128 pixels with tiles of 32), not 64"},
      {{"--tile-size", "16", "--face-size", "32", pano, folder.file("small/")},
       1,
       "a tile folder needs faces of at least 4 tiles (64 pixels with tiles of 16), not 32"},
      {{"--tile-size", "16", pano, folder.file("full/")},
       1,
       "the folder '" + folder.file("full/") + "' already holds files"},
      {{"--tile-size", "16", pano, folder.file("afile/")}, 1, "is a file"},
      {{"--tile-size", "16", pano, "http://127.0.0.1:9/tiles/"},
       1,
       "folders on a web server are only read"},
  };
  for (const auto& c : cases) {
    const ToolRun run = runTool(c.arguments);
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.rfind("kalvora-import: ", 0), 0u);
    EXPECT_NE(run.err.find(c.says), std::string::npos);
    if (c.status == 1) {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    }
    EXPECT_EQ(folderListing(folder.path()), "afile full pano.exr ");
    EXPECT_EQ(folderListing(folder.file("full")), "photo.jpg ");
    EXPECT_EQ(testsupport::readFileBytes(folder.file("afile")), "the user's file");
  }
}

// ---------------------------------------------------------------- against exrenvmap

TEST(KalvoraImport, AgreesWithExrenvmapAtEveryFaceAndLevel) {
  TempFolder folder;
  const int width = 1024;
  // Smooth colours with some detail a few pixels wide: the two filters differ only
  // in how they blur such detail.
  writePanorama(folder.file("pano.exr"), width, [](const double d[3]) {
    const Rgb c = colourOfDirection(d);
    const float ripple = static_cast<float>(0.1 * std::sin(6 * d[0]) * std::cos(5 * d[2]));
    return Rgb{c.r + ripple, c.g, c.b - ripple};
  });
  const std::string command = "exrenvmap -c -m -w 256 -t 32 32 " + folder.file("pano.exr") + " " +
                              folder.file("reference.exr") + " > " + folder.file("log.txt") +
                              " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << testsupport::readFileBytes(folder.file("log.txt"));
  const ToolRun run = runTool({"--face-size", "256", "--tile-size", "32", folder.file("pano.exr"),
                               folder.file("cube.exr")});
  ASSERT_EQ(run.status, 0) << run.err;

  const Pyramid ours = readPyramid(folder.file("cube.exr"));
  const Pyramid reference = readPyramid(folder.file("reference.exr"));
  ASSERT_EQ(ours.sides[ours.maxLevel], 256);
  ASSERT_EQ(reference.sides[reference.maxLevel], 256);
  ASSERT_GE(reference.maxLevel, ours.maxLevel);
  const int offset = reference.maxLevel - ours.maxLevel;
  for (int level = 0; level <= ours.maxLevel; ++level)
    for (int face = 0; face < cubeFaceCount; ++face) {
      const int side = ours.sides[level];
      ASSERT_EQ(reference.sides[level + offset], side);
      double sum = 0;
      float worst = 0;
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          const float e =
              difference(ours.at(level, face, x, y), reference.at(level + offset, face, x, y));
          sum += e;
          worst = std::max(worst, e);
        }
      // exrenvmap blurs its coarse levels a little more than an area mean does.
      EXPECT_LT(sum / (side * side), 1e-2) << "level " << level << ", face " << face;
      EXPECT_LT(worst, 0.05) << "level " << level << ", face " << face;
    }
}

// ---------------------------------------------------------------- failures

TEST(KalvoraImport, InterruptedRunLeavesNothing) {
  TempFolder folder;
  writePicture(
      folder.file("big.exr"), 4096, 2048,
      [](int x, int y) {
        return Rgb{x / 4096.0f, y / 2048.0f, 0.5f};
      },
      OIIO::TypeDesc::HALF);
  for (const char* output : {"out.exr", "out/"}) {
    SCOPED_TRACE(output);
    const std::unique_ptr<testsupport::RunningProgram> tool =
        start({"--tile-size", "64", folder.file("big.exr"), folder.file(output)});
    // Once the temporary file or folder exists the tiles are being made: interrupt then.
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : testsupport::folderEntries(folder.path()))
        seen = seen || name.find(".tmp") != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(tool->pid(), SIGINT);
    const ToolRun run = finish(*tool);
    ASSERT_TRUE(seen) << "the run never began writing: " << run.err;
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
    EXPECT_EQ(folderListing(folder.path()), "big.exr ");
  }
}

TEST(KalvoraImport, FullDiskLeavesNothingAndKeepsTheOldFile) {
  TempFolder folder;
  writeDirectionPanorama(folder.file("pano.exr"), 512);
  testsupport::writeFileBytes(folder.file("out.exr"), "the user's old file");
  // The input is written; the child may write no more than 20 kB per file.
  const ToolRun run =
      runTool({"--tile-size", "32", folder.file("pano.exr"), folder.file("out.exr")}, 20000);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("'" + folder.file("out.exr") + "'"), std::string::npos) << run.err;
  EXPECT_EQ(testsupport::readFileBytes(folder.file("out.exr")), "the user's old file");
  EXPECT_EQ(folderListing(folder.path()), "out.exr pano.exr ");
}

TEST(KalvoraImportFolder, FullDiskLeavesNothingAndKeepsTheEmptyFolder) {
  TempFolder folder;
  writeDirectionPanorama(folder.file("pano.exr"), 1024);
  ASSERT_EQ(mkdir(folder.file("out").c_str(), 0755), 0);
  // Faces of 256 in tiles of 64, uncompressed: every tile file is over 24 kB and
  // the child may write no more than 20 kB per file.
  const ToolRun run = runTool({"--tile-size", "64", "--compression", "NONE",
                               folder.file("pano.exr"), folder.file("out") + "/"},
                              20000);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("Cannot write '" + folder.file("out") + "/'"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(".tmp"), std::string::npos) << run.err;
  EXPECT_EQ(folderListing(folder.path()), "out pano.exr ");
  EXPECT_EQ(folderListing(folder.file("out")), "");
}

TEST(KalvoraImport, BadInputsGetOneClearMessageAndLeaveNothing) {
  TempFolder folder;
  testsupport::writeFileBytes(folder.file("notes.exr"), "not a picture at all\n");
  writePicture(
      folder.file("wide.tif"), 300, 100,
      [](int, int) {
        return Rgb{0.5f, 0.5f, 0.5f};
      },
      OIIO::TypeDesc::UINT8);
  writeDirectionPanorama(folder.file("pano.exr"), 256);
  // A picture cut off half way.
  const std::string whole = testsupport::readFileBytes(folder.file("pano.exr"));
  testsupport::writeFileBytes(folder.file("cut.exr"), whole.substr(0, whole.size() / 2));
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string named;
    std::string says;
  } cases[] = {
      {{folder.file("notes.exr"), folder.file("out.exr")},
       1,
       folder.file("notes.exr"),
       "Cannot read"},
      {{folder.file("wide.tif"), folder.file("out.exr")},
       1,
       folder.file("wide.tif"),
       "twice as wide as high"},
      {{folder.file("missing.exr"), folder.file("out.exr")},
       1,
       folder.file("missing.exr"),
       "No such file"},
      {{folder.path(), folder.file("out.exr")}, 1, folder.path(), "Cannot read"},
      {{folder.file("cut.exr"), folder.file("out.exr")}, 1, folder.file("cut.exr"), "Cannot read"},
      {{folder.file("pano.exr"), folder.file("out.png")}, 2, folder.file("out.png"), "neither"},
      {{"--tile-size", "100", folder.file("pano.exr"), folder.file("out.exr")},
       2,
       "100",
       "power of two"},
      {{"--face-size", "96", folder.file("pano.exr"), folder.file("out.exr")},
       2,
       "96",
       "times a power of two"},
      {{"--faces", folder.file("pano.exr"), folder.file("out.exr")}, 2, "", "wants 6 inputs"},
      {{"--flat", "--yaw", "10", folder.file("pano.exr"), folder.file("out.exr")},
       2,
       "--yaw",
       "latitude-longitude panoramas only"},
      {{"--yaw", "400", folder.file("pano.exr"), folder.file("out.exr")}, 2, "400", "--yaw wants"},
  };
  for (const auto& c : cases) {
    const ToolRun run = runTool(c.arguments);
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.rfind("kalvora-import: ", 0), 0u);
    EXPECT_NE(run.err.find(c.named), std::string::npos);
    EXPECT_NE(run.err.find(c.says), std::string::npos);
    if (c.status == 1) {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    }
    EXPECT_EQ(folderListing(folder.path()), "cut.exr notes.exr pano.exr wide.tif ");
  }
}

} // namespace

// ---------------------------------------------------------------- databases

namespace {

std::string imageRows(const testsupport::TestDatabase& db) {
  return db.query("SELECT count(*) FROM mip_map_image") + " images, " +
         db.query("SELECT count(*) FROM mip_map_image_data") + " tiles, link " +
         db.query("SELECT coalesce(mip_map_image_id::text, 'none') FROM panorama LIMIT 1");
}

TEST(KalvoraImportDatabase, PanoramaIntoADatabaseWithItsLinkRow) {
  testsupport::TestDatabase db;
  TempFolder folder;
  writeDirectionPanorama(folder.file("pano.exr"), 512);
  const std::string link = db.query("INSERT INTO panorama (name) VALUES ('test') RETURNING id");
  const ToolRun run = runTool({"--tile-size", "32", "--camera", "SN 42", folder.file("pano.exr"),
                               db.url("panorama/" + link)});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find(db.server().password), std::string::npos) << run.out;
  const std::string id = db.query("SELECT mip_map_image_id FROM panorama WHERE id = " + link);
  ASSERT_NE(id, "");
  const Pyramid fromDatabase = readPyramid(db.url("panorama/" + id));
  ASSERT_EQ(fromDatabase.maxLevel, 2);
  for (int face = 0; face < cubeFaceCount; ++face)
    EXPECT_LT(worstDifference(fromDatabase, 2, face,
                              [&](int x, int y) { return expectedOnFace(face, 128, x, y); }),
              0.01)
        << "face " << face;
  EXPECT_EQ(db.query("SELECT count(*) FROM mip_map_image_data"), "126");
}

TEST(KalvoraImportDatabase, FailedRunLeavesNoRows) {
  testsupport::TestDatabase db;
  TempFolder folder;
  writeDirectionPanorama(folder.file("pano.exr"), 512);
  db.query("INSERT INTO panorama (name) VALUES ('test') RETURNING id");
  const std::string link = db.query("SELECT id FROM panorama LIMIT 1");
  // The coarse levels go in, the full resolution is refused.
  db.query("ALTER TABLE mip_map_image_data ADD CONSTRAINT coarse_only CHECK (level < 2)");
  const std::string before = imageRows(db);
  const ToolRun run =
      runTool({"--tile-size", "32", folder.file("pano.exr"), db.url("panorama/" + link)});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("coarse_only"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(db.server().password), std::string::npos) << run.err;
  EXPECT_EQ(imageRows(db), before);
}

} // namespace

// ---------------------------------------------------------------- JPEG tiles

namespace {

double toSRGB(double linear) {
  const double c = std::min(1.0, std::max(0.0, linear));
  return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

struct Codes {
  int r, g, b;
};

Codes srgbCodes(const Rgb& linear) {
  return Codes{static_cast<int>(std::lround(255 * toSRGB(linear.r))),
               static_cast<int>(std::lround(255 * toSRGB(linear.g))),
               static_cast<int>(std::lround(255 * toSRGB(linear.b)))};
}

int codeDifference(const Codes& a, const Codes& b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// Twice the direction colours, so that only an import that scales by the
// exposure before it clips keeps them; a white sun over the zenith, far above 1;
// and below the nadir light values under 0, which a picture may hold.
Rgb brightScene(const double d[3]) {
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (d[1] / length > 0.95)
    return Rgb{40, 40, 40};
  if (d[1] / length < -0.95)
    return Rgb{-1, -1, -1};
  const Rgb c = colourOfDirection(d);
  return Rgb{2 * c.r, 2 * c.g, 2 * c.b};
}

// The pixels of every level and face of an 8-bit image, as its reader gives them.
struct EightBitPyramid {
  std::vector<int> sides;
  std::vector<std::vector<std::vector<Codes>>> levels; // [level][face][y * side + x]
};

EightBitPyramid readEightBitPyramid(const std::string& url) {
  std::unique_ptr<IImageTileSource> source(openImageSourceForReading(url));
  EXPECT_EQ(source->pixelFormat.toString(), "R=8u G=8u B=8u");
  EightBitPyramid pyramid;
  const int tile = source->tileSize();
  for (int level = 0; level <= source->maxLevel(); ++level) {
    const int side = source->levelWidth(level);
    pyramid.sides.push_back(side);
    pyramid.levels.emplace_back();
    for (int face = 0; face < source->faces(); ++face) {
      std::vector<Codes> picture(static_cast<std::size_t>(side) * side);
      MemoryBlock<char> block(source->bytesPerTile());
      for (int row = 0; row < source->tilesY(level); ++row)
        for (int column = 0; column < source->tilesX(level); ++column) {
          source->readTile(block, column, row, level, face);
          const auto* p = reinterpret_cast<const unsigned char*>(block.data());
          for (int y = 0; y < tile && row * tile + y < side; ++y)
            for (int x = 0; x < tile && column * tile + x < side; ++x) {
              const unsigned char* q = p + 3 * (static_cast<std::size_t>(y) * tile + x);
              picture[static_cast<std::size_t>(row * tile + y) * side + column * tile + x] =
                  Codes{q[0], q[1], q[2]};
            }
        }
      pyramid.levels.back().push_back(std::move(picture));
    }
  }
  return pyramid;
}

class KalvoraImportJpeg : public ::testing::Test {
protected:
  void SetUp() override {
    writePanorama(folder.file("bright.exr"), 512, brightScene);
    link = db.query("INSERT INTO panorama (name) VALUES ('jpeg') RETURNING id");
  }
  // Imports the bright panorama at half its light as JPEG tiles; the new image's URL.
  std::string importJpeg() {
    const ToolRun run = runTool({"--tile-size", "32", "--compression", "JPEG", "--exposure", "0.5",
                                 folder.file("bright.exr"), db.url("panorama/" + link)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("cube, faces 128 x 128, 3 levels, 126 tiles"), std::string::npos)
        << run.out;
    const std::string id = db.query("SELECT mip_map_image_id FROM panorama WHERE id = " + link);
    EXPECT_NE(id, "");
    return db.url("panorama/" + id);
  }

  testsupport::TestDatabase db;
  TempFolder folder;
  std::string link;
};

TEST_F(KalvoraImportJpeg, TilesAreSRGBOfTheLinearPyramidAtEveryLevel) {
  const std::string url = importJpeg();
  EXPECT_EQ(db.query("SELECT compression || ' ' || pixelformat FROM mip_map_image"),
            "JPEG R=8u G=8u B=8u");
  const EightBitPyramid cube = readEightBitPyramid(url);
  ASSERT_EQ(cube.sides.size(), 3u);
  for (std::size_t level = 0; level < cube.sides.size(); ++level)
    for (int face = 0; face < cubeFaceCount; ++face) {
      SCOPED_TRACE("level " + std::to_string(level) + ", face " + std::to_string(face));
      const int side = cube.sides[level];
      int worst = 0, sun = 0, underground = 0;
      double sum = 0;
      int compared = 0;
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          double d[3];
          cubeFaceDirection(face, (x + 0.5) / side, (y + 0.5) / side, d);
          const double up = d[1] / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
          const Codes got = cube.levels[level][face][static_cast<std::size_t>(y) * side + x];
          if (up > 0.98)
            sun = std::max(sun, codeDifference(got, Codes{255, 255, 255}));
          else if (up < -0.98)
            underground = std::max(underground, codeDifference(got, Codes{0, 0, 0}));
          else if (std::abs(up) < 0.85) {
            // The mean of a pixel's footprint in linear light, then sRGB.
            const int e = codeDifference(got, srgbCodes(colourOfDirection(d)));
            worst = std::max(worst, e);
            sum += e;
            ++compared;
          }
        }
      if (compared > 0) {
        EXPECT_LT(sum / compared, 1.5);
        EXPECT_LE(worst, 6);
      }
      EXPECT_LE(sun, 3) << "light above 1 is clipped to white";
      EXPECT_LE(underground, 3) << "light below 0 is clipped to black";
    }
}

TEST_F(KalvoraImportJpeg, SnapshotDrawsTheTilesAsTheyAre) {
  const std::string url = importJpeg();
  // Where the view looks, in the viewer's directions: pan 0 is +z, pan 90 is +x.
  // The picture is large enough that the zoom panel in its corner leaves the
  // centre free.
  const struct {
    const char* view;
    double direction[3];
  } views[] = {
      {"0,90,30", {0, 0, 1}},
      {"90,90,30", {1, 0, 0}},
      {"180,90,30", {0, 0, -1}},
      {"270,90,30", {-1, 0, 0}},
  };
  for (const auto& v : views) {
    SCOPED_TRACE(v.view);
    const std::string picture = folder.file("view.png");
    std::remove(picture.c_str());
    const std::string command = std::string("timeout 120 ") + KALVORA_SNAPSHOT +
                                " --timeout 100 --size 200x150 --view " + v.view + " '" + url +
                                "' " + picture + " > " + folder.file("log.txt") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0)
        << testsupport::readFileBytes(folder.file("log.txt"));
    auto input = OIIO::ImageInput::open(picture);
    ASSERT_TRUE(input) << OIIO::geterror();
    const OIIO::ImageSpec& spec = input->spec();
    std::vector<unsigned char> pixels(static_cast<std::size_t>(spec.width) * spec.height *
                                      spec.nchannels);
    ASSERT_TRUE(input->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, pixels.data()));
    const unsigned char* centre =
        &pixels[(static_cast<std::size_t>(spec.height / 2) * spec.width + spec.width / 2) *
                spec.nchannels];
    const Codes expected = srgbCodes(colourOfDirection(v.direction));
    EXPECT_LE(codeDifference(Codes{centre[0], centre[1], centre[2]}, expected), 6)
        << "drawn " << int(centre[0]) << " " << int(centre[1]) << " " << int(centre[2])
        << ", tiles " << expected.r << " " << expected.g << " " << expected.b;
  }
}

TEST(KalvoraImportJpegRefused, OutputsOtherThanADatabaseBeforeAnyWork) {
  // The input does not exist: the refusal comes before it is even looked at.
  TempFolder folder;
  const std::string missing = folder.file("missing.exr");
  const struct {
    std::string output;
    std::string named;
  } cases[] = {
      {folder.file("out.exr"), folder.file("out.exr")},
      {folder.file("tiles/"), folder.file("tiles/")},
      {"odbc://secret:user@dsn/panorama/1", "odbc://***:user@dsn/panorama/1"},
  };
  for (const auto& c : cases) {
    const ToolRun run = runTool({"--compression", "JPEG", missing, c.output});
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("kalvora-import: --compression JPEG is for a database output", 0), 0u);
    EXPECT_NE(run.err.find("'" + c.named + "'"), std::string::npos);
    EXPECT_EQ(run.err.find("secret"), std::string::npos);
    EXPECT_EQ(run.err.find("missing.exr"), std::string::npos);
    EXPECT_EQ(folderListing(folder.path()), "");
  }
}

} // namespace

namespace {

TEST(KalvoraImportOptions, AnOptionWithoutItsValueIsAUsageErrorAndHelpWins) {
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string says;
  } cases[] = {
      {{"in.exr", "out.exr", "--tile-size"}, 2, "kalvora-import: --tile-size wants a value\n"},
      {{"in.exr", "out.exr", "--compression"}, 2, "kalvora-import: --compression wants a value\n"},
      {{"--exposure", "--quiet", "in.exr", "out.exr"}, 2, "--exposure wants a number"},
      {{"--bogus", "--tile-size", "--help"}, 0, ""},
  };
  for (const auto& c : cases) {
    const ToolRun run = runTool(c.arguments);
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.status, c.status);
    if (c.status == 0)
      EXPECT_EQ(run.out.rfind("Usage: kalvora-import", 0), 0u) << run.out;
    else
      EXPECT_NE(run.err.find(c.says), std::string::npos);
  }
}

} // namespace
