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
// requested withdraws itself from the loader before it goes.

#include "libimageio/ImageTileContainer.h"
#include "libutil/MemoryBlock.h"
#include "libutil/Thread.h"
#include "viewer/Geometry.h"
#include "viewer/IConstraints.h"
#include "viewer/Renderer.h"
#include "viewer/TileHost.h"
#include "viewer/View.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class IImage;
class TileNode;

// The pixels of one tile.
struct ImageTile {
  MemoryBlock<char> pixels; // empty while not loaded
  std::atomic<bool> ready{false};
  std::atomic<bool> requested{false};
};

class TileNode {
public:
  // Places the corners with `cornerGeometry`, which must outlive the node.
  TileNode(IImageHost* host, IImage* image, TileNode* parent, const IGeometry* cornerGeometry,
           double x0, double y0, double x1, double y1, int column, int row, int level, int face);
  TileNode(const TileNode&) = delete;
  TileNode& operator=(const TileNode&) = delete;
  // Children first; withdraws the node from the loader when it is requested; then
  // the texture (through the renderer), then the pixels.
  ~TileNode();

  // Makes the children, all of them at once, unless they exist or the node is at
  // the image's maximum level. GUI thread.
  void makeChildren();
  // Drops, with their subtrees, the children that drawing has not reached during
  // the last IImage::keptRenders renders, when none of them was reached. Their
  // textures go to the loader's free list, or back to the renderer without one.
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

  void drawLevel(int level, const Frustum& frustum);
  void drawTile();
  void makeTexture();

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
  IImageHost* host;
  IImage* image;
  RendererTexture* texture = nullptr; // owned; guarded by the eviction mutex once a loader runs
  // The loader's number of the last frame that drew the tile or drew from its
  // texture, 0 for none; guarded by the eviction mutex.
  std::uint32_t drawnFrame = 0;
  // The image's render count when drawing last reached the node (GUI thread).
  std::uint32_t reachedRender;

private:
  // Moves the textures of the subtree to the loader's free list (or frees them).
  void releaseTextures(ITileLoader* loader);

  const IGeometry* cornerGeometry;
};

class IImage : public View::IShownImage {
public:
  IImage(const IImage&) = delete;
  IImage& operator=(const IImage&) = delete;
  virtual ~IImage();

  // Draws the tiles of `level` inside the frustum; inside a renderer frame, on the
  // GUI thread.
  virtual void render(int level, const Frustum& frustum) = 0;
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
  IImage(IImageHost* host, std::shared_ptr<IImageTileSource> source, IGeometry* geometry,
         IConstraints* constraints);
  // zoomToFov and fovToZoom with k = 1 for cubes and 0.5 for flat images.
  double zoomToFovWith(double k, double zoom, unsigned width, unsigned height) const;
  double fovToZoomWith(double k, double fov, unsigned width, unsigned height) const;
  // A root with its corners placed by `cornerGeometry`, which must outlive it; its
  // pixels are loaded by the caller.
  std::unique_ptr<TileNode> makeRoot(int face, const IGeometry* cornerGeometry);
  // Draws `roots` at `level`, excluding evictions meanwhile, then drops what has
  // long been out of sight.
  void renderRoots(TileNode* const* roots, int count, int level, const Frustum& frustum);

  IImageHost* host;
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

class Cube : public IImage {
public:
  // Takes ownership of the source.
  Cube(IImageHost* host, IImageTileSource* source);
  Cube(IImageHost* host, std::shared_ptr<IImageTileSource> source);
  ~Cube() override;
  void render(int level, const Frustum& frustum) override;
  double zoomToFov(double zoom, unsigned width, unsigned height) const override;
  double fovToZoom(double fov, unsigned width, unsigned height) const override;
  TileNode* getRoot(int face) const { return roots[face].get(); }
  int countNodes() const override;

private:
  // The corners of each face's tree are placed on the face of a cube.
  std::array<std::unique_ptr<IGeometry>, 6> faceGeometries;
  std::array<std::unique_ptr<TileNode>, 6> roots;
};

class Flat : public IImage {
public:
  // Takes ownership of the source.
  Flat(IImageHost* host, IImageTileSource* source);
  Flat(IImageHost* host, std::shared_ptr<IImageTileSource> source);
  ~Flat() override;
  void render(int level, const Frustum& frustum) override;
  double zoomToFov(double zoom, unsigned width, unsigned height) const override;
  double fovToZoom(double fov, unsigned width, unsigned height) const override;
  TileNode* getRoot() const { return root.get(); }
  int countNodes() const override;

private:
  std::unique_ptr<TileNode> root;
};

// Reads tile (column, row, level, face) of `source` into `pixels`, sized to one
// tile; the part of an edge tile that the source leaves alone holds zeros.
void readTilePixels(IImageTileSource& source, MemoryBlock<char>& pixels, int column, int row,
                    int level, int face);

// Opens the tile source of `url` and builds a Cube for "CUBE" containers, a Flat
// otherwise. The source's errors propagate unchanged.
IImage* createImage(IImageHost* host, const std::string& url);
// The second half of the above, for a source opened already.
IImage* createImage(IImageHost* host, std::shared_ptr<IImageTileSource> source);

// The level of detail to draw at `zoom` for an image whose finest level is maxLevel;
// below 0 nothing is drawn.
int levelForZoom(double zoom, int maxLevel);

// Colour statistics of one tile's pixels: (1, 1, 1) for integer formats.
std::array<double, 3> tileAverageColour(const MemoryBlock<char>& pixels, const PixelFormat& format);
std::array<double, 3> tileChromaticity(const MemoryBlock<char>& pixels, const PixelFormat& format);
