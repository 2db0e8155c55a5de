#pragma once
// The one drawing interface of the viewer core, with the camera matrices shared by
// every backend and the CPU tone mapping of half-float tiles for backends (or cards)
// that cannot tone map on the GPU.

#include "libutil/ImageData.h"
#include "libutil/MemoryBlock.h"
#include "viewer/Geometry.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

// 4 x 4 doubles column by column: row r, column c at index r + 4 c (OpenGL's order).
using Matrix4 = std::array<double, 16>;

Matrix4 multiply(const Matrix4& a, const Matrix4& b);
Matrix4 identityMatrix();
pointxyz<double> transform(const Matrix4& m, const pointxyz<double>& p);

// Six planes (a, b, c, d) with (a, b, c) of unit length: right, left, bottom, top,
// far, near. A point is inside where a x + b y + c z + d >= 0 for every plane.
struct Frustum {
  enum Plane { right, left, bottom, top, far, near };
  std::array<std::array<double, 4>, 6> planes{};

  // False only when one plane has the whole box outside; boxes that straddle a
  // plane count as visible.
  bool intersectsBox(const pointxyz<double>& minimum, const pointxyz<double>& maximum) const;
};

// The renderer's own copy of a tile, so that new tone-mapping parameters can be
// applied without the tile. The -1 values make the first check map the pixels.
struct ToneMapCache {
  ImageData source; // contiguous, interleaved
  PixelFormat pixelFormat;
  float appliedGamma = -1.0f;
  float appliedExposure = -1.0f;
  float appliedWhiteBalance[3] = {-1.0f, -1.0f, -1.0f};
};

// A texture made by allocateTexture; the caller owns it until freeTexture.
struct RendererTexture {
  unsigned id = 0;
  // The image it was made for: the device holds that size, and the format chose
  // the tone-mapping path.
  int width = 0;
  int height = 0;
  PixelFormat pixelFormat;
  std::unique_ptr<ToneMapCache> toneMapCache; // null when the pixels went to the device as they are

  // Whether reloadTexture may refill it with `image`.
  bool fits(const ImageData& image) const {
    return image.width() == width && image.height() == height && image.pixelFormat() == pixelFormat;
  }
};

class SoftwareImplementedToneMapper {
public:
  static constexpr int gammaTableSize = 10000;

  SoftwareImplementedToneMapper();
  SoftwareImplementedToneMapper(const SoftwareImplementedToneMapper&) = delete;
  SoftwareImplementedToneMapper& operator=(const SoftwareImplementedToneMapper&) = delete;
  virtual ~SoftwareImplementedToneMapper();

  virtual void setGamma(float gamma);
  virtual void setDesaturation(float desaturation);
  // In f-stops: the linear factor is 2^exposure.
  virtual void setExposure(float exposure);
  // Divisors of the red, green and blue channels.
  virtual void setWhiteBalance(const float& red, const float& green, const float& blue);

  float getGamma() const { return gamma; }
  float getDesaturation() const { return desaturation; }
  float getExposure() const { return exposure; }
  const float* getWhiteBalance() const { return whiteBalance; }
  const MemoryBlock<unsigned char>& getGammaTable() const { return gammaTable; }

protected:
  MemoryBlock<unsigned char> gammaTable;
  float gamma;
  float exposure;
  float desaturation;
  float whiteBalance[3];
};

class IRenderer : public SoftwareImplementedToneMapper {
public:
  IRenderer();
  ~IRenderer() override;

  // Post-processes the frame drawn so far; the default does nothing.
  virtual void sharpen(float amount, float radius);
  // Copies all pixels of `image` into the existing texture, from its corner.
  virtual void transferTexture(unsigned id, const ImageData& image) = 0;
  // True when half-float tiles are tone mapped on the GPU at full quality.
  virtual bool supportsFullQuality();
  virtual void init() = 0;
  virtual void release() = 0;
  virtual void setViewport(unsigned width, unsigned height) = 0;
  virtual void getViewport(unsigned& width, unsigned& height) = 0;
  virtual void beginFrame() = 0;
  virtual void endFrame() = 0;
  // The bound texture on p0..p3 with texture coordinates (s0, t0), (s1, t0),
  // (s1, t1), (s0, t1) at those corners.
  virtual void renderQuad(const pointxyz<double>& p0, const pointxyz<double>& p1,
                          const pointxyz<double>& p2, const pointxyz<double>& p3, float s0,
                          float t0, float s1, float t1) = 0;
  virtual void renderLine(const pointxyz<double>& p0, const pointxyz<double>& p1) = 0;
  virtual void renderTriangle(const pointxyz<double>& p0, const pointxyz<double>& p1,
                              const pointxyz<double>& p2) = 0;
  virtual RendererTexture* allocateTexture(const ImageData& image) = 0;
  // Refills a texture with an image it fits (the same size and format).
  virtual void reloadTexture(RendererTexture* texture, const ImageData& image) = 0;
  virtual void freeTexture(RendererTexture* texture) = 0;
  virtual void setTexture(RendererTexture* texture) = 0;
  virtual void setColor(float red, float green, float blue, float alpha) = 0;
  virtual void setLineWidth(float width) = 0;
  // Font heights 12 and 18 are supported.
  virtual void renderText(double x, double y, double z, const std::string& text, int fontHeight,
                          int tabOffset) = 0;
  // Load the device only; the stored matrices change through setPerspective and lookAt.
  virtual void setModelviewMatrix(const double* matrix) = 0;
  virtual void setProjectionMatrix(const double* matrix) = 0;

  void setPerspective(double fov, double aspect, double nearDistance, double farDistance);
  // A look-at view whose x axis is mirrored: left and right are exchanged relative
  // to a conventional camera.
  void lookAt(double eyeX, double eyeY, double eyeZ, double centerX, double centerY, double centerZ,
              double upX, double upY, double upZ);
  // Switches between the stored 3D matrices and window pixels (y down, depth 0) for
  // overlays; asking for the current mode does nothing.
  void setPixelMode(bool enabled);
  // Window pixels from the top-left corner, y down, with the clip-space z.
  pointxyz<double> project(const pointxyz<double>& point);
  Frustum getFrustum() const;

  // The CPU path: copies the image into a new cache of the texture and maps it.
  void createToneMappedTexture(RendererTexture* texture, const ImageData& image);
  // Maps and uploads when gamma, exposure or white balance changed since the last
  // mapping. NaN and negative samples map to 0, +infinity to 255.
  void updateToneMappedTexture(RendererTexture* texture);

  const Matrix4& getProjection() const { return projection; }
  const Matrix4& getModelview() const { return modelview; }
  const Matrix4& getCombined() const { return combined; }
  bool isPixelMode() const { return pixelMode; }

private:
  // Output byte of every half value per channel for the current parameters.
  const unsigned char* sampleTable();

  Matrix4 projection{};
  Matrix4 modelview{};
  Matrix4 combined{};
  bool pixelMode = false;
  std::vector<unsigned char> sampleTableBytes;
  float sampleTableGamma = -1.0f;
  float sampleTableExposure = -1.0f;
  float sampleTableWhiteBalance[3] = {-1.0f, -1.0f, -1.0f};
};
