/*
 * Draws an image from a quadtree that grows where the view looks and shrinks where it no longer
 * does. drawLevel descends from a root, skips boxes outside the frustum, makes children on the way
 * and calls drawTile at the requested level. A tile without pixels is requested from the loader,
 * and its children or an ancestor stand in for it meanwhile. loadTile or takePixels supplies the
 * pixels later, and a texture is made from them at the first draw that needs it. Render counts
 * stamped while drawing tell dropStaleChildren which branches to remove.
 */
#include "viewer/TileNode.h"

#include "libutil/Exceptions.h"
#include "viewer/FrameContext.h"
#include "viewer/ITileLoader.h"
#include "viewer/Image.h"
#include "viewer/Renderer.h"
#include "viewer/TextureStore.h"
#include "viewer/TilePixels.h"
#include "viewer/ViewCompleteness.h"

#include <algorithm>

// The start of the rectangle must lie inside the image extent. For x from 0.5 to 1 and an extent
// of 0.75, clippedX1 is 0.75 and s1 is 0.25 / 0.5 = 0.5: half the texture's width holds image
// pixels. reachedRender starts at the current count, so a new node is not stale before it is first
// drawn.
TileNode::TileNode(IImage* image, TileNode* parent, const IGeometry* cornerGeometry, double x0,
                   double y0, double x1, double y1, int column, int row, int level, int face)
    : x0(x0), y0(y0), x1(x1), y1(y1), column(column), row(row), level(level), face(face),
      parent(parent), image(image), reachedRender(image->getRenderCount()),
      cornerGeometry(cornerGeometry) {
  clippedX1 = std::min(x1, image->getExtentX());
  clippedY1 = std::min(y1, image->getExtentY());
  s1 = std::min(1.0, (image->getExtentX() - x0) / (x1 - x0));
  t1 = std::min(1.0, (image->getExtentY() - y0) / (y1 - y0));
  // The corners run round the tile from its minimum; renderQuad is given them in this order.
  p[0] = cornerGeometry->imageToPoint(x0, y0);
  p[1] = cornerGeometry->imageToPoint(clippedX1, y0);
  p[2] = cornerGeometry->imageToPoint(clippedX1, clippedY1);
  p[3] = cornerGeometry->imageToPoint(x0, clippedY1);
  boxMinimum = boxMaximum = p[0];
  for (const auto& corner : p) {
    boxMinimum =
        pointxyz<double>(std::min(boxMinimum.x, corner.x), std::min(boxMinimum.y, corner.y),
                         std::min(boxMinimum.z, corner.z));
    boxMaximum =
        pointxyz<double>(std::max(boxMaximum.x, corner.x), std::max(boxMaximum.y, corner.y),
                         std::max(boxMaximum.z, corner.z));
  }
}

TileNode::~TileNode() {
  // Left to the member destructors, the children would outlive this body; here they go while their
  // parent is still whole.
  for (auto& child : children)
    child.reset();
  // Only a requested node can be in a list of the loader or in one of its reads.
  if (imageTile.requested.load() && loader)
    loader->forget(this);
  if (texture)
    textureStore->release(texture);
  texture = nullptr;
}

void TileNode::makeChildren() {
  if (level >= image->getMaxLevel() || children[0])
    return;
  // Each level doubles the grid: a node at column 1, row 0 gets children in columns 2 and 3, rows
  // 0 and 1. The quarters run round the node in the same order as the corners in p.
  const double xm = (x0 + x1) / 2, ym = (y0 + y1) / 2;
  const struct {
    double x0, y0, x1, y1;
    int column, row;
  } quarters[4] = {
      {x0, y0, xm, ym, 2 * column, 2 * row},
      {xm, y0, x1, ym, 2 * column + 1, 2 * row},
      {xm, ym, x1, y1, 2 * column + 1, 2 * row + 1},
      {x0, ym, xm, y1, 2 * column, 2 * row + 1},
  };
  // Child 0 shares the node's minimum, which lies inside the image: it always exists.
  for (int i = 0; i < 4; ++i) {
    const auto& q = quarters[i];
    // The comparison is strict because a quarter that begins exactly at the extent holds no image
    // pixels. With an extent of 0.5 in y, a root from 0 to 1 gets only children 0 and 1.
    if (q.x0 < image->getExtentX() && q.y0 < image->getExtentY())
      children[i] = std::make_unique<TileNode>(image, this, cornerGeometry, q.x0, q.y0, q.x1, q.y1,
                                               q.column, q.row, level + 1, face);
  }
}

// Siblings stay or go as one set, since makeChildren takes a non-null children[0] to mean that the
// set is complete. One sibling reached recently therefore keeps them all, and the search goes on
// one level down.
void TileNode::dropStaleChildren() {
  if (!children[0])
    return;
  const std::uint32_t now = image->getRenderCount();
  bool anyReached = false;
  // The unsigned difference stays right when the render count wraps past its maximum.
  for (const auto& child : children)
    if (child && now - child->reachedRender <= IImage::keptRenders)
      anyReached = true;
  if (anyReached) {
    for (auto& child : children)
      if (child)
        child->dropStaleChildren();
    return;
  }
  for (auto& child : children)
    if (child) {
      // Must come before the reset: the destructor would give the textures to the renderer instead
      // of leaving them for reuse.
      child->recycleTextures();
      child.reset();
    }
}

