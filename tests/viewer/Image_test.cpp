#include "tests/support/Eventually.h"
#include "tests/support/ImageHost.h"
#include "tests/support/MemoryTileSource.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct FlatFixture {
  FlatFixture(int width, int height, int tile, ITileLoader* loader = nullptr) : host(loader) {
    testing::internal::CaptureStdout();
    source = new MemoryTileSource("FLAT", width, height, tile);
    image = std::make_unique<Flat>(&host, source);
    printed = testing::internal::GetCapturedStdout();
  }
  TileNode* node(int level, int column, int row) {
    return findNode(image->getRoot(), level, column, row);
  }
  ImageHost host;
  MemoryTileSource* source;
  std::unique_ptr<Flat> image;
  std::string printed;
};

// The quads that drawing one node alone, in a frame of its own, makes.
std::vector<RecordingRenderer::Call> drawAlone(RecordingRenderer& r, TileNode* node) {
  r.clearCalls();
  r.beginFrame();
  node->drawTile();
  r.endFrame();
  return r.callsNamed("renderQuad");
}

TEST(Pyramid, FlatImageTwiceAsWideAsHigh) {
  FlatFixture f(4096, 2048, 512);
  EXPECT_EQ(f.image->getMaxLevel(), 3);
  EXPECT_EQ(f.image->getExtentX(), 1.0);
  EXPECT_EQ(f.image->getExtentY(), 0.5);
  EXPECT_EQ(f.printed, "max level: 3\n4096\n(1 0.5)\n");
  // Nodes are made as drawing reaches them: a view of the whole finest level makes
  // the whole tree. The bottom half of the root square has no nodes.
  EXPECT_EQ(f.image->countNodes(), 1);
  f.host.renderer.beginFrame();
  f.image->render(3, everything());
  f.host.renderer.endFrame();
  EXPECT_EQ(f.host.renderer.count("renderQuad"), 32);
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

TEST(Pyramid, EdgeTilesUseOnlyTheirImagePart) {
  FlatFixture f(5000, 2500, 512);
  ASSERT_EQ(f.image->getMaxLevel(), 4);
  TileNode* edge = f.node(4, 9, 4); // the bottom-right tile: 392 x 452 pixels
  ASSERT_NE(edge, nullptr);
  EXPECT_DOUBLE_EQ(edge->s1, 392.0 / 512);
  EXPECT_DOUBLE_EQ(edge->t1, 452.0 / 512);
  EXPECT_DOUBLE_EQ(edge->clippedX1, 5000.0 / 8192);
  EXPECT_EQ(f.node(4, 10, 0), nullptr);
  edge->loadTile();
  f.host.renderer.beginFrame();
  f.image->render(4, everything());
  f.host.renderer.endFrame();
  bool found = false;
  for (const auto& quad : f.host.renderer.callsNamed("renderQuad")) {
    if (quad.numbers[0] != edge->p[0].x || quad.numbers[1] != edge->p[0].y)
      continue;
    found = true;
    EXPECT_EQ(quad.numbers[16], 0.0f);
    EXPECT_EQ(quad.numbers[17], 0.0f);
    EXPECT_FLOAT_EQ(quad.numbers[18], 392.0f / 512);
    EXPECT_FLOAT_EQ(quad.numbers[19], 452.0f / 512);
    EXPECT_DOUBLE_EQ(quad.numbers[4], 5000.0 / 8192); // p1.x clipped to the image
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(f.host.renderer.misuse.empty());
}

TEST(Pyramid, MissingTilesAreRequestedAndDrawnFromTheNearestReadyAncestor) {
  FakeTileLoader loader;
  FlatFixture f(2048, 2048, 512, &loader); // levels 0..2
  TileNode* root = f.image->getRoot();
  TileNode* parent = f.node(1, 1, 0);
  TileNode* target = f.node(2, 3, 1); // lower right quarter of `parent`
  RecordingRenderer& r = f.host.renderer;

  const auto drawOnly = [&](TileNode* node) {
    const auto quads = drawAlone(r, node);
    EXPECT_EQ(quads.size(), 1u);
    return quads.empty() ? RecordingRenderer::Call("none") : quads[0];
  };

  // Nothing below the root is loaded: the root's texture, the part covering the node.
  auto quad = drawOnly(target);
  EXPECT_EQ(quad.texture, root->texture->id);
  EXPECT_FLOAT_EQ(quad.numbers[16], 0.75f);
  EXPECT_FLOAT_EQ(quad.numbers[17], 0.25f);
  EXPECT_FLOAT_EQ(quad.numbers[18], 1.0f);
  EXPECT_FLOAT_EQ(quad.numbers[19], 0.5f);
  ASSERT_EQ(loader.requested.size(), 1u);
  EXPECT_EQ(loader.requested[0], target);
  EXPECT_TRUE(target->imageTile.requested);

  // With the parent loaded, the parent's texture; no second request.
  parent->loadTile();
  quad = drawOnly(target);
  EXPECT_EQ(quad.texture, parent->texture->id);
  EXPECT_FLOAT_EQ(quad.numbers[16], 0.5f);
  EXPECT_FLOAT_EQ(quad.numbers[17], 0.5f);
  EXPECT_FLOAT_EQ(quad.numbers[18], 1.0f);
  EXPECT_FLOAT_EQ(quad.numbers[19], 1.0f);
  EXPECT_EQ(loader.requested.size(), 1u);

  // Loaded itself: its own texture, the whole of it.
  target->loadTile();
  quad = drawOnly(target);
  EXPECT_EQ(quad.texture, target->texture->id);
  EXPECT_EQ(std::vector<double>(quad.numbers.begin() + 16, quad.numbers.end()),
            (std::vector<double>{0, 0, 1, 1}));
  EXPECT_TRUE(r.misuse.empty());
}

// On an image twice as wide as high, with edge tiles, the part of an ancestor's
// texture that covers a tile: the image is 5000 x 2500 pixels in an 8192-pixel
// square (level 4 of 512-pixel tiles), so its extent is 0.6103515625 x 0.30517578125.
TEST(Pyramid, AncestorTexturesOfANonSquareImageWithEdgeTiles) {
  const struct {
    const char* name;
    int level, column, row; // the tile drawn, at level 4
    int ancestorLevel;      // its ready ancestor; nothing else is loaded
    float s0, t0, s1, t1;
  } cases[] = {
      // The root's texture holds the image at the unit square's own scale.
      {"inner tile from the root", 4, 2, 1, 0, 0.125f, 0.0625f, 0.1875f, 0.125f},
      // The bottom-right tile ends at the image's edge.
      {"edge tile from the root", 4, 9, 4, 0, 0.5625f, 0.25f, 0.6103515625f, 0.30517578125f},
      // Level-1 tile (1, 0) covers x 0.5..1 and y 0..0.5 and holds image pixels in
      // 0.220703125 x 0.6103515625 of its texture; per unit of the square its texture
      // coordinates grow by 2 in both directions.
      {"edge tile from an edge ancestor", 4, 9, 4, 1, 0.125f, 0.5f, 0.220703125f, 0.6103515625f},
  };
  for (const auto& c : cases) {
    FakeTileLoader loader;
    FlatFixture f(5000, 2500, 512, &loader);
    ASSERT_EQ(f.image->getMaxLevel(), 4);
    TileNode* node = f.node(c.level, c.column, c.row);
    ASSERT_NE(node, nullptr) << c.name;
    TileNode* ancestor = node;
    while (ancestor->level > c.ancestorLevel)
      ancestor = ancestor->parent;
    if (!ancestor->isReady())
      ancestor->loadTile();
    const auto quads = drawAlone(f.host.renderer, node);
    ASSERT_EQ(quads.size(), 1u) << c.name;
    EXPECT_EQ(quads[0].texture, ancestor->texture->id) << c.name;
    EXPECT_EQ(std::vector<double>(quads[0].numbers.begin() + 16, quads[0].numbers.end()),
              (std::vector<double>{c.s0, c.t0, c.s1, c.t1}))
        << c.name;
  }
}

TEST(Pyramid, NodeWhoseChildrenAreAllReadyIsDrawnFromThem) {
  FakeTileLoader loader;
  FlatFixture f(2048, 2048, 512, &loader);
  TileNode* node = f.node(1, 0, 0);
  node->makeChildren(); // as a frame of the finer level would have
  for (auto& child : node->children)
    child->loadTile();
  RecordingRenderer& r = f.host.renderer;
  const auto quads = drawAlone(r, node);
  ASSERT_EQ(quads.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(quads[i].texture, node->children[i]->texture->id) << i;
    EXPECT_EQ(quads[i].numbers[18], 1.0);
  }
  EXPECT_EQ(f.image->getRoot()->texture, nullptr); // the ancestor was not used
  EXPECT_EQ(loader.requested.size(), 1u);          // but the node itself is wanted

  // With one child missing, the ancestor takes over.
  node->children[2]->unloadTile();
  const auto fromAncestor = drawAlone(r, node);
  ASSERT_EQ(fromAncestor.size(), 1u);
  EXPECT_EQ(fromAncestor[0].texture, f.image->getRoot()->texture->id);
}

TEST(Pyramid, CullingAndRecycledTextures) {
  FakeTileLoader loader;
  FlatFixture f(1024, 1024, 512, &loader);
  RecordingRenderer& r = f.host.renderer;
  r.beginFrame();
  f.image->render(1, nothing());
  r.endFrame();
  EXPECT_EQ(r.count("renderQuad"), 0);
  EXPECT_TRUE(loader.requested.empty());

  // A texture from the free list is refilled instead of a new one being made.
  ImageData spare(512, 512, PixelFormat("R=16f G=16f B=16f"));
  RendererTexture* recycled = r.allocateTexture(spare);
  loader.freeTextures.push_back(recycled);
  const int allocations = r.count("allocateTexture");
  TileNode* child = f.node(1, 0, 0);
  child->loadTile();
  child->makeTexture();
  EXPECT_EQ(child->texture, recycled);
  EXPECT_EQ(r.count("allocateTexture"), allocations);
  EXPECT_EQ(r.count("reloadTexture"), 1);
  EXPECT_THROW(child->makeTexture(), EInternalError); // already has one
}

// The free list holds the textures of every open image: a stereo pair from two
// sources brings two tile sizes and maybe two formats. Only a texture made for the
// tile's size and format may take its pixels; the others are freed on the way.
TEST(Pyramid, RecycledTexturesFitTheTile) {
  const PixelFormat half("R=16f G=16f B=16f"), bytes("R=8u G=8u B=8u");
  struct Spare {
    int side;
    PixelFormat format;
  };
  const struct {
    const char* name;
    std::vector<Spare> freeList;
    int reused; // the spare the tile gets; -1 for a new texture
    int freed;
  } cases[] = {
      {"same size and format", {{512, half}}, 0, 0},
      {"smaller", {{256, half}}, -1, 1},
      {"larger", {{1024, half}}, -1, 1},
      {"8-bit", {{512, bytes}}, -1, 1},
      {"misfits before a fit", {{256, half}, {512, bytes}, {512, half}, {256, half}}, 2, 2},
  };
  for (const auto& c : cases) {
    FakeTileLoader loader;
    FlatFixture f(1024, 1024, 512, &loader);
    RecordingRenderer& r = f.host.renderer;
    std::vector<RendererTexture*> spares;
    std::vector<unsigned> ids;
    for (const Spare& spare : c.freeList) {
      spares.push_back(r.allocateTexture(ImageData(spare.side, spare.side, spare.format)));
      ids.push_back(spares.back()->id);
      loader.freeTextures.push_back(spares.back());
    }
    r.clearCalls();
    TileNode* child = f.node(1, 0, 0);
    child->loadTile();
    child->makeTexture();
    EXPECT_EQ(r.misuse, std::vector<std::string>{}) << c.name;
    if (c.reused >= 0) {
      EXPECT_EQ(child->texture, spares[static_cast<std::size_t>(c.reused)]) << c.name;
      EXPECT_EQ(r.count("allocateTexture"), 0) << c.name;
    } else {
      EXPECT_EQ(r.count("allocateTexture"), 1) << c.name;
      EXPECT_EQ(r.count("reloadTexture"), 0) << c.name;
    }
    EXPECT_EQ(r.count("freeTexture"), c.freed) << c.name;
    // Freed are the misfits met before the fit; the rest wait for another tile.
    for (const auto& call : r.callsNamed("freeTexture")) {
      const auto at = std::find(ids.begin(), ids.end(), call.texture) - ids.begin();
      EXPECT_TRUE(at < c.reused || c.reused < 0) << c.name << ": freed spare " << at;
    }
    EXPECT_EQ(loader.freeTextures.size(),
              c.freeList.size() - static_cast<std::size_t>(c.freed) - (c.reused >= 0))
        << c.name;
    const ImageData& held = r.textures[child->texture->id].pixels;
    EXPECT_EQ(held.width(), 512) << c.name;
    EXPECT_EQ(held.height(), 512) << c.name;
    for (RendererTexture* left : loader.freeTextures)
      r.freeTexture(left);
  }
}

TEST(Pyramid, DestructionFreesEveryTexture) {
  ImageHost host;
  {
    auto* source = new MemoryTileSource("CUBE", 1024, 1024, 512);
    testing::internal::CaptureStdout();
    Cube cube(&host, source);
    testing::internal::GetCapturedStdout();
    for (int face = 0; face < 6; ++face)
      findNode(cube.getRoot(face), 1, 1, 1)->loadTile();
    host.renderer.beginFrame();
    cube.render(1, everything());
    host.renderer.endFrame();
    EXPECT_EQ(host.renderer.liveTextures, 12); // the loaded node and its root, per face
    EXPECT_EQ(host.renderer.count("renderQuad"), 6 * 4);
  }
  EXPECT_EQ(host.renderer.liveTextures, 0);
  EXPECT_TRUE(host.renderer.misuse.empty());
}

TEST(Pyramid, CubeFacesAndStatistics) {
  ImageHost host;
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
  Cube cube(&host, source);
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
TEST(Pyramid, ACubeReadsItsRootsSideBySide) {
  if (std::thread::hardware_concurrency() < 2)
    GTEST_SKIP() << "one core reads one root at a time";
  using Address = MemoryTileSource::Address;
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "a root fails" : "all roots read");
    ImageHost host;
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
        cube = std::make_unique<Cube>(&host, source);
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

TEST(Pyramid, StatisticsOfIntegerAndDarkTiles) {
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

  ImageHost host;
  testing::internal::CaptureStdout();
  Flat flat(&host, new MemoryTileSource("FLAT", 512, 512, 512, PixelFormat("R=8u G=8u B=8u")));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(flat.getChromaticity()[1], 1.0);
  EXPECT_EQ(flat.getAverageColour()[2], 1.0);
}

TEST(Pyramid, ImagesTheViewerCannotShowAreRejected) {
  ImageHost host;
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
      Flat flat(&host, new MemoryTileSource("FLAT", 512, 512, 512, c.format));
      ADD_FAILURE() << "accepted " << c.format.toString();
    } catch (const EIosFailure& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  auto* nonSquare = new MemoryTileSource("FLAT", 1024, 1024, 512);
  nonSquare->tileHeight = 256;
  EXPECT_THROW(Flat(&host, nonSquare), EIosFailure);
}

// Views of a cube whose faces claim 16777216 pixels (level 15 of 512-pixel tiles;
// its whole tree would hold 8.6 billion nodes), each at the level the viewer would
// choose for its zoom.
struct HugeCubeView {
  double zoom;
  vec3 direction;
};

// Draws one frame of `view` of `cube` in an 800 x 600 window; returns the quads.
int drawView(Cube& cube, RecordingRenderer& r, const HugeCubeView& view) {
  const double fov = cube.zoomToFov(view.zoom, 800, 600);
  r.clearCalls();
  r.setPerspective(verticalFov(fov, 800, 600), 800.0 / 600, 0.01, 100);
  r.lookAt(0, 0, 0, view.direction.x, view.direction.y, view.direction.z, 0, 1, 0);
  r.beginFrame();
  cube.render(levelForZoom(view.zoom, cube.getMaxLevel()), r.getFrustum());
  r.endFrame();
  return r.count("renderQuad");
}

// The tree holds what the views reached, not what the source claims, and what they
// stop reaching goes again; the loader never keeps a node that went.
TEST(Pyramid, AHugeImageCostsWhatItsViewsReached) {
  FakeTileLoader loader;
  ImageHost host(&loader);
  testing::internal::CaptureStdout();
  Cube cube(&host, new MemoryTileSource("CUBE", 16777216, 16777216, 512));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(cube.getMaxLevel(), 15);
  EXPECT_EQ(cube.countNodes(), 6);
  RecordingRenderer& r = host.renderer;

  const HugeCubeView first{1.0, vec3(0.3, 0.1, 1)}; // the finest level
  const HugeCubeView others[] = {
      {0.0001, vec3(0.3, 0.1, 1)},  // level 2: most of a face
      {0.01, vec3(-1, 0.5, 0.2)},   // level 8, across two faces
      {2.0, vec3(0.2, -1, 0.1)},    // the finest level, looking down
      {0.5, vec3(0.99, 0.98, 0.97)} // level 14, at a corner of three faces
  };
  EXPECT_GT(drawView(cube, r, first), 0);
  const int firstNodes = cube.countNodes();
  // A view of about two tiles by two: up to four nodes reached at each of the 15
  // levels above the finest, each with four children.
  EXPECT_LE(firstNodes, 6 + 15 * 4 * 4) << firstNodes;
  int nodes = firstNodes;
  for (const auto& view : others) {
    EXPECT_GT(drawView(cube, r, view), 0) << view.zoom;
    const int now = cube.countNodes();
    EXPECT_GT(now, nodes) << view.zoom;
    EXPECT_LE(now - nodes, 15 * 16 * 4) << view.zoom; // up to four by four per level
    nodes = now;
  }
  // Back to the first view: the others go once drawing has not reached them for a
  // while, and with them their requests at the loader.
  for (std::uint32_t i = 0; i < IImage::keptRenders + IImage::pruneInterval; ++i)
    drawView(cube, r, first);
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

// Dropped tiles give their textures to the loader's free list, for the next tile.
TEST(Pyramid, DroppedTilesRecycleTheirTextures) {
  FakeTileLoader loader;
  FlatFixture f(2048, 2048, 512, &loader);
  TileNode* shown = f.node(2, 3, 3);
  shown->loadTile();
  RecordingRenderer& r = f.host.renderer;
  ASSERT_EQ(drawAlone(r, shown).size(), 1u);
  RendererTexture* texture = shown->texture;
  ASSERT_NE(texture, nullptr);
  // Frames of another level reach the level-1 nodes only.
  for (std::uint32_t i = 0; i < IImage::keptRenders + IImage::pruneInterval; ++i) {
    r.beginFrame();
    f.image->render(1, everything());
    r.endFrame();
  }
  EXPECT_EQ(f.image->countNodes(), 1 + 4);
  EXPECT_EQ(existingNode(f.image->getRoot(), 2, 3, 3), nullptr);
  ASSERT_EQ(loader.freeTextures.size(), 1u);
  EXPECT_EQ(loader.freeTextures.front(), texture);
  EXPECT_EQ(r.count("freeTexture"), 0);
  r.freeTexture(texture);
  loader.freeTextures.clear();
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
  ImageHost host;
  testing::internal::CaptureStdout();
  Cube cube(&host, new MemoryTileSource("CUBE", 4096, 4096, 512));
  Flat flat(&host, new MemoryTileSource("FLAT", 4096, 4096, 512));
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
