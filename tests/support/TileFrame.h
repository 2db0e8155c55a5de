#pragma once
// What a frame of the pyramid draws with, as the viewer would hand it: a recording
// renderer with its texture store and, optionally, a loader.

#include "RecordingRenderer.h"
#include "viewer/Cube.h"
#include "viewer/Flat.h"
#include "viewer/FrameContext.h"
#include "viewer/ITileLoader.h"
#include "viewer/Image.h"
#include "viewer/ImageFactory.h"
#include "viewer/TextureStore.h"
#include "viewer/TileNode.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// Records requests instead of loading.
struct FakeTileLoader : ITileLoader {
  void request(TileNode* node) override {
    if (node->imageTile.requested.exchange(true))
      return;
    node->loader = this;
    requested.push_back(node);
  }
  void forget(TileNode* node) override {
    requested.erase(std::remove(requested.begin(), requested.end(), node), requested.end());
    node->imageTile.requested = false;
  }
  std::uint32_t startFrame() override { return ++frames; }
  CMutex& getEvictionMutex() override { return mutex; }

  std::vector<TileNode*> requested; // and not forgotten
  std::uint32_t frames = 0;
  CMutex mutex;
};

// Images drawn here must go before it: its store's textures are released with it.
struct TileFrame {
  // Set up as the viewer sets its renderer up after init. With fullQuality the
  // textures keep the tiles' pixels as they are (RecordingRenderer).
  explicit TileFrame(ITileLoader* loader = nullptr, bool fullQuality = false)
      : renderer(fullQuality), textures(renderer), loader(loader) {
    renderer.setGamma(2.0f);
    renderer.setWhiteBalance(1, 1, 1);
  }
  FrameContext context() { return FrameContext(textures, loader); }

  RecordingRenderer renderer;
  TextureStore textures;
  ITileLoader* loader;
};

// A frustum that rejects nothing (all planes zero) and one that rejects everything.
inline Frustum everything() { return Frustum{}; }
inline Frustum nothing() {
  Frustum f;
  f.planes[0] = {0, 0, 0, -1};
  return f;
}

// The node of a tree at (level, column, row), or null where the image has none;
// makes the nodes on the way, as drawing would (GUI thread).
inline TileNode* findNode(TileNode* root, int level, int column, int row) {
  if (!root || root->level > level)
    return nullptr;
  if (root->level == level)
    return root->column == column && root->row == row ? root : nullptr;
  // Only the child whose quarter holds the tile: the others stay unmade.
  const int shift = level - root->level - 1;
  const int right = (column >> shift) & 1, lower = (row >> shift) & 1;
  static const int quarter[2][2] = {{0, 3}, {1, 2}}; // [right][lower]
  if ((column >> (shift + 1)) != root->column || (row >> (shift + 1)) != root->row)
    return nullptr;
  root->makeChildren();
  return findNode(root->children[quarter[right][lower]].get(), level, column, row);
}

// The node at (level, column, row) if it exists, without making any.
inline TileNode* existingNode(TileNode* root, int level, int column, int row) {
  if (!root || root->level > level)
    return nullptr;
  if (root->level == level)
    return root->column == column && root->row == row ? root : nullptr;
  for (auto& child : root->children)
    if (TileNode* found = existingNode(child.get(), level, column, row))
      return found;
  return nullptr;
}

inline int countNodes(const TileNode* node, int level) {
  if (!node)
    return 0;
  if (node->level == level)
    return 1;
  int n = 0;
  for (const auto& child : node->children)
    n += countNodes(child.get(), level);
  return n;
}
