#include "tests/support/MemoryTileSource.h"
#include "tests/support/TileFrame.h"
#include "viewer/ColourStatistics.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

TEST(ColourStatistics, StatisticsOfIntegerAndDarkTiles) {
  const PixelFormat bytes("R=8u G=8u B=8u"), halves("R=16f G=16f B=16f");
  MemoryBlock<char> byteTile(12), halfTile(12);
  std::memset(byteTile.data(), 77, 12);
  std::memset(halfTile.data(), 0, 12);
  const std::array<double, 3> neutral{1, 1, 1};
  EXPECT_EQ(tileAverageColour(byteTile, bytes), neutral);
  EXPECT_EQ(tileChromaticity(byteTile, bytes), neutral);
  // A black tile has no colour to measure: neutral rather than 0 / 0.
  EXPECT_EQ(tileChromaticity(halfTile, halves), neutral);
  EXPECT_EQ(tileAverageColour(halfTile, halves), (std::array<double, 3>{0, 0, 0}));

  TileFrame screen;
  testing::internal::CaptureStdout();
  Flat flat(new MemoryTileSource("FLAT", 512, 512, 512, PixelFormat("R=8u G=8u B=8u")));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(flat.getChromaticity()[1], 1.0);
  EXPECT_EQ(flat.getAverageColour()[2], 1.0);
}

} // namespace
