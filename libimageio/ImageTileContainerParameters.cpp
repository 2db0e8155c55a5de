/*
 * Describes a tiled image pyramid and works out the size and tile grid of each level. The side of
 * a level comes from levelSide, which takes the top level from maxLevel, which in turn checks the
 * parameters, so bad sizes throw before a grid is computed. Width and height share that one path
 * and therefore round alike. Geometry and rounding mode are enums here and turn into text, and
 * back, through a pair of functions each.
 */
#include "libimageio/ImageTileContainerParameters.h"

#include "libutil/Exceptions.h"
#include "libutil/MemoryBlock.h"
#include "libutil/PowerOfTwo.h"
#include "libutil/Translate.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {
[[noreturn]] void rejectParameters(const std::string& condition) {
  throw EIosFailure(prefixDetail, std::ostringstream()
                                      << translate("invalid image parameters: %1", {condition}));
}

[[noreturn]] void invalidImageFormat() {
  throw EIosFailure(std::ostringstream() << translate("invalid image format"));
}
} // namespace

const char* geometryText(ImageGeometry geometry) {
  return geometry == ImageGeometry::cube ? "CUBE" : "FLAT";
}

// Compares with the text geometryText writes, so reading and writing cannot drift apart. The match
// is exact: "cube" or an empty text throws. A new geometry has to be added to this loop as well.
ImageGeometry geometryFromText(const std::string& text) {
  for (ImageGeometry geometry : {ImageGeometry::cube, ImageGeometry::flat})
    if (text == geometryText(geometry))
      return geometry;
  invalidImageFormat();
}

const char* roundingModeText(RoundingMode mode) { return mode == RoundingMode::up ? "UP" : "DOWN"; }

// Accepts exactly "UP" and "DOWN", by the same search as geometryFromText.
RoundingMode roundingModeFromText(const std::string& text) {
  for (RoundingMode mode : {RoundingMode::up, RoundingMode::down})
    if (text == roundingModeText(mode))
      return mode;
  invalidImageFormat();
}

ImageTileContainerParameters::ImageTileContainerParameters()
    : increasingY(false), tileWidth(0), tileHeight(0), width(0), height(0) {}

ImageTileContainerParameters::ImageTileContainerParameters(const ImageTileContainerParameters&) =
    default;
ImageTileContainerParameters&
ImageTileContainerParameters::operator=(const ImageTileContainerParameters&) = default;
ImageTileContainerParameters::~ImageTileContainerParameters() = default;

// Only fills in the fields; sizes are checked when a level is first asked for. The pixel format is
// one that ImagePyramidWriter accepts.
ImageTileContainerParameters halfRGBParameters(const std::string& url, ImageGeometry geometry,
                                               int width, int height, int tileSide,
                                               const std::string& compression) {
  ImageTileContainerParameters p;
  p.url = url;
  p.geometry = geometry;
  p.roundingMode = RoundingMode::up;
  p.pixelFormat = PixelFormat("R=16f G=16f B=16f");
  p.compression = compression;
  p.increasingY = true;
  p.tileWidth = p.tileHeight = tileSide;
  p.width = width;
  p.height = height;
  return p;
}

// Each test relies on those before it: the divisions at the end need positive tile sides. Rounding
// down is allowed only for powers of two, so 5000 x 2500 needs RoundingMode::up.
void ImageTileContainerParameters::checkLevelParameters() const {
  const std::string w = std::to_string(width), h = std::to_string(height);
  const std::string tw = std::to_string(tileWidth), th = std::to_string(tileHeight);
  if (width <= 0 || height <= 0 || width > maximumImageSide || height > maximumImageSide) {
    rejectParameters(translate("image size %1 x %2 is not between 1 and %3",
                               {w, h, std::to_string(maximumImageSide)}));
  } else if (tileWidth <= 0 || tileHeight <= 0 || tileWidth > maximumTileSide ||
             tileHeight > maximumTileSide) {
    rejectParameters(translate("tile size %1 x %2 is not between 1 and %3",
                               {tw, th, std::to_string(maximumTileSide)}));
  } else if (tileWidth != tileHeight) {
    rejectParameters(translate("tiles of %1 x %2 pixels are not square", {tw, th}));
  } else if (roundingMode != RoundingMode::up && !(isPowerOfTwo(width) && isPowerOfTwo(height))) {
    rejectParameters(translate("rounding mode '%1' needs sizes that are powers of two, not %2 x %3",
                               {roundingModeText(roundingMode), w, h}));
  } else if (isPowerOfTwo(width) && isPowerOfTwo(height)) {
    // 2048 x 1024 in 256-pixel tiles gives 8 and passes; in 200-pixel tiles it gives 10 and is
    // rejected.
    const int tiles = std::max(width / tileWidth, height / tileHeight);
    if (tiles > 1 && !isPowerOfTwo(tiles))
      rejectParameters(translate(
          "the image of %1 x %2 pixels is not a power of two tiles of %3 pixels", {w, h, tw}));
  }
}

