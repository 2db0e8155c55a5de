#pragma once
// A flat image: one tile tree on a plane in front of the viewer.

#include "viewer/Image.h"

#include <memory>

class Flat : public IImage {
public:
  // Takes ownership of the source.
  explicit Flat(IImageTileSource* source);
  explicit Flat(std::shared_ptr<IImageTileSource> source);
  ~Flat() override;
  void render(int level, const Frustum& frustum, const FrameContext& context) override;
  double zoomToFov(double zoom, unsigned width, unsigned height) const override;
  double fovToZoom(double fov, unsigned width, unsigned height) const override;
  TileNode* getRoot() const { return root.get(); }
  int countNodes() const override;

private:
  std::unique_ptr<TileNode> root;
};