void TileNode::recycleTextures() {
  for (auto& child : children)
    if (child)
      child->recycleTextures();
  if (!texture)
    return;
  textureStore->recycle(texture);
  // Once on the free list the texture may go to another tile, so the node must forget it or its
  // destructor would release it as well.
  texture = nullptr;
  textureStore = nullptr;
}

int TileNode::countNodes() const {
  int count = 1;
  for (const auto& child : children)
    if (child)
      count += child->countNodes();
  return count;
}

int TileNode::pixelBytes() const { return image->getTileSource()->bytesPerTile(); }

void TileNode::loadTile() {
  readTilePixels(*image->getTileSource(), imageTile.pixels, column, row, level, face);
  // The release store pairs with the acquire load in isReady: a thread that sees the flag also
  // sees the finished pixels.
  imageTile.ready.store(true, std::memory_order_release);
}

void TileNode::takePixels(MemoryBlock<char>& pixels) {
  imageTile.pixels = std::move(pixels);
  imageTile.ready.store(true, std::memory_order_release);
}

void TileNode::unloadTile() {
  // The flag falls before the pixels go, so that a later check cannot find a ready tile with an
  // empty block. The texture is left alone, but drawTile does not use it until the tile is ready
  // again.
  imageTile.ready.store(false, std::memory_order_release);
  imageTile.pixels.clear();
}

void TileNode::drawLevel(int requestedLevel, const Frustum& frustum, const FrameContext& frame) {
  if (!frustum.intersectsBox(boxMinimum, boxMaximum))
    return;
  // Stamped only after the frustum test: a branch out of view keeps its old count and ages until
  // dropStaleChildren removes it.
  reachedRender = image->getRenderCount();
  if (level == requestedLevel) {
    // Counted here, not in drawTile, which also draws the children standing in
    // for a tile that is missing.
    if (frame.counted) {
      ++frame.counted->wantedTiles;
      if (isReady())
        ++frame.counted->heldTiles;
    }
    drawTile(frame);
    return;
  }
  // A level above the node's is drawn by no descendant: nothing is made for it.
  if (level > requestedLevel)
    return;
  makeChildren();
  for (auto& child : children)
    if (child)
      child->drawLevel(requestedLevel, frustum, frame);
}

void TileNode::drawTile(const FrameContext& frame) {
  // Whether ready or not, a tile drawn is in view: the loader keeps its pixels for
  // as long as frames draw it.
  reachedRender = image->getRenderCount();
  drawnFrame = image->getFrame();
  TileNode* source = this;
  if (!isReady()) {
    if (frame.loader)
      frame.loader->request(this);
    // Children stand in only when all that exist are ready, since a missing one would leave a
    // hole. Being ready, they draw from their own pixels.
    bool anyChild = false, allChildrenReady = true;
    for (auto& child : children)
      if (child) {
        anyChild = true;
        allChildrenReady = allChildrenReady && child->isReady();
      }
    if (anyChild && allChildrenReady) {
      for (auto& child : children)
        if (child)
          child->drawTile(frame);
      return;
    }
    // Otherwise the nearest ready ancestor lends the part of its texture that covers this tile, at
    // a coarser resolution.
    source = parent;
    while (source && !source->isReady())
      source = source->parent;
    if (!source)
      return; // only a root that failed to load has no ready ancestor
    // The ancestor counts as drawn too, so that its pixels stay while others depend on them.
    source->drawnFrame = image->getFrame();
  }
  IRenderer& renderer = frame.renderer;
  renderer.setTexture(source->textureIn(frame.textures));
  if (source == this) {
    renderer.renderQuad(p[0], p[1], p[2], p[3], 0.0f, 0.0f, static_cast<float>(s1),
                        static_cast<float>(t1));
    return;
  }
  // Image coordinates become texture coordinates by scaling the source's clipped width wa to its
  // used share sa. For a source from 0.5 to 1 clipped at 0.75, wa is 0.25 and sa 0.5, so a tile
  // from 0.625 to 0.75 draws from 0.25 to 0.5.
  const double wa = source->clippedX1 - source->x0, ha = source->clippedY1 - source->y0;
  const double sa = source->s1, ta = source->t1;
  renderer.renderQuad(p[0], p[1], p[2], p[3], static_cast<float>((x0 - source->x0) * sa / wa),
                      static_cast<float>((y0 - source->y0) * ta / ha),
                      static_cast<float>((clippedX1 - source->x0) * sa / wa),
                      static_cast<float>((clippedY1 - source->y0) * ta / ha));
}

RendererTexture* TileNode::textureIn(TextureStore& textures) {
  // A texture belongs to its store's renderer, so one from another store cannot be drawn here and
  // goes back to its owner.
  if (texture && textureStore != &textures) {
    textureStore->recycle(texture);
    texture = nullptr;
    textureStore = nullptr;
  }
  if (!texture)
    makeTexture(textures);
  return texture;
}

void TileNode::makeTexture(TextureStore& textures) {
  // Without ready pixels there is nothing to upload, and a texture already held would be
  // overwritten and lost.
  KALVORA_CHECK(isReady(), "TileNode::makeTexture");
  KALVORA_CHECK(!texture, "TileNode::makeTexture");
  const IImageTileSource& source = *image->getTileSource();
  const ImageData pixels(imageTile.pixels.data(), source.tileWidth, source.tileHeight,
                         source.pixelFormat);
  texture = textures.acquire(pixels);
  // Remembered because the texture must return to the store it came from. If acquire throws, the
  // node has recorded no texture.
  textureStore = &textures;
}
