/*
 * Builds a single tile tree on a plane and takes the image's colour statistics from its root tile
 * during construction; drawing and node counting then start at that root.
 */
#include "viewer/Flat.h"

#include "viewer/ColourStatistics.h"
#include "viewer/Constraints.h"
#include "viewer/TileNode.h"

Flat::Flat(IImageTileSource* source) : Flat(std::shared_ptr<IImageTileSource>(source)) {}

Flat::Flat(std::shared_ptr<IImageTileSource> shared)
    : IImage(std::move(shared),
             new FlatGeometry(pointxyz<double>(0, 0, 1), pointxyz<double>(1, 0, 0),
                              pointxyz<double>(0, -1, 0)),
             new FlatConstraints) {
  // `shared` has been moved from by now, so the source is reached through the member.
  const IImageTileSource* source = tileSource.get();
  root = makeRoot(0, geometry.get());
  // Must come before the statistics, which read the root's pixels.
  root->loadTile();
  const auto chroma = tileChromaticity(root->imageTile.pixels, source->pixelFormat);
  const auto average = tileAverageColour(root->imageTile.pixels, source->pixelFormat);
  for (int c = 0; c < 3; ++c) {
    chromaticity[c] = chroma[c];
    averageColour[c] = average[c];
  }
}

// Deleting the root through its unique_ptr needs TileNode's complete type, included here.
Flat::~Flat() = default;

int Flat::countNodes() const { return root->countNodes(); }

void Flat::render(int level, const Frustum& frustum, const FrameContext& context) {
  TileNode* const only[1] = {root.get()};
  renderRoots(only, 1, level, frustum, context);
}

double Flat::zoomToFov(double zoom, unsigned width, unsigned height) const {
  return zoomToFovWith(0.5, zoom, width, height);
}

// Passes the same 0.5 as zoomToFov, so that the two conversions stay matched.
double Flat::fovToZoom(double fov, unsigned width, unsigned height) const {
  return fovToZoomWith(0.5, fov, width, height);
}
