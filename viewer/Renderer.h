#pragma once
// The one drawing interface of the viewer core, and all the viewer knows of a
// backend. The camera matrices, the frustum, window-pixel mode and outlined text
// are worked out once in RendererBase (viewer/RendererBase.h), which backends
// derive from, with the tone settings of the frame and the textures of the CPU path
// of tone mapping. GUI thread only.

#include "libutil/ImageData.h"
#include "viewer/Frustum.h"
#include "viewer/Geometry.h"
#include "viewer/Matrix4.h"
#include "viewer/RendererTexture.h"
#include "viewer/ToneMapping.h"
#include "viewer/ToneSettings.h"

#include <string>
#include <vector>

// A rectangle in window pixels; empty text covers none (all zero).
struct TextExtent {
  double left = 0, top = 0, right = 0, bottom = 0;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
  bool empty() const { return width() <= 0 && height() <= 0; }
  // The smallest extent holding both; an empty one adds nothing.
  TextExtent united(const TextExtent& other) const;
};

class IRenderer {
public:
  IRenderer();
  IRenderer(const IRenderer&) = delete;
  IRenderer& operator=(const IRenderer&) = delete;
  virtual ~IRenderer();

  // The settings half-float tiles are drawn with from now on; the viewer hands them
  // over with every frame.
  virtual void setToneSettings(const ToneSettings& settings) = 0;
  virtual const ToneSettings& getToneSettings() const = 0;

  // Post-processes the frame drawn so far; a backend without a sharpening pass
  // leaves it as it is.
  virtual void sharpen(float amount, float radius) = 0;
  // Copies all pixels of `image` into the existing texture, from its corner.
  virtual void transferTexture(unsigned id, const ImageData& image) = 0;
  // True when half-float tiles are tone mapped on the GPU at full quality.
  virtual bool supportsFullQuality() = 0;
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
  // Font heights 12 and 18 are supported. Line breaks start a new line under the
  // first; a tab moves on to x + tabOffset of its line.
  virtual void renderText(double x, double y, double z, const std::string& text, int fontHeight,
                          int tabOffset) = 0;
  // Where renderText would put `text`'s pixels in pixel mode, relative to its
  // (x, y): panels are sized with the font that draws them, whatever the backend.
  virtual TextExtent measureText(const std::string& text, int fontHeight, int tabOffset) = 0;
  // Load the device only; the stored matrices change through setPerspective and lookAt.
  virtual void setModelviewMatrix(const double* matrix) = 0;
  virtual void setProjectionMatrix(const double* matrix) = 0;
  // The last frame as RGBA8, top row first, viewport-sized, alpha 255: between
  // endFrame and the next beginFrame the frame that endFrame ended; inside a frame,
  // what it has drawn so far. Works without a window where the backend draws
  // without one (a pbuffer, the software device). Throws EInternalError when the
  // device will not give its pixels.
  virtual ImageData readFrame() = 0;

  // `text` in `colour` with a dark rim a pixel wide around every glyph, readable
  // over any picture, markers of its own colour included. `at` is a point of the
  // current mode (a scene point outside pixel mode); the mode stays as it was.
  virtual void renderOutlinedText(const pointxyz<double>& at, const std::string& text,
                                  int fontHeight, const float colour[3]) = 0;

  virtual void setPerspective(double fov, double aspect, double nearDistance,
                              double farDistance) = 0;
  // A look-at view whose x axis is mirrored: left and right are exchanged relative
  // to a conventional camera.
  virtual void lookAt(double eyeX, double eyeY, double eyeZ, double centerX, double centerY,
                      double centerZ, double upX, double upY, double upZ) = 0;
  // Switches between the stored 3D matrices and window pixels (y down, depth 0) for
  // overlays; asking for the current mode does nothing.
  virtual void setPixelMode(bool enabled) = 0;
  // Window pixels from the top-left corner, y down, with the clip-space z.
  virtual pointxyz<double> project(const pointxyz<double>& point) = 0;
  virtual Frustum getFrustum() const = 0;

  virtual const Matrix4& getProjection() const = 0;
  virtual const Matrix4& getModelview() const = 0;
  virtual const Matrix4& getCombined() const = 0;
  virtual bool isPixelMode() const = 0;
};
