#include "libimageio/ImagePyramidWriter.h"

#include "libutil/Exceptions.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <tuple>
#include <vector>

namespace {

// Keeps every tile written, by (column, row, level, face); a second write of one
// tile is counted.
class RecordingSink : public IImageTileSink {
public:
  explicit RecordingSink(const ImageTileContainerParameters& p) : ImageTileContainerParameters(p) {}
  void writeTile(const MemoryBlockRef<char>& tile, int column, int row, int level,
                 int face) override {
    auto& stored = tiles[std::make_tuple(column, row, level, face)];
    rewrites += !stored.empty();
    stored.assign(tile.data(), tile.data() + tile.size());
  }
  // Red, green and blue of pixel (x, y) of a tile.
  std::vector<float> pixel(int column, int row, int level, int face, int x, int y) const {
    const std::vector<char>& tile = tiles.at(std::make_tuple(column, row, level, face));
    std::vector<float> rgb;
    for (int channel = 0; channel < 3; ++channel) {
      half value;
      std::memcpy(&value, tile.data() + ((y * tileWidth + x) * 3 + channel) * 2, 2);
      rgb.push_back(value);
    }
    return rgb;
  }

  std::map<std::tuple<int, int, int, int>, std::vector<char>> tiles;
  int rewrites = 0;
};

ImageTileContainerParameters parameters(ImageGeometry geometry, int width, int height, int tile) {
  return halfRGBParameters("memory", geometry, width, height, tile, "NONE");
}

// Exact in half floats: multiples of 1/8 below 64.
RgbImage gradient(int width, int height) {
  RgbImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.at(x, y) = RgbPixel{(x % 64) / 8.0f, (y % 64) / 8.0f, 1.0f};
  return image;
}

TEST(ImagePyramidWriter, HalvingAveragesBlocksAndRepeatsTheEdge) {
  RgbImage row(3, 1);
  row.at(0, 0) = RgbPixel{1, 2, 3};
  row.at(1, 0) = RgbPixel{3, 4, 5};
  row.at(2, 0) = RgbPixel{8, 8, 8};
  const struct {
    int width;
    float red[2];
  } cases[] = {
      {2, {2, 8}}, // rounding up: the last pixel stands for the missing one
      {1, {2, 0}}, // rounding down: the odd pixel is left out
  };
  for (const auto& c : cases) {
    const RgbImage half = halveImage(row, c.width, 1);
    ASSERT_EQ(half.width, c.width);
    for (int x = 0; x < c.width; ++x)
      EXPECT_EQ(half.at(x, 0).r, c.red[x]) << c.width << " " << x;
  }
  EXPECT_THROW(halveImage(row, 0, 1), EInternalError);
}

TEST(ImagePyramidWriter, AFaceFillsEveryTileOfEveryLevelOnce) {
  // 300 x 170 in tiles of 64, rounding up: levels of 38, 75, 150 and 300 pixels
  // wide, with partial edge tiles.
  RecordingSink sink(parameters(ImageGeometry::flat, 300, 170, 64));
  const RgbImage image = gradient(300, 170);
  ImagePyramidWriter(sink).writeFace(image, 0);

  std::size_t expected = 0;
  for (int level = 0; level <= sink.maxLevel(); ++level)
    for (int row = 0; row < sink.tilesY(level); ++row)
      for (int column = 0; column < sink.tilesX(level); ++column, ++expected)
        EXPECT_EQ(sink.tiles.count(std::make_tuple(column, row, level, 0)), 1U)
            << column << " " << row << " " << level;
  EXPECT_EQ(sink.tiles.size(), expected);
  EXPECT_EQ(sink.rewrites, 0);

  // Full resolution as given, in the last tile too; black beyond the edge.
  const int top = sink.maxLevel();
  EXPECT_EQ(sink.pixel(4, 2, top, 0, 43, 41),
            (std::vector<float>{299 % 64 / 8.0f, 169 % 64 / 8.0f, 1}));
  EXPECT_EQ(sink.pixel(4, 2, top, 0, 44, 41), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(sink.pixel(1, 1, top, 0, 5, 6),
            (std::vector<float>{69 % 64 / 8.0f, 70 % 64 / 8.0f, 1}));
  // One level down, the mean of the 2 x 2 block: x 10..11, y 20..21.
  EXPECT_EQ(sink.pixel(0, 0, top - 1, 0, 5, 10), (std::vector<float>{10.5f / 8, 20.5f / 8, 1}));
  // The last column of level top-1 (150 wide) comes from pixels 298 and 299.
  EXPECT_EQ(sink.pixel(2, 0, top - 1, 0, 149 - 128, 0),
            (std::vector<float>{(42 + 43) / 16.0f, 0.5f / 8, 1}));
}

TEST(ImagePyramidWriter, AGivenPyramidGoesToItsLevelsAndFaces) {
  RecordingSink sink(parameters(ImageGeometry::cube, 256, 256, 64));
  ImagePyramidWriter writer(sink);
  for (int face = 0; face < 6; ++face) {
    std::vector<RgbImage> levels;
    for (int level = 0; level <= sink.maxLevel(); ++level) {
      RgbImage image(sink.levelWidth(level), sink.levelHeight(level));
      for (RgbPixel& p : image.pixels)
        p = RgbPixel{static_cast<float>(level), static_cast<float>(face), 0.5f};
      levels.push_back(image);
    }
    writer.writePyramid(levels, face);
  }
  EXPECT_EQ(sink.tiles.size(), 6U * (1 + 4 + 16));
  EXPECT_EQ(sink.rewrites, 0);
  for (const auto& [address, tile] : sink.tiles) {
    const auto [column, row, level, face] = address;
    EXPECT_EQ(sink.pixel(column, row, level, face, 63, 63),
              (std::vector<float>{static_cast<float>(level), static_cast<float>(face), 0.5f}));
  }
  // A level of the wrong size is the caller's mistake.
  EXPECT_THROW(writer.writeLevel(RgbImage(100, 100), 1, 0), EInternalError);
}

} // namespace
