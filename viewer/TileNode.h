#pragma once
// One tile of an image's quadtree: its place in the image and in the scene, its
// pixels once loaded, and the texture drawn from them. The threading rules are those
// of the image (Image.h): pixels are published by `ready`; the texture, the frame it
// was last drawn in and the loader's hold on the node change only under the
// loader's eviction mutex once a loader runs.

#include "libutil/MemoryBlock.h"
#include "viewer/Frustum.h"
#include "viewer/Geometry.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class IImage;
class ITileLoader;
class TextureStore;
struct FrameContext;
struct RendererTexture;

// The pixels of one tile.
struct ImageTile {
  MemoryBlock<char> pixels; // empty while not loaded
  std::atomic<bool> ready{false};
  std::atomic<bool> requested{false};
};

class TileNode {
public:
  // Places the corners with `cornerGeometry`, which must outlive the node.
  TileNode(IImage* image, TileNode* parent, const IGeometry* cornerGeometry, double x0, double y0,
           double x1, double y1, int column, int row, int level, int face);
  TileNode(const TileNode&) = delete;
  TileNode& operator=(const TileNode&) = delete;
  // Children first; withdraws the node from its loader when it is requested; then
  // the texture (released through its store), then the pixels.
  ~TileNode();

  // Makes the children, all of them at once, unless they exist or the node is at
  // the image's maximum level. GUI thread.
  void makeChildren();
  // Drops, with their subtrees, the children that drawing has not reached during
  // the last IImage::keptRenders renders, when none of them was reached. Their
  // textures go to their stores' free lists.
  void dropStaleChildren();
  // Nodes in this subtree, this one included.
  int countNodes() const;

  // Bytes of the tile's pixel block once loaded.
  int pixelBytes() const;
  // Reads the tile's pixels from the image's source, then marks it ready.
  void loadTile();
  // Takes pixels read elsewhere (a whole tile), then marks it ready.
  void takePixels(MemoryBlock<char>& pixels);
  void unloadTile();

  void drawLevel(int level, const Frustum& frustum, const FrameContext& frame);
  void drawTile(const FrameContext& frame);
  // Makes the texture from the ready pixels, through `textures`.
  void makeTexture(TextureStore& textures);

  bool isReady() const { return imageTile.ready.load(std::memory_order_acquire); }

  // Unit-square rectangle, its maximum clipped to the image extent, and the part of
  // the texture that holds image pixels.
  double x0, y0, x1, y1;
  double clippedX1, clippedY1;
  double s1, t1;
  int column, row, level, face;
  std::array<pointxyz<double>, 4> p; // p0..p3 in the scene
  pointxyz<double> boxMinimum, boxMaximum;
  // Made together and dropped together: all null, or every child inside the image.
  std::array<std::unique_ptr<TileNode>, 4> children;
  TileNode* parent;
  ImageTile imageTile;
  IImage* image;
  // The loader that took the node's request, set by the loader as it takes one (GUI
  // thread); it must outlive the node.
  ITileLoader* loader = nullptr;
  // Held from `textureStore`; guarded by the eviction mutex once a loader runs.
  RendererTexture* texture = nullptr;
  TextureStore* textureStore = nullptr;
  // The loader's number of the last frame that drew the tile or drew from its
  // texture, 0 for none; guarded by the eviction mutex.
  std::uint32_t drawnFrame = 0;
  // The image's render count when drawing last reached the node (GUI thread).
  std::uint32_t reachedRender;

private:
  // Hands the textures of the subtree back to their stores' free lists.
  void recycleTextures();
  // The texture to draw from in a frame that uses `textures`: one held from another
  // store goes back to that store, and the pixels are made a texture again.
  RendererTexture* textureIn(TextureStore& textures);

  const IGeometry* cornerGeometry;
};
