/*
 * Checks an image's format, derives its pyramid measures, and draws its tile trees. The
 * constructor sets `maxLevel` and the extents, on which the zoom conversions and renderRoots rely.
 * levelForZoom turns a zoom into a pyramid level, and renderRoots draws a level for the given
 * roots and prunes their trees from time to time.
 */
#include "viewer/Image.h"

#include "libutil/Exceptions.h"
#include "libutil/Thread.h"
#include "libutil/Translate.h"
#include "viewer/FrameContext.h"
#include "viewer/ITileLoader.h"
#include "viewer/TileNode.h"

#include <cmath>
#include <iostream>

IImage::IImage(std::shared_ptr<IImageTileSource> shared, IGeometry* geometry,
               IConstraints* constraints)
    : tileSource(std::move(shared)), geometry(geometry), constraints(constraints) {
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
  // The side of the full pyramid in pixels: tiles of 256 and maxLevel 3 give 2048, so a width of
  // 1536 has extentX 0.75.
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
  // extentX / width is 1 / side, so this is k times the viewport width over the pyramid side.
  const double q = k * extentX * a / tileSource->width;
  return std::sqrt(a * a + b * b) * 2 * std::atan(q / zoom) / a;
}

double IImage::fovToZoomWith(double k, double fov, unsigned width, unsigned height) const {
  const double a = width, b = height;
  const double q = k * extentX * a / tileSource->width;
  // Exact inverse of zoomToFovWith; both scale the angle itself by diagonal / width, so change
  // them together.
  return q / std::tan((a * fov / 2) / std::sqrt(a * a + b * b));
}

std::unique_ptr<TileNode> IImage::makeRoot(int face, const IGeometry* cornerGeometry) {
  return std::make_unique<TileNode>(this, nullptr, cornerGeometry, 0, 0, 1, 1, 0, 0, 0, face);
}

void IImage::renderRoots(TileNode* const* roots, int count, int level, const Frustum& frustum,
                         const FrameContext& context) {
  ITileLoader* loader = context.loader;
  std::unique_ptr<CLock> lock;
  // Held until the function returns, so it covers both the drawing and the pruning.
  if (loader)
    lock = std::make_unique<CLock>(loader->getEvictionMutex());
  ++renders;
  // The number must advance before tiles are drawn, so that they count as part of this frame.
  frame = loader ? loader->startFrame() : frame + 1;
  // Levels outside the pyramid have no tiles: drawing them would only make nodes.
  if (level >= 0 && level <= maxLevel)
    for (int i = 0; i < count; ++i)
      roots[i]->drawLevel(level, frustum, context);
  if (renders % pruneInterval == 0)
    for (int i = 0; i < count; ++i)
      roots[i]->dropStaleChildren();
}

int levelForZoom(double zoom, int maxLevel) {
  if (zoom >= 1)
    return maxLevel;
  // Rounds log2(zoom) to the nearest level: 0.75 gives -0.92, cut to 0, and stays at maxLevel,
  // while 0.5 gives -1.5, cut to -1. A tiny zoom can go below 0, which renderRoots does not draw.
  return maxLevel + static_cast<int>(std::trunc(std::log2(zoom) - 0.5));
}
