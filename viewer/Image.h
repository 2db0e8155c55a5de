#pragma once
// An opened image as the viewer shows it: a quadtree of tiles over the image's tile
// source (one tree for a flat image, six for a cube), the geometry that places every
// tile corner in the scene, the navigation limits of its kind and the colour
// statistics used for automatic white balance.
//
// The tree grows as the view reaches it: a node's children, with their corners, are
// made when drawing first descends into the node, and children that drawing has not
// reached for keptRenders renders of the image are dropped with their subtrees,
// pixels and textures. So an image costs what its views touched, however many
// pixels its source claims.
//
// Threads: drawing, texture work, making and dropping nodes happen on the GUI
// thread; unloading of every node but the roots on the loader, whose workers read
// tiles into memory of their own and hand the pixels over complete. The constructor
// loads the roots, a cube's six side by side on threads of its own. A node's pixels
// are published by `ready` (release on the loader, acquire on the GUI thread).
// Eviction and drawing exclude each other through the loader's eviction mutex: the
// image holds it for the whole of render(), dropping included, the loader for each
// eviction, so an eviction's effects appear to the GUI thread as one step between
// two frames. The loader's lists never refer to a destroyed node: a node that is
// requested withdraws itself from the loader before it goes, so a loader outlives
// the nodes it took requests of. An evicted tile's texture goes to its store's free
// list (TextureStore), whose mutex is taken under the eviction mutex; a store
// outlives the nodes that hold its textures.
//
// Each frame comes with its renderer, texture store and loader (FrameContext); the
// image keeps none of them. The nodes are TileNode, the two kinds Cube and Flat,
// and createImage (ImageFactory.h) picks the kind for a source.

#include "libimageio/ImageTileContainer.h"
#include "viewer/Frustum.h"
#include "viewer/Geometry.h"
#include "viewer/IConstraints.h"
#include "viewer/View.h"

#include <cstdint>
#include <memory>

class TileNode;
struct FrameContext;

class IImage : public View::IShownImage {
public:
  IImage(const IImage&) = delete;
  IImage& operator=(const IImage&) = delete;
  virtual ~IImage();

  // Draws the tiles of `level` inside the frustum on the frame's renderer, from its
  // store's textures, asking its loader for missing tiles; inside a renderer frame,
  // on the GUI thread.
  virtual void render(int level, const Frustum& frustum, const FrameContext& frame) = 0;
  // Zoom is screen pixels per full-resolution image pixel at the centre of the view.
  double zoomToFov(double zoom, unsigned width, unsigned height) const override = 0;
  double fovToZoom(double fov, unsigned width, unsigned height) const override = 0;

  const double* getAverageColour() const { return averageColour; }
  const double* getChromaticity() const { return chromaticity; }
  double* getWhiteBalanceFactors() { return whiteBalanceFactors; }
  double getExtentX() const override { return extentX; }
  double getExtentY() const override { return extentY; }
  int getMaxLevel() const { return maxLevel; }
  IImageTileSource* getTileSource() const { return tileSource.get(); }
  // For whoever must keep the source alive beyond the image: a read in progress.
  std::shared_ptr<IImageTileSource> shareTileSource() const { return tileSource; }
  const IGeometry& getGeometry() const override { return *geometry; }
  double* getPosition() { return position; }
  double* getOrientation() { return orientation; }
  vec3 getOrientationAngles() const override {
    return vec3(orientation[0], orientation[1], orientation[2]);
  }
  IConstraints* getConstraints() const { return constraints.get(); }

  // Children that drawing has not reached for this many renders of the image are
  // dropped; the test runs every pruneInterval renders.
  static constexpr std::uint32_t keptRenders = 256;
  static constexpr std::uint32_t pruneInterval = 16;
  // Renders of this image so far, and the loader's number of its latest frame (the
  // image's own count without a loader). GUI thread.
  std::uint32_t getRenderCount() const { return renders; }
  std::uint32_t getFrame() const { return frame; }
  // Nodes that exist in the image's trees.
  virtual int countNodes() const = 0;

protected:
  // Shares ownership of the source (whoever opens the image may need to cancel its
  // reads while the image is built); rejects sources the viewer cannot show.
  IImage(std::shared_ptr<IImageTileSource> source, IGeometry* geometry, IConstraints* constraints);
  // zoomToFov and fovToZoom with k = 1 for cubes and 0.5 for flat images.
  double zoomToFovWith(double k, double zoom, unsigned width, unsigned height) const;
  double fovToZoomWith(double k, double fov, unsigned width, unsigned height) const;
  // A root with its corners placed by `cornerGeometry`, which must outlive it; its
  // pixels are loaded by the caller.
  std::unique_ptr<TileNode> makeRoot(int face, const IGeometry* cornerGeometry);
  // Draws `roots` at `level`, excluding evictions meanwhile, then drops what has
  // long been out of sight.
  void renderRoots(TileNode* const* roots, int count, int level, const Frustum& frustum,
                   const FrameContext& context);

  double averageColour[3] = {0, 0, 0};
  double chromaticity[3] = {0, 0, 0};
  double whiteBalanceFactors[3] = {1, 1, 1};
  double extentX = 0;
  double extentY = 0;
  int maxLevel = 0;
  // Shared with the reads in progress, which may outlive the image.
  std::shared_ptr<IImageTileSource> tileSource;
  std::unique_ptr<IGeometry> geometry;
  double position[3] = {0, 0, 0};
  double orientation[3] = {0, 0, 0};
  std::unique_ptr<IConstraints> constraints;
  std::uint32_t renders = 0;
  std::uint32_t frame = 0;
};

// The level of detail to draw at `zoom` for an image whose finest level is maxLevel;
// below 0 nothing is drawn.
int levelForZoom(double zoom, int maxLevel);
