#include "viewer/Image.h"

#include "libutil/Exceptions.h"
#include "libutil/Translate.h"
#include "viewer/Constraints.h"

#include <Imath/half.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

// ---------------------------------------------------------------- TileNode

TileNode::TileNode(IImageHost* host, IImage* image, TileNode* parent,
                   const IGeometry* cornerGeometry, double x0, double y0, double x1, double y1,
                   int column, int row, int level, int face)
    : x0(x0), y0(y0), x1(x1), y1(y1), column(column), row(row), level(level), face(face),
      parent(parent), host(host), image(image), reachedRender(image->getRenderCount()),
      cornerGeometry(cornerGeometry) {
  clippedX1 = std::min(x1, image->getExtentX());
  clippedY1 = std::min(y1, image->getExtentY());
  s1 = std::min(1.0, (image->getExtentX() - x0) / (x1 - x0));
  t1 = std::min(1.0, (image->getExtentY() - y0) / (y1 - y0));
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
  for (auto& child : children)
    child.reset();
  // Only a requested node can be in a list of the loader or in one of its reads.
  if (imageTile.requested.load())
    if (ITileLoader* loader = host->getTileLoader())
      loader->forget(this);
  if (texture)
    host->getRenderer()->freeTexture(texture);
  texture = nullptr;
}

void TileNode::makeChildren() {
  if (level >= image->getMaxLevel() || children[0])
    return;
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
    if (q.x0 < image->getExtentX() && q.y0 < image->getExtentY())
      children[i] = std::make_unique<TileNode>(host, image, this, cornerGeometry, q.x0, q.y0, q.x1,
                                               q.y1, q.column, q.row, level + 1, face);
  }
}

void TileNode::dropStaleChildren() {
  if (!children[0])
    return;
  const std::uint32_t now = image->getRenderCount();
  bool anyReached = false;
  for (const auto& child : children)
    if (child && now - child->reachedRender <= IImage::keptRenders)
      anyReached = true;
  if (anyReached) {
    for (auto& child : children)
      if (child)
        child->dropStaleChildren();
    return;
  }
  ITileLoader* loader = host->getTileLoader();
  for (auto& child : children)
    if (child) {
      child->releaseTextures(loader);
      child.reset();
    }
}

void TileNode::releaseTextures(ITileLoader* loader) {
  for (auto& child : children)
    if (child)
      child->releaseTextures(loader);
  if (!texture)
    return;
  if (loader)
    loader->recycleTexture(texture);
  else
    host->getRenderer()->freeTexture(texture);
  texture = nullptr;
}

int TileNode::countNodes() const {
  int count = 1;
  for (const auto& child : children)
    if (child)
      count += child->countNodes();
  return count;
}

int TileNode::pixelBytes() const { return image->getTileSource()->bytesPerTile(); }

void readTilePixels(IImageTileSource& source, MemoryBlock<char>& pixels, int column, int row,
                    int level, int face) {
  const int bytes = source.bytesPerTile();
  // Tiles come and go by the hundred at one size: pooled memory serves the next
  // tile without the page faults of fresh memory, which cost as much as decoding.
  pixels.allocatePooled(bytes);
  // Edge tiles of a file fill only their top-left part; the rest must not be
  // left-over heap bytes that would reach the statistics or the texture border.
  std::memset(pixels.data(), 0, static_cast<std::size_t>(bytes));
  source.readTile(pixels, column, row, level, face);
}

void TileNode::loadTile() {
  readTilePixels(*image->getTileSource(), imageTile.pixels, column, row, level, face);
  imageTile.ready.store(true, std::memory_order_release);
}

void TileNode::takePixels(MemoryBlock<char>& pixels) {
  imageTile.pixels = std::move(pixels);
  imageTile.ready.store(true, std::memory_order_release);
}

void TileNode::unloadTile() {
  imageTile.ready.store(false, std::memory_order_release);
  imageTile.pixels.clear();
}

void TileNode::drawLevel(int requestedLevel, const Frustum& frustum) {
  if (!frustum.intersectsBox(boxMinimum, boxMaximum))
    return;
  reachedRender = image->getRenderCount();
  if (level == requestedLevel) {
    drawTile();
    return;
  }
  // A level above the node's is drawn by no descendant: nothing is made for it.
  if (level > requestedLevel)
    return;
  makeChildren();
  for (auto& child : children)
    if (child)
      child->drawLevel(requestedLevel, frustum);
}

