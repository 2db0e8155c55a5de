#pragma once
// A panorama on the six faces of a cube: one tile tree per face, the roots loaded
// side by side as it is made.

#include "viewer/Image.h"

#include <array>
#include <memory>

class Cube : public IImage {
public:
  // Takes ownership of the source.
  explicit Cube(IImageTileSource* source);
  explicit Cube(std::shared_ptr<IImageTileSource> source);
  ~Cube() override;
  void render(int level, const Frustum& frustum, const FrameContext& context) override;
  double zoomToFov(double zoom, unsigned width, unsigned height) const override;
  double fovToZoom(double fov, unsigned width, unsigned height) const override;
  TileNode* getRoot(int face) const { return roots[face].get(); }
  int countNodes() const override;

private:
  // The corners of each face's tree are placed on the face of a cube.
  std::array<std::unique_ptr<IGeometry>, 6> faceGeometries;
  std::array<std::unique_ptr<TileNode>, 6> roots;
};
