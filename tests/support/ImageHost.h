#pragma once
// A viewer stand-in for the pyramid: a recording renderer and, optionally, a loader.

#include "RecordingRenderer.h"
#include "viewer/Image.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

// Records requests instead of loading; hands out textures placed in its free list.
struct FakeTileLoader : ITileLoader {
  void request(TileNode* node) override {
    if (!node->imageTile.requested.exchange(true))
      requested.push_back(node);
  }
  RendererTexture* takeFreeTexture() override {
    if (freeTextures.empty())
      return nullptr;
    RendererTexture* t = freeTextures.front();
    freeTextures.pop_front();
    return t;
  }
  void recycleTexture(RendererTexture* texture) override { freeTextures.push_back(texture); }
  void forget(TileNode* node) override {
    requested.erase(std::remove(requested.begin(), requested.end(), node), requested.end());
    node->imageTile.requested = false;
  }
  std::uint32_t startFrame() override { return ++frames; }
  CMutex& getEvictionMutex() override { return mutex; }

  std::vector<TileNode*> requested; // and not forgotten
  std::deque<RendererTexture*> freeTextures;
  std::uint32_t frames = 0;
  CMutex mutex;
};

struct ImageHost : IImageHost {
  // Set up as the viewer sets its renderer up after init. With fullQuality the
  // textures keep the tiles' pixels as they are (RecordingRenderer).
  explicit ImageHost(ITileLoader* loader = nullptr, bool fullQuality = false)
      : renderer(fullQuality), loader(loader) {
    renderer.setGamma(2.0f);
    renderer.setWhiteBalance(1, 1, 1);
  }
  IRenderer* getRenderer() override { return &renderer; }
  ITileLoader* getTileLoader() override { return loader; }

  RecordingRenderer renderer;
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
