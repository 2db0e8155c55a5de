#pragma once
// Writes a picture into any sink as a tiled pyramid, level by level: given every
// level, or given full resolution and made smaller here. Tools that make or import
// panoramas write through this, so they agree with the viewer on the tile grid.

#include "libimageio/ImageTileSink.h"

#include <vector>

struct RgbPixel {
  float r = 0, g = 0, b = 0;
};

// One level of one face or flat image: linear RGB, row by row from the top.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<RgbPixel> pixels;

  RgbImage() = default;
  RgbImage(int width, int height);
  RgbPixel& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  const RgbPixel& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The image at `width` x `height` (each at least one pixel), each pixel the mean of
// the 2 x 2 block of `image` it covers; a block that runs over the edge of an odd
// side takes the edge pixel again.
RgbImage halveImage(const RgbImage& image, int width, int height);

// Only for sinks of half-float RGB (pixelFormat "R=16f G=16f B=16f"): anything else
// is a programming error. The sink is not finished here: the caller calls finish()
// once every face is written.
class ImagePyramidWriter {
public:
  explicit ImagePyramidWriter(IImageTileSink& sink);

  // Writes every tile of one level of one face; the image must have the level's
  // sides (levelWidth, levelHeight). Edge tiles are padded with black.
  void writeLevel(const RgbImage& image, int level, int face);
  // Writes one tile of a level from `image`, whose pixel (x0, y0) is the tile's
  // top-left pixel; what lies past the level's edge is padded with black. Lets a
  // writer that makes a level piece by piece write each tile as soon as it is done.
  void writeTile(const RgbImage& image, int x0, int y0, int column, int row, int level, int face);
  // `levels[0]` to `levels[maxLevel()]`, coarsest first.
  void writePyramid(const std::vector<RgbImage>& levels, int face);
  // Full resolution and every coarser level down to level 0, each halved from the
  // one above it.
  void writeFace(RgbImage fullResolution, int face);

private:
  IImageTileSink& sink;
};
