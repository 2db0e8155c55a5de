#include "FlatFixture.h"
#include "libutil/Exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The quads that drawing one node alone, in a frame of its own, makes.
std::vector<RecordingRenderer::Call> drawAlone(TileFrame& screen, TileNode* node) {
  RecordingRenderer& r = screen.renderer;
  r.clearCalls();
  r.beginFrame();
  node->drawTile(screen.context());
  r.endFrame();
  return r.callsNamed("renderQuad");
}

TEST(TileNode, EdgeTilesUseOnlyTheirImagePart) {
  FlatFixture f(5000, 2500, 512);
  ASSERT_EQ(f.image->getMaxLevel(), 4);
  TileNode* edge = f.node(4, 9, 4); // the bottom-right tile: 392 x 452 pixels
  ASSERT_NE(edge, nullptr);
  EXPECT_DOUBLE_EQ(edge->s1, 392.0 / 512);
  EXPECT_DOUBLE_EQ(edge->t1, 452.0 / 512);
  EXPECT_DOUBLE_EQ(edge->clippedX1, 5000.0 / 8192);
  EXPECT_EQ(f.node(4, 10, 0), nullptr);
  edge->loadTile();
  f.screen.renderer.beginFrame();
  f.image->render(4, everything(), f.screen.context());
  f.screen.renderer.endFrame();
  bool found = false;
  for (const auto& quad : f.screen.renderer.callsNamed("renderQuad")) {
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
  EXPECT_TRUE(f.screen.renderer.misuse.empty());
}

TEST(TileNode, MissingTilesAreRequestedAndDrawnFromTheNearestReadyAncestor) {
  FakeTileLoader loader;
  FlatFixture f(2048, 2048, 512, &loader); // levels 0..2
  TileNode* root = f.image->getRoot();
  TileNode* parent = f.node(1, 1, 0);
  TileNode* target = f.node(2, 3, 1); // lower right quarter of `parent`
  RecordingRenderer& r = f.screen.renderer;

  const auto drawOnly = [&](TileNode* node) {
    const auto quads = drawAlone(f.screen, node);
    EXPECT_EQ(quads.size(), 1u);
    return quads.empty() ? RecordingRenderer::Call("none") : quads[0];
  };

  // The texture a quad was drawn from and the part of it (s0, t0, s1, t1).
  const auto expectDrawnFrom = [](const RecordingRenderer::Call& quad, const TileNode* source,
                                  float s0, float t0, float s1, float t1) {
    EXPECT_EQ(quad.texture, source->texture->id);
    EXPECT_FLOAT_EQ(quad.numbers[16], s0);
    EXPECT_FLOAT_EQ(quad.numbers[17], t0);
    EXPECT_FLOAT_EQ(quad.numbers[18], s1);
    EXPECT_FLOAT_EQ(quad.numbers[19], t1);
  };

  // Nothing below the root is loaded: the root's texture, the part covering the node.
  auto quad = drawOnly(target);
  expectDrawnFrom(quad, root, 0.75f, 0.25f, 1.0f, 0.5f);
  ASSERT_EQ(loader.requested.size(), 1u);
  EXPECT_EQ(loader.requested[0], target);
  EXPECT_TRUE(target->imageTile.requested);

  // With the parent loaded, the parent's texture; no second request.
  parent->loadTile();
  quad = drawOnly(target);
  expectDrawnFrom(quad, parent, 0.5f, 0.5f, 1.0f, 1.0f);
  EXPECT_EQ(loader.requested.size(), 1u);

  // Loaded itself: its own texture, the whole of it.
  target->loadTile();
  quad = drawOnly(target);
  expectDrawnFrom(quad, target, 0, 0, 1, 1);
  EXPECT_TRUE(r.misuse.empty());
}

// On an image twice as wide as high, with edge tiles, the part of an ancestor's
// texture that covers a tile: the image is 5000 x 2500 pixels in an 8192-pixel
// square (level 4 of 512-pixel tiles), so its extent is 0.6103515625 x 0.30517578125.
TEST(TileNode, AncestorTexturesOfANonSquareImageWithEdgeTiles) {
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
    const auto quads = drawAlone(f.screen, node);
    ASSERT_EQ(quads.size(), 1u) << c.name;
    EXPECT_EQ(quads[0].texture, ancestor->texture->id) << c.name;
    EXPECT_EQ(std::vector<double>(quads[0].numbers.begin() + 16, quads[0].numbers.end()),
              (std::vector<double>{c.s0, c.t0, c.s1, c.t1}))
        << c.name;
  }
}