void TileNode::drawTile() {
  // Whether ready or not, a tile drawn is in view: the loader keeps its pixels for
  // as long as frames draw it.
  reachedRender = image->getRenderCount();
  drawnFrame = image->getFrame();
  TileNode* source = this;
  if (!isReady()) {
    if (ITileLoader* loader = host->getTileLoader())
      loader->request(this);
    bool anyChild = false, allChildrenReady = true;
    for (auto& child : children)
      if (child) {
        anyChild = true;
        allChildrenReady = allChildrenReady && child->isReady();
      }
    if (anyChild && allChildrenReady) {
      for (auto& child : children)
        if (child)
          child->drawTile();
      return;
    }
    source = parent;
    while (source && !source->isReady())
      source = source->parent;
    if (!source)
      return; // only a root that failed to load has no ready ancestor
    source->drawnFrame = image->getFrame();
  }
  if (!source->texture)
    source->makeTexture();
  IRenderer& renderer = *host->getRenderer();
  renderer.setTexture(source->texture);
  if (source == this) {
    renderer.renderQuad(p[0], p[1], p[2], p[3], 0.0f, 0.0f, static_cast<float>(s1),
                        static_cast<float>(t1));
    return;
  }
  const double wa = source->clippedX1 - source->x0, ha = source->clippedY1 - source->y0;
  const double sa = source->s1, ta = source->t1;
  renderer.renderQuad(p[0], p[1], p[2], p[3], static_cast<float>((x0 - source->x0) * sa / wa),
                      static_cast<float>((y0 - source->y0) * ta / ha),
                      static_cast<float>((clippedX1 - source->x0) * sa / wa),
                      static_cast<float>((clippedY1 - source->y0) * ta / ha));
}

void TileNode::makeTexture() {
  KALVORA_CHECK(isReady(), "TileNode::makeTexture");
  KALVORA_CHECK(!texture, "TileNode::makeTexture");
  const IImageTileSource& source = *image->getTileSource();
  const ImageData pixels(imageTile.pixels.data(), source.tileWidth, source.tileHeight,
                         source.pixelFormat);
  IRenderer& renderer = *host->getRenderer();
  ITileLoader* loader = host->getTileLoader();
  // The free list holds the textures of every open image, whose tiles may differ in
  // size and format (a stereo pair from two sources). A texture of another size
  // would hold the tile cut or padded, one of another format would take the wrong
  // tone-mapping path: those are freed, here, where the renderer may be called.
  RendererTexture* recycled = nullptr;
  if (loader)
    while ((recycled = loader->takeFreeTexture()) && !recycled->fits(pixels))
      renderer.freeTexture(recycled);
  if (recycled) {
    try {
      renderer.reloadTexture(recycled, pixels);
    } catch (...) {
      renderer.freeTexture(recycled);
      throw;
    }
    texture = recycled;
  } else {
    texture = renderer.allocateTexture(pixels);
  }
}

// ---------------------------------------------------------------- statistics

namespace {
// Integer formats carry no light values; they are taken as neutral.
bool hasLightValues(const PixelFormat& format) {
  KALVORA_CHECK(format.isRGB(), "colour statistics: pf.isRGB()");
  if (format.type != 3)
    return false;
  KALVORA_CHECK(format.isHalf(), "colour statistics: pf.isHalf()");
  return true;
}
} // namespace

std::array<double, 3> tileAverageColour(const MemoryBlock<char>& pixels,
                                        const PixelFormat& format) {
  if (!hasLightValues(format))
    return {1, 1, 1};
  const auto* h = reinterpret_cast<const half*>(pixels.data());
  const int count = pixels.size() / (format.channels * format.channelSize);
  std::array<double, 3> sum{0, 0, 0};
  for (int i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c)
      sum[c] += static_cast<float>(h[3 * i + c]);
  for (double& s : sum)
    s /= count;
  return sum;
}

