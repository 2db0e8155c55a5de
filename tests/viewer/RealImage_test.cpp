// The pyramid and the loader over real tiled OpenEXR files written by our sink.

#include "libutil/FileHandling.h"
#include "tests/support/TileFrame.h"
#include "viewer/DemandLoader.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Face f holds (f + 1) / 8 in red, its tile row / 8 in green and its level / 8 in blue.
std::string writeCube(const std::string& name, int face, int tile) {
  const ImageTileContainerParameters p =
      halfRGBParameters(tempFile(name), ImageGeometry::cube, face, face, tile, "ZIP");
  std::unique_ptr<IImageTileSink> sink(openImageSinkForWriting(p));
  MemoryBlock<char> block(sink->bytesPerTile());
  auto* pixels = reinterpret_cast<half*>(block.data());
  for (int f = 0; f < 6; ++f)
    for (int level = 0; level <= sink->maxLevel(); ++level)
      for (int row = 0; row < sink->tilesY(level); ++row)
        for (int column = 0; column < sink->tilesX(level); ++column) {
          for (int i = 0; i < tile * tile; ++i) {
            pixels[3 * i] = half((f + 1) / 8.0f);
            pixels[3 * i + 1] = half(row / 8.0f);
            pixels[3 * i + 2] = half(level / 8.0f);
          }
          sink->writeTile(block, column, row, level, f);
        }
  return p.url;
}

TEST(RealImages, CubeFromAnOpenEXRFileLoadsItsTilesOnDemand) {
  const std::string path = writeCube("pyramid-cube.exr", 1024, 256); // levels 0..2
  DemandLoader loader;
  TileFrame screen(&loader);
  testing::internal::CaptureStdout();
  std::unique_ptr<IImage> image(createImage(path));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "max level: 2\n1024\n(1 1)\n");
  auto* cube = dynamic_cast<Cube*>(image.get());
  ASSERT_NE(cube, nullptr);
  // Roots were read at once: each face its own colour.
  for (int face = 0; face < 6; ++face) {
    const auto* samples =
        reinterpret_cast<const half*>(cube->getRoot(face)->imageTile.pixels.data());
    EXPECT_EQ(static_cast<float>(samples[0]), (face + 1) / 8.0f) << face;
    EXPECT_EQ(static_cast<float>(samples[2]), 0.0f) << face;
  }
  // Chromaticity: more red than green and blue on every face.
  EXPECT_GT(image->getChromaticity()[0], image->getChromaticity()[1]);

  // Draw the finest level looking along +z (face 0) until the loader has it all.
  loader.setTargetLevel(2);
  loader.setViewDirection(pointxyz<double>(0, 0, 1));
  RecordingRenderer& r = screen.renderer;
  r.setPerspective(1.2, 1.0, 0.01, 100);
  r.lookAt(0, 0, 0, 0, 0, 1, 0, 1, 0);
  TileNode* corner = findNode(cube->getRoot(0), 2, 3, 3);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!corner->isReady() && std::chrono::steady_clock::now() < end) {
    r.beginFrame();
    image->render(2, r.getFrustum(), screen.context());
    r.endFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(corner->isReady()) << loader.getMessage();
  const auto* samples = reinterpret_cast<const half*>(corner->imageTile.pixels.data());
  EXPECT_EQ(static_cast<float>(samples[0]), 1 / 8.0f);
  EXPECT_EQ(static_cast<float>(samples[1]), 3 / 8.0f); // tile row 3
  EXPECT_EQ(static_cast<float>(samples[2]), 2 / 8.0f); // level 2
  EXPECT_TRUE(r.misuse.empty());
  loader.terminate();
  EXPECT_TRUE(loader.wait(5000));
  image.reset();
  std::remove(path.c_str());
}

TEST(RealImages, AFileThatCannotBeOpenedReportsTheContainerMessage) {
  try {
    delete createImage("/nonexistent/pano.exr");
    FAIL() << "opened";
  } catch (const EIosFailure& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind("Error opening image '/nonexistent/pano.exr' for reading: ", 0),
        0u)
        << e.what();
  }
}

} // namespace