TEST(TileNode, NodeWhoseChildrenAreAllReadyIsDrawnFromThem) {
  FakeTileLoader loader;
  FlatFixture f(2048, 2048, 512, &loader);
  TileNode* node = f.node(1, 0, 0);
  node->makeChildren(); // as a frame of the finer level would have
  for (auto& child : node->children)
    child->loadTile();
  const auto quads = drawAlone(f.screen, node);
  ASSERT_EQ(quads.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(quads[i].texture, node->children[i]->texture->id) << i;
    EXPECT_EQ(quads[i].numbers[18], 1.0);
  }
  EXPECT_EQ(f.image->getRoot()->texture, nullptr); // the ancestor was not used
  EXPECT_EQ(loader.requested.size(), 1u);          // but the node itself is wanted

  // With one child missing, the ancestor takes over.
  node->children[2]->unloadTile();
  const auto fromAncestor = drawAlone(f.screen, node);
  ASSERT_EQ(fromAncestor.size(), 1u);
  EXPECT_EQ(fromAncestor[0].texture, f.image->getRoot()->texture->id);
}

TEST(TileNode, CullingAndRecycledTextures) {
  FakeTileLoader loader;
  FlatFixture f(1024, 1024, 512, &loader);
  RecordingRenderer& r = f.screen.renderer;
  r.beginFrame();
  f.image->render(1, nothing(), f.screen.context());
  r.endFrame();
  EXPECT_EQ(r.count("renderQuad"), 0);
  EXPECT_TRUE(loader.requested.empty());

  // A texture from the free list is refilled instead of a new one being made.
  ImageData spare(512, 512, PixelFormat("R=16f G=16f B=16f"));
  RendererTexture* recycled = r.allocateTexture(spare);
  f.screen.textures.recycle(recycled);
  const int allocations = r.count("allocateTexture");
  TileNode* child = f.node(1, 0, 0);
  child->loadTile();
  child->makeTexture(f.screen.textures);
  EXPECT_EQ(child->texture, recycled);
  EXPECT_EQ(r.count("allocateTexture"), allocations);
  EXPECT_EQ(r.count("reloadTexture"), 1);
  EXPECT_THROW(child->makeTexture(f.screen.textures), EInternalError); // already has one
}

// Dropped tiles give their textures to the loader's free list, for the next tile.
TEST(TileNode, DroppedTilesRecycleTheirTextures) {
  FakeTileLoader loader;
  FlatFixture f(2048, 2048, 512, &loader);
  TileNode* shown = f.node(2, 3, 3);
  shown->loadTile();
  RecordingRenderer& r = f.screen.renderer;
  ASSERT_EQ(drawAlone(f.screen, shown).size(), 1u);
  RendererTexture* texture = shown->texture;
  ASSERT_NE(texture, nullptr);
  // Frames of another level reach the level-1 nodes only.
  for (std::uint32_t i = 0; i < IImage::keptRenders + IImage::pruneInterval; ++i) {
    r.beginFrame();
    f.image->render(1, everything(), f.screen.context());
    r.endFrame();
  }
  EXPECT_EQ(f.image->countNodes(), 1 + 4);
  EXPECT_EQ(existingNode(f.image->getRoot(), 2, 3, 3), nullptr);
  ASSERT_EQ(f.screen.textures.freeCount(), 1u);
  EXPECT_EQ(r.count("freeTexture"), 0);
  // The free texture is the one the next tile of its size gets.
  TileNode* next = f.node(1, 0, 0);
  next->loadTile();
  next->makeTexture(f.screen.textures);
  EXPECT_EQ(next->texture, texture);
  EXPECT_EQ(f.screen.textures.freeCount(), 0u);
  EXPECT_TRUE(r.misuse.empty());
}

// A frame may draw on another renderer (a picture made off screen) with a store of
// its own: a node drawn there hands its texture back to its own store and takes one
// from the frame's; drawn on its first renderer again, it takes that store's free
// texture back. No renderer ever sees a texture of the other.
TEST(TileNode, AFrameOnAnotherRendererDrawsFromItsOwnTextures) {
  TileFrame offScreen;
  FlatFixture f(512, 512, 512);
  TileNode* root = f.image->getRoot();
  const auto draw = [&](TileFrame& screen) {
    screen.renderer.clearCalls();
    screen.renderer.beginFrame();
    f.image->render(0, everything(), screen.context());
    screen.renderer.endFrame();
    const auto quads = screen.renderer.callsNamed("renderQuad");
    EXPECT_EQ(quads.size(), 1u);
    return quads.empty() ? 0u : quads[0].texture;
  };
  const unsigned onScreen = draw(f.screen);
  RendererTexture* first = root->texture;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(onScreen, first->id);
  const unsigned offScreenTexture = draw(offScreen);
  ASSERT_NE(root->texture, nullptr);
  EXPECT_EQ(offScreenTexture, root->texture->id);
  EXPECT_EQ(root->textureStore, &offScreen.textures);
  EXPECT_EQ(f.screen.textures.freeCount(), 1u);
  EXPECT_EQ(offScreen.renderer.count("allocateTexture"), 1);
  draw(f.screen);
  EXPECT_EQ(root->texture, first);
  EXPECT_EQ(f.screen.renderer.count("reloadTexture"), 1);
  EXPECT_EQ(offScreen.textures.freeCount(), 1u);
  EXPECT_EQ(f.screen.renderer.misuse, std::vector<std::string>{});
  EXPECT_EQ(offScreen.renderer.misuse, std::vector<std::string>{});
}

} // namespace
