#include "FlatFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/MemoryTileSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

TEST(Pyramid, FlatImageTwiceAsWideAsHigh) {
  FlatFixture f(4096, 2048, 512);
  EXPECT_EQ(f.image->getMaxLevel(), 3);
  EXPECT_EQ(f.image->getExtentX(), 1.0);
  EXPECT_EQ(f.image->getExtentY(), 0.5);
  EXPECT_EQ(f.printed, "max level: 3\n4096\n(1 0.5)\n");
  // Nodes are made as drawing reaches them: a view of the whole finest level makes
  // the whole tree. The bottom half of the root square has no nodes.
  EXPECT_EQ(f.image->countNodes(), 1);
  f.screen.renderer.beginFrame();
  f.image->render(3, everything(), f.screen.context());
  f.screen.renderer.endFrame();
  EXPECT_EQ(f.screen.renderer.count("renderQuad"), 32);
  EXPECT_EQ(f.image->countNodes(), 1 + 2 + 8 + 32);
  const int expected[] = {1, 2, 8, 32};
  for (int level = 0; level <= 3; ++level)
    EXPECT_EQ(countNodes(f.image->getRoot(), level), expected[level]) << level;
  EXPECT_NE(f.node(3, 7, 3), nullptr);
  EXPECT_EQ(f.node(3, 0, 4), nullptr);
  EXPECT_EQ(f.image->getRoot()->children[2], nullptr);
  EXPECT_EQ(f.image->getRoot()->children[3], nullptr);
  // Only the root was read, at once.
  ASSERT_EQ(f.source->reads().size(), 1u);
  EXPECT_EQ(f.source->reads()[0], MemoryTileSource::Address(0, 0, 0, 0));
  EXPECT_TRUE(f.image->getRoot()->isReady());
  // The flat plane: u to the right, v downwards, at z = 1.
  const TileNode* n = f.node(3, 1, 2);
  EXPECT_EQ(n->p[0], pointxyz<double>(0.125, -0.25, 1));
  EXPECT_EQ(n->boxMinimum, pointxyz<double>(0.125, -0.375, 1));
  EXPECT_EQ(n->boxMaximum, pointxyz<double>(0.25, -0.25, 1));
}

TEST(Pyramid, DestructionFreesEveryTexture) {
  TileFrame screen;
  {
    auto* source = new MemoryTileSource("CUBE", 1024, 1024, 512);
    testing::internal::CaptureStdout();
    Cube cube(source);
    testing::internal::GetCapturedStdout();
    for (int face = 0; face < 6; ++face)
      findNode(cube.getRoot(face), 1, 1, 1)->loadTile();
    screen.renderer.beginFrame();
    cube.render(1, everything(), screen.context());
    screen.renderer.endFrame();
    EXPECT_EQ(screen.renderer.liveTextures, 12); // the loaded node and its root, per face
    EXPECT_EQ(screen.renderer.count("renderQuad"), 6 * 4);
  }
  EXPECT_EQ(screen.renderer.liveTextures, 0);
  EXPECT_TRUE(screen.renderer.misuse.empty());
}