std::array<double, 3> tileChromaticity(const MemoryBlock<char>& pixels, const PixelFormat& format) {
  if (!hasLightValues(format))
    return {1, 1, 1};
  const auto* h = reinterpret_cast<const half*>(pixels.data());
  const int count = pixels.size() / (format.channels * format.channelSize);
  std::array<double, 3> v{0, 0, 0};
  for (int i = 0; i < count; ++i) {
    const float r = h[3 * i], g = h[3 * i + 1], b = h[3 * i + 2];
    const float m = static_cast<float>(half((r + g + b) / 3));
    if (m > 0) {
      v[0] += r / m;
      v[1] += g / m;
      v[2] += b / m;
    }
  }
  const double mean = (v[0] + v[1] + v[2]) / 3;
  // A tile without a single lit pixel says nothing about the light's colour.
  if (!(mean > 0))
    return {1, 1, 1};
  for (double& c : v)
    c /= mean;
  return v;
}

// ---------------------------------------------------------------- IImage

namespace {
// Runs work(0) .. work(count - 1) on one thread per core, the calling thread
// among them; rethrows the first failure once every thread has ended.
void forEachInParallel(int count, const std::function<void(int)>& work) {
  std::atomic<int> next{0};
  std::mutex failureMutex;
  std::exception_ptr failure;
  const auto worker = [&] {
    for (int i; (i = next++) < count;) {
      try {
        work(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure)
          failure = std::current_exception();
      }
    }
  };
  const int threads =
      std::min(count, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  std::vector<std::thread> helpers;
  try {
    for (int t = 1; t < threads; ++t)
      helpers.emplace_back(worker);
  } catch (...) {
    // Fewer helpers than cores: the calling thread does the rest.
  }
  worker();
  for (auto& helper : helpers)
    helper.join();
  if (failure)
    std::rethrow_exception(failure);
}
} // namespace

IImage::IImage(IImageHost* host, std::shared_ptr<IImageTileSource> shared, IGeometry* geometry,
               IConstraints* constraints)
    : host(host), tileSource(std::move(shared)), geometry(geometry), constraints(constraints) {
  const IImageTileSource* source = tileSource.get();
  const PixelFormat& format = source->pixelFormat;
  if (!format.isRGB() || (format.isFloatingPoint() && !format.isHalf()))
    throw EIosFailure(std::ostringstream() << translate(
                          "Error opening image '%1': pixel format '%2' can not be shown; images "
                          "need three channels, of 8-bit integers or half floats.",
                          {source->url, format.toString()}));
  source->checkLevelParameters();
  const int tileSize = source->tileSize();
  maxLevel = source->maxLevel();
  const double side = std::ldexp(static_cast<double>(tileSize), maxLevel);
  extentX = source->width / side;
  extentY = source->height / side;
  std::cout << "max level: " << maxLevel << "\n"
            << side << "\n"
            << "(" << extentX << " " << extentY << ")" << std::endl;
}

IImage::~IImage() = default;

double IImage::zoomToFovWith(double k, double zoom, unsigned width, unsigned height) const {
  const double a = width, b = height;
  const double q = k * extentX * a / tileSource->width;
  return std::sqrt(a * a + b * b) * 2 * std::atan(q / zoom) / a;
}

double IImage::fovToZoomWith(double k, double fov, unsigned width, unsigned height) const {
  const double a = width, b = height;
  const double q = k * extentX * a / tileSource->width;
  return q / std::tan((a * fov / 2) / std::sqrt(a * a + b * b));
}

std::unique_ptr<TileNode> IImage::makeRoot(int face, const IGeometry* cornerGeometry) {
  return std::make_unique<TileNode>(host, this, nullptr, cornerGeometry, 0, 0, 1, 1, 0, 0, 0, face);
}

void IImage::renderRoots(TileNode* const* roots, int count, int level, const Frustum& frustum) {
  ITileLoader* loader = host->getTileLoader();
  std::unique_ptr<CLock> lock;
  if (loader)
    lock = std::make_unique<CLock>(loader->getEvictionMutex());
  ++renders;
  frame = loader ? loader->startFrame() : frame + 1;
  // Levels outside the pyramid have no tiles: drawing them would only make nodes.
  if (level >= 0 && level <= maxLevel)
    for (int i = 0; i < count; ++i)
      roots[i]->drawLevel(level, frustum);
  if (renders % pruneInterval == 0)
    for (int i = 0; i < count; ++i)
      roots[i]->dropStaleChildren();
}

// ---------------------------------------------------------------- Cube, Flat

Cube::Cube(IImageHost* host, IImageTileSource* source)
    : Cube(host, std::shared_ptr<IImageTileSource>(source)) {}

Cube::Cube(IImageHost* host, std::shared_ptr<IImageTileSource> shared)
    : IImage(host, std::move(shared), new SphericalGeometry, new SphericalConstraints) {
  const IImageTileSource* source = tileSource.get();
  for (int face = 0; face < 6; ++face) {
    faceGeometries[face] = std::make_unique<FlatGeometry>(cubeFaceGeometry(face));
    roots[face] = makeRoot(face, faceGeometries[face].get());
  }
  // The first frame waits for the six roots: they are read side by side, each on
  // its own core where there are enough.
  std::array<std::array<double, 3>, 6> chromas{}, averages{};
  forEachInParallel(6, [&](int face) {
    roots[face]->loadTile();
    chromas[face] = tileChromaticity(roots[face]->imageTile.pixels, source->pixelFormat);
    averages[face] = tileAverageColour(roots[face]->imageTile.pixels, source->pixelFormat);
  });
  for (int face = 0; face < 6; ++face)
    for (int c = 0; c < 3; ++c) {
      chromaticity[c] += chromas[face][c];
      averageColour[c] += averages[face][c];
    }
  const double mean = (chromaticity[0] + chromaticity[1] + chromaticity[2]) / 3;
  for (int c = 0; c < 3; ++c) {
    chromaticity[c] /= mean;
    averageColour[c] /= 6;
  }
}

Cube::~Cube() = default;

int Cube::countNodes() const {
  int count = 0;
  for (const auto& root : roots)
    count += root->countNodes();
  return count;
}

void Cube::render(int level, const Frustum& frustum) {
  TileNode* const faces[6] = {roots[0].get(), roots[1].get(), roots[2].get(),
                              roots[3].get(), roots[4].get(), roots[5].get()};
  renderRoots(faces, 6, level, frustum);
}

double Cube::zoomToFov(double zoom, unsigned width, unsigned height) const {
  return zoomToFovWith(1.0, zoom, width, height);
}

double Cube::fovToZoom(double fov, unsigned width, unsigned height) const {
  return fovToZoomWith(1.0, fov, width, height);
}

Flat::Flat(IImageHost* host, IImageTileSource* source)
    : Flat(host, std::shared_ptr<IImageTileSource>(source)) {}

Flat::Flat(IImageHost* host, std::shared_ptr<IImageTileSource> shared)
    : IImage(host, std::move(shared),
             new FlatGeometry(pointxyz<double>(0, 0, 1), pointxyz<double>(1, 0, 0),
                              pointxyz<double>(0, -1, 0)),
             new FlatConstraints) {
  const IImageTileSource* source = tileSource.get();
  root = makeRoot(0, geometry.get());
  root->loadTile();
  const auto chroma = tileChromaticity(root->imageTile.pixels, source->pixelFormat);
  const auto average = tileAverageColour(root->imageTile.pixels, source->pixelFormat);
  for (int c = 0; c < 3; ++c) {
    chromaticity[c] = chroma[c];
    averageColour[c] = average[c];
  }
}

Flat::~Flat() = default;

int Flat::countNodes() const { return root->countNodes(); }

void Flat::render(int level, const Frustum& frustum) {
  TileNode* const only[1] = {root.get()};
  renderRoots(only, 1, level, frustum);
}

double Flat::zoomToFov(double zoom, unsigned width, unsigned height) const {
  return zoomToFovWith(0.5, zoom, width, height);
}

double Flat::fovToZoom(double fov, unsigned width, unsigned height) const {
  return fovToZoomWith(0.5, fov, width, height);
}

// ---------------------------------------------------------------- free functions

IImage* createImage(IImageHost* host, const std::string& url) {
  return createImage(host, std::shared_ptr<IImageTileSource>(openImageSourceForReading(url)));
}

IImage* createImage(IImageHost* host, std::shared_ptr<IImageTileSource> source) {
  if (source->geometry == ImageGeometry::cube)
    return new Cube(host, std::move(source));
  return new Flat(host, std::move(source));
}

int levelForZoom(double zoom, int maxLevel) {
  if (zoom >= 1)
    return maxLevel;
  return maxLevel + static_cast<int>(std::trunc(std::log2(zoom) - 0.5));
}
