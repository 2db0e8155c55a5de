#pragma once
// The renderer on fixed-function OpenGL with two fragment programs: a tone mapper
// that shows half-float tiles with exposure, white balance, gamma and desaturation
// applied per pixel (ToneMapProgram), and a sharpening pass over the finished
// frame (SharpeningPass). Without shader
// or float-texture support half tiles take the CPU tone mapper of IRenderer.
//
// The class knows no window system: a binding (GLXOpenGLRenderer) supplies the
// context through makeCurrent, releaseCurrent and swapBuffers. This header names no
// GL type so that it can be included next to any GL header; the handles below are
// what the ARB shader objects use on this platform (checked where GL is included).

#include "render/gl/SharpeningPass.h"
#include "render/gl/ToneMapProgram.h"
#include "viewer/RendererBase.h"

#include <string>

class OpenGLRenderer : public RendererBase {
public:
  OpenGLRenderer();
  ~OpenGLRenderer() override;

  void sharpen(float amount, float radius) override;
  void transferTexture(unsigned id, const ImageData& image) override;
  bool supportsFullQuality() override;
  void init() override;
  void release() override;
  void setViewport(unsigned width, unsigned height) override;
  void getViewport(unsigned& width, unsigned& height) override;
  void beginFrame() override;
  void endFrame() override;
  void renderQuad(const pointxyz<double>& p0, const pointxyz<double>& p1,
                  const pointxyz<double>& p2, const pointxyz<double>& p3, float s0, float t0,
                  float s1, float t1) override;
  void renderLine(const pointxyz<double>& p0, const pointxyz<double>& p1) override;
  void renderTriangle(const pointxyz<double>& p0, const pointxyz<double>& p1,
                      const pointxyz<double>& p2) override;
  RendererTexture* allocateTexture(const ImageData& image) override;
  void reloadTexture(RendererTexture* texture, const ImageData& image) override;
  void freeTexture(RendererTexture* texture) override;
  void setTexture(RendererTexture* texture) override;
  void setColor(float red, float green, float blue, float alpha) override;
  void setLineWidth(float width) override;
  void renderText(double x, double y, double z, const std::string& text, int fontHeight,
                  int tabOffset) override;
  TextExtent measureText(const std::string& text, int fontHeight, int tabOffset) override;
  void setModelviewMatrix(const double* matrix) override;
  void setProjectionMatrix(const double* matrix) override;
  // Inside a frame the back buffer; after endFrame the front buffer, where the
  // swap put the frame (a single-buffered drawable, such as a pbuffer, has only
  // that one; a binding may read a window's frame its own way). On a window,
  // pixels that another window covers are undefined.
  ImageData readFrame() override;

  // The window-system binding; a plain OpenGLRenderer has no context of its own
  // and leaves them empty.
  virtual void makeCurrent();
  virtual void releaseCurrent();
  virtual void swapBuffers();

  // Why the current context cannot run the full-quality path (the two programs
  // and float textures for the tiles), or empty when it can. A finished,
  // translated sentence. Leaves no GL object behind.
  static std::string shaderPathProblem();

  // State that init and setViewport decide, for diagnostics.
  bool areShadersReady() const { return shadersReady; }
  bool hasFloatTextures() const { return floatTextures; }
  bool hasHalfFloatPixels() const { return halfFloatPixels; }
  bool isScreenCopyFitting() const { return screenCopyFits; }
  bool isInFrame() const { return inFrame; }
  // The texture name the frame is copied into for sharpening and its size.
  unsigned getScreenTexture() const { return sharpening.texture(); }
  unsigned getScreenTextureWidth() const { return sharpening.textureWidth(); }
  unsigned getScreenTextureHeight() const { return sharpening.textureHeight(); }

private:
  // Opened on entry by every operation: inside a frame it does nothing; outside one
  // it makes the context current for the operation's duration, or throws for
  // operations that only make sense inside a frame.
  class ContextScope {
  public:
    ContextScope(OpenGLRenderer& renderer, const char* function, bool outsideFrameAllowed);
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;
    ~ContextScope();

  private:
    OpenGLRenderer& renderer;
    bool opened = false;
  };

  // Half tiles go to the device as half floats (shader path) rather than through
  // the CPU tone mapper.
  bool takesHalfTextures(const PixelFormat& format) const;

  ToneMapProgram toneMapProgram;
  SharpeningPass sharpening;
  bool shadersReady = false;
  bool screenCopyFits = false;
  bool nvidia = false;
  bool halfFloatPixels = false;
  bool floatTextures = false;
  bool inFrame = false;
  RendererTexture* currentTexture = nullptr;
};