TEST(Pyramid, ImagesTheViewerCannotShowAreRejected) {
  TileFrame screen;
  const struct {
    PixelFormat format;
    const char* message;
  } cases[] = {
      {PixelFormat("R=8u G=8u B=8u A=8u"),
       "Error opening image 'memory:FLAT': pixel format 'R=8u G=8u B=8u A=8u' can not be shown; "
       "images need three channels, of 8-bit integers or half floats."},
      {PixelFormat(3, 4, 3),
       "Error opening image 'memory:FLAT': pixel format 'R=32f G=32f B=32f' can not be shown; "
       "images need three channels, of 8-bit integers or half floats."},
  };
  for (const auto& c : cases) {
    try {
      Flat flat(new MemoryTileSource("FLAT", 512, 512, 512, c.format));
      ADD_FAILURE() << "accepted " << c.format.toString();
    } catch (const EIosFailure& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  auto* nonSquare = new MemoryTileSource("FLAT", 1024, 1024, 512);
  nonSquare->tileHeight = 256;
  EXPECT_THROW(Flat{nonSquare}, EIosFailure);
}

// Views of a cube whose faces claim 16777216 pixels (level 15 of 512-pixel tiles;
// its whole tree would hold 8.6 billion nodes), each at the level the viewer would
// choose for its zoom.
struct HugeCubeView {
  double zoom;
  vec3 direction;
};

// Draws one frame of `view` of `cube` in an 800 x 600 window; returns the quads.
int drawView(Cube& cube, TileFrame& screen, const HugeCubeView& view) {
  RecordingRenderer& r = screen.renderer;
  const double fov = cube.zoomToFov(view.zoom, 800, 600);
  r.clearCalls();
  r.setPerspective(verticalFov(fov, 800, 600), 800.0 / 600, 0.01, 100);
  r.lookAt(0, 0, 0, view.direction.x, view.direction.y, view.direction.z, 0, 1, 0);
  r.beginFrame();
  cube.render(levelForZoom(view.zoom, cube.getMaxLevel()), r.getFrustum(), screen.context());
  r.endFrame();
  return r.count("renderQuad");
}

// The tree holds what the views reached, not what the source claims, and what they
// stop reaching goes again; the loader never keeps a node that went.
TEST(Pyramid, AHugeImageCostsWhatItsViewsReached) {
  FakeTileLoader loader;
  TileFrame screen(&loader);
  testing::internal::CaptureStdout();
  Cube cube(new MemoryTileSource("CUBE", 16777216, 16777216, 512));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(cube.getMaxLevel(), 15);
  EXPECT_EQ(cube.countNodes(), 6);
  RecordingRenderer& r = screen.renderer;

  const HugeCubeView first{1.0, vec3(0.3, 0.1, 1)}; // the finest level
  const HugeCubeView others[] = {
      {0.0001, vec3(0.3, 0.1, 1)},  // level 2: most of a face
      {0.01, vec3(-1, 0.5, 0.2)},   // level 8, across two faces
      {2.0, vec3(0.2, -1, 0.1)},    // the finest level, looking down
      {0.5, vec3(0.99, 0.98, 0.97)} // level 14, at a corner of three faces
  };
  EXPECT_GT(drawView(cube, screen, first), 0);
  const int firstNodes = cube.countNodes();
  // A view of about two tiles by two: up to four nodes reached at each of the 15
  // levels above the finest, each with four children.
  EXPECT_LE(firstNodes, 6 + 15 * 4 * 4) << firstNodes;
  int nodes = firstNodes;
  for (const auto& view : others) {
    EXPECT_GT(drawView(cube, screen, view), 0) << view.zoom;
    const int now = cube.countNodes();
    EXPECT_GT(now, nodes) << view.zoom;
    EXPECT_LE(now - nodes, 15 * 16 * 4) << view.zoom; // up to four by four per level
    nodes = now;
  }
  // Back to the first view: the others go once drawing has not reached them for a
  // while, and with them their requests at the loader.
  for (std::uint32_t i = 0; i < IImage::keptRenders + IImage::pruneInterval; ++i)
    drawView(cube, screen, first);
  EXPECT_EQ(cube.countNodes(), firstNodes);
  ASSERT_FALSE(loader.requested.empty());
  for (TileNode* node : loader.requested) {
    bool exists = false;
    for (int face = 0; face < 6 && !exists; ++face)
      exists = existingNode(cube.getRoot(face), node->level, node->column, node->row) == node;
    EXPECT_TRUE(exists);
  }
  EXPECT_TRUE(r.misuse.empty());
}

TEST(Pyramid, LevelOfDetail) {
  const struct {
    double zoom;
    int level;
  } cases[] = {{4, 5},    {1, 5},    {0.75, 5}, {0.7072, 5}, {0.7, 4},
               {0.36, 4}, {0.35, 3}, {0.3, 3},  {0.001, -5}};
  for (const auto& c : cases)
    EXPECT_EQ(levelForZoom(c.zoom, 5), c.level) << c.zoom;
}

TEST(Pyramid, ZoomAndFieldOfView) {
  TileFrame screen;
  testing::internal::CaptureStdout();
  Cube cube(new MemoryTileSource("CUBE", 4096, 4096, 512));
  Flat flat(new MemoryTileSource("FLAT", 4096, 4096, 512));
  testing::internal::GetCapturedStdout();
  // One image pixel per screen pixel at the centre of an 800 x 600 view of a cube.
  const double q = 800.0 / 4096;
  EXPECT_NEAR(cube.zoomToFov(1, 800, 600), 1000 * 2 * std::atan(q) / 800, 1e-12);
  // A flat image shows half as much per radian.
  EXPECT_NEAR(flat.zoomToFov(1, 800, 600), 1000 * 2 * std::atan(q / 2) / 800, 1e-12);
  for (double zoom : {0.1, 0.5, 1.0, 4.0})
    for (const IImage* image :
         {static_cast<const IImage*>(&cube), static_cast<const IImage*>(&flat)})
      EXPECT_NEAR(image->fovToZoom(image->zoomToFov(zoom, 800, 600), 800, 600), zoom, 1e-9);
  EXPECT_GT(cube.zoomToFov(1, 800, 600), cube.zoomToFov(2, 800, 600));
}

} // namespace
