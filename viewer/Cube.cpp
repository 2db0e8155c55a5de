/*
 * Builds a panorama from six tile trees and sums up its colour from their root tiles. The
 * constructor makes the roots, loads and measures them in parallel, then merges the six results on
 * its own thread; drawing and node counting afterwards go through the same roots.
 */
#include "viewer/Cube.h"

#include "viewer/ColourStatistics.h"
#include "viewer/Constraints.h"
#include "viewer/ParallelFor.h"
#include "viewer/TileNode.h"

Cube::Cube(IImageTileSource* source) : Cube(std::shared_ptr<IImageTileSource>(source)) {}

Cube::Cube(std::shared_ptr<IImageTileSource> shared)
    : IImage(std::move(shared), new SphericalGeometry, new SphericalConstraints) {
  // The parameter has been moved into the base class, so the source is reached through the member.
  const IImageTileSource* source = tileSource.get();
  for (int face = 0; face < 6; ++face) {
    faceGeometries[face] = std::make_unique<FlatGeometry>(cubeFaceGeometry(face));
    roots[face] = makeRoot(face, faceGeometries[face].get());
  }
  // The first frame waits for the six roots: they are read side by side, each on
  // its own core where there are enough.
  std::array<std::array<double, 3>, 6> chromas{}, averages{};
  // Each call writes only to its own face's slots, so no lock is needed; the shared totals wait
  // until after the loop.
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
    // Five neutral faces and one of (1.6, 1, 0.4) sum to (6.6, 6, 5.4); divided by their mean of 6
    // they give (1.1, 1, 0.9).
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

void Cube::render(int level, const Frustum& frustum, const FrameContext& context) {
  TileNode* const faces[6] = {roots[0].get(), roots[1].get(), roots[2].get(),
                              roots[3].get(), roots[4].get(), roots[5].get()};
  renderRoots(faces, 6, level, frustum, context);
}

double Cube::zoomToFov(double zoom, unsigned width, unsigned height) const {
  return zoomToFovWith(1.0, zoom, width, height);
}

double Cube::fovToZoom(double fov, unsigned width, unsigned height) const {
  return fovToZoomWith(1.0, fov, width, height);
}
