/*
 * Cuts RGB float images into half-float tiles and passes them to a sink, one level at a time.
 * writePyramid takes ready-made levels, while writeFace starts at full resolution and halves its
 * way down. Both go through writeLevel, and every tile is cut, padded and converted in writeTile.
 */
#include "libimageio/ImagePyramidWriter.h"

#include "libutil/Exceptions.h"

#include <Imath/half.h>

#include <algorithm>
#include <utility>

// The sides are multiplied as size_t, since 50000 x 50000 pixels would overflow an int.
RgbImage::RgbImage(int w, int h)
    : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {}

RgbImage halveImage(const RgbImage& image, int width, int height) {
  KALVORA_CHECK(width >= 1 && height >= 1 && image.width >= 1 && image.height >= 1, "halveImage");
  RgbImage half(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // A source 5 wide halved to 3: x = 1 reads columns 2 and 3, x = 2 reads column 4 twice,
      // because 5 is clamped to 4.
      const int x0 = std::min(2 * x, image.width - 1), x1 = std::min(2 * x + 1, image.width - 1);
      const int y0 = std::min(2 * y, image.height - 1), y1 = std::min(2 * y + 1, image.height - 1);
      const RgbPixel* block[] = {&image.at(x0, y0), &image.at(x1, y0), &image.at(x0, y1),
                                 &image.at(x1, y1)};
      RgbPixel& out = half.at(x, y);
      for (const RgbPixel* p : block) {
        // The sum starts from the zeros of a new RgbPixel. Four quarters keep the brightness even
        // where a clamped pixel counts twice.
        out.r += p->r * 0.25f;
        out.g += p->g * 0.25f;
        out.b += p->b * 0.25f;
      }
    }
  return half;
}

// writeTile casts the tile's bytes to three halves per pixel, so another format must not get past
// here. Only a reference is kept: the sink must outlive the writer.
ImagePyramidWriter::ImagePyramidWriter(IImageTileSink& target) : sink(target) {
  KALVORA_CHECK(sink.pixelFormat.isRGB() && sink.pixelFormat.isHalf(), "ImagePyramidWriter");
}

void ImagePyramidWriter::writeLevel(const RgbImage& image, int level, int face) {
  KALVORA_CHECK(image.width == sink.levelWidth(level) && image.height == sink.levelHeight(level),
                "ImagePyramidWriter::writeLevel");
  const int tile = sink.tileSize();
  for (int row = 0; row < sink.tilesY(level); ++row)
    for (int column = 0; column < sink.tilesX(level); ++column)
      writeTile(image, column * tile, row * tile, column, row, level, face);
}

void ImagePyramidWriter::writeTile(const RgbImage& image, int x0, int y0, int column, int row,
                                   int level, int face) {
  const int tile = sink.tileSize();
  // With 512-pixel tiles, column 2 of a level 1300 wide has 1300 - 1024 = 276 pixels. Column 3
  // would give a negative width, which the check below refuses.
  const int width = std::min(tile, sink.levelWidth(level) - column * tile);
  const int height = std::min(tile, sink.levelHeight(level) - row * tile);
  KALVORA_CHECK(width > 0 && height > 0 && x0 >= 0 && y0 >= 0 && x0 + width <= image.width &&
                    y0 + height <= image.height,
                "ImagePyramidWriter::writeTile");
  MemoryBlock<char> block(sink.bytesPerTile());
  auto* samples = reinterpret_cast<half*>(block.data());
  std::fill(samples, samples + 3 * static_cast<std::size_t>(tile) * tile, half(0.0f));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const RgbPixel& p = image.at(x0 + x, y0 + y);
      // Rows are a full tile apart even in a narrow edge tile: in a 512-pixel tile, pixel (2, 1)
      // starts at sample 3 * (512 + 2) = 1542.
      half* out = samples + 3 * (static_cast<std::size_t>(y) * tile + x);
      out[0] = half(p.r);
      out[1] = half(p.g);
      out[2] = half(p.b);
    }
  sink.writeTile(block, column, row, level, face);
}

void ImagePyramidWriter::writePyramid(const std::vector<RgbImage>& levels, int face) {
  KALVORA_CHECK(static_cast<int>(levels.size()) == sink.maxLevel() + 1,
                "ImagePyramidWriter::writePyramid");
  for (int level = 0; level <= sink.maxLevel(); ++level)
    writeLevel(levels[static_cast<std::size_t>(level)], level, face);
}

void ImagePyramidWriter::writeFace(RgbImage image, int face) {
  // Goes from finest to coarsest, since each level is made from the one before. Level 0 must not
  // be halved: levelWidth takes -1 as full resolution.
  for (int level = sink.maxLevel(); level >= 0; --level) {
    writeLevel(image, level, face);
    if (level > 0)
      image = halveImage(image, sink.levelWidth(level - 1), sink.levelHeight(level - 1));
  }
}
