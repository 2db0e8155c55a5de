#include "tests/support/Eventually.h"
#include "tests/support/MemoryTileSource.h"
#include "tests/support/TileFrame.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <tuple>

namespace {

TEST(Cube, FacesAndStatistics) {
  TileFrame screen;
  auto* source = new MemoryTileSource("CUBE", 4096, 4096, 512);
  // Face f is lit with (f + 1) * (1, 0.5, 0.25) in one half of its root tile.
  source->fill = [](MemoryBlock<char>& tile, const MemoryTileSource::Address& a) {
    auto* h = reinterpret_cast<half*>(tile.data());
    const int pixels = tile.size() / 6;
    const float scale = static_cast<float>(std::get<3>(a) + 1);
    for (int i = 0; i < pixels; ++i) {
      const bool lit = i < pixels / 2;
      h[3 * i] = lit ? scale : 0.0f;
      h[3 * i + 1] = lit ? 0.5f * scale : 0.0f;
      h[3 * i + 2] = lit ? 0.25f * scale : 0.0f;
    }
  };
  testing::internal::CaptureStdout();
  Cube cube(source);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "max level: 3\n4096\n(1 1)\n");
  EXPECT_EQ(source->readCount(), 6);
  // Average over faces of half-lit tiles: mean scale 3.5, times one half.
  EXPECT_NEAR(cube.getAverageColour()[0], 1.75, 1e-9);
  EXPECT_NEAR(cube.getAverageColour()[1], 0.875, 1e-9);
  EXPECT_NEAR(cube.getAverageColour()[2], 0.4375, 1e-9);
  // Chromaticity: (1, 0.5, 0.25) normalised to a mean of one.
  const double mean = 1.75 / 3;
  EXPECT_NEAR(cube.getChromaticity()[0], 1 / mean, 1e-6);
  EXPECT_NEAR(cube.getChromaticity()[1], 0.5 / mean, 1e-6);
  EXPECT_NEAR(cube.getChromaticity()[2], 0.25 / mean, 1e-6);
  // The face geometry: face 4 is straight up.
  const TileNode* up = cube.getRoot(4);
  EXPECT_EQ(up->p[0], pointxyz<double>(-1, 1, -1));
  EXPECT_EQ(cube.getWhiteBalanceFactors()[0], 1.0);
}

// The first frame waits for a cube's six roots: on more than one core they are read
// side by side, and a failed one still fails the image once the others have ended.
TEST(Cube, ReadsItsRootsSideBySide) {
  if (std::thread::hardware_concurrency() < 2)
    GTEST_SKIP() << "one core reads one root at a time";
  using Address = MemoryTileSource::Address;
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "a root fails" : "all roots read");
    TileFrame screen;
    auto* source = new MemoryTileSource("CUBE", 1024, 1024, 512);
    source->closeGateAt(Address(0, 0, 0, 0));
    source->closeGateAt(Address(0, 0, 0, 1));
    if (failing)
      source->failAt(Address(0, 0, 0, 1), "Error reading file 'cube': broken");
    std::unique_ptr<Cube> cube;
    std::string error;
    testing::internal::CaptureStdout();
    std::thread opening([&] {
      try {
        cube = std::make_unique<Cube>(source);
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    // Two reads wait at their gates at the same time.
    EXPECT_TRUE(eventually([&] { return source->readCount() == 2; }));
    source->openGate();
    opening.join();
    testing::internal::GetCapturedStdout();
    if (failing) {
      // The failed image has deleted its source.
      EXPECT_EQ(cube, nullptr);
      EXPECT_EQ(error, "Error reading file 'cube': broken");
      continue;
    }
    ASSERT_NE(cube, nullptr) << error;
    EXPECT_EQ(source->readCount(), 6);
    for (int face = 0; face < 6; ++face)
      EXPECT_TRUE(cube->getRoot(face)->isReady()) << face;
  }
}

} // namespace