// Level 0 is the coarsest, and each level above it doubles the sides, until the level returned
// here is full resolution.
int ImageTileContainerParameters::maxLevel() const {
  checkLevelParameters();
  if (isPowerOfTwo(width) && isPowerOfTwo(height)) {
    // An image smaller than one tile has a single level, level 0.
    const int tiles = std::max({width / tileWidth, height / tileHeight, 1});
    return log2(tiles, true);
  }
  // For sides that are not powers of two. 3000 x 1500 in 512-pixel tiles gives 5.86 tiles, a
  // logarithm of 2.55 and so top level 3, where integer division would lose the fraction.
  const double tiles =
      std::max(static_cast<double>(width) / tileWidth, static_cast<double>(height) / tileHeight);
  // The lower bound catches images smaller than a tile, whose logarithm is negative.
  return std::max(0, static_cast<int>(std::ceil(std::log(tiles) / std::log(2.0))));
}

int ImageTileContainerParameters::levelSide(int side, int level) const {
  const int top = maxLevel();
  if (level == -1)
    level = top;
  // Always scaled from full resolution, so rounding does not add up over the levels: 3000 with top
  // level 3 is 375 at level 0.
  const double scaled = std::ldexp(static_cast<double>(side), -(top - level));
  const double rounded = roundingMode == RoundingMode::up ? std::ceil(scaled) : std::floor(scaled);
  // A thin image can shrink below one pixel: a side of 2, four levels down, is 0.125, which rounds
  // down to 0 and is raised to 1.
  return std::max(1, static_cast<int>(rounded));
}

int ImageTileContainerParameters::levelWidth(int level) const { return levelSide(width, level); }

int ImageTileContainerParameters::levelHeight(int level) const { return levelSide(height, level); }

int ImageTileContainerParameters::tilesX(int level) const {
  // Rounds up to count a partly filled last column: 750 pixels in 512-pixel tiles give 1261 / 512
  // = 2.
  return (levelWidth(level) + tileWidth - 1) / tileWidth;
}

int ImageTileContainerParameters::tilesY(int level) const {
  return (levelHeight(level) + tileHeight - 1) / tileHeight;
}

int ImageTileContainerParameters::faces() const { return geometry == ImageGeometry::cube ? 6 : 1; }

// Gives the one side that square-tile code works with, and checks it here because no level
// arithmetic need have run before.
int ImageTileContainerParameters::tileSize() const {
  if (tileWidth != tileHeight)
    rejectParameters(translate("tiles of %1 x %2 pixels are not square",
                               {std::to_string(tileWidth), std::to_string(tileHeight)}));
  return tileWidth;
}

// For three 16-bit channels a 512-pixel tile takes 512 * 512 * 6 = 1572864 bytes.
int ImageTileContainerParameters::bytesPerTile() const {
  return tileWidth * tileHeight * pixelFormat.bytesPerPixel();
}

std::ostream& operator<<(std::ostream& stream, const ImageTileContainerParameters& p) {
  stream << "image size = " << p.width << " x " << p.height << "\n"
         << "tile size = " << p.tileWidth << " x " << p.tileHeight << "\n"
         << "geometry = " << geometryText(p.geometry) << "\n"
         << "compression = " << p.compression << "\n"
         << "pixelFormat = " << p.pixelFormat.toString() << "\n"
         << "roundingMode = " << roundingModeText(p.roundingMode) << "\n";
  return stream;
}
