#pragma once
// The renderer on the Direct3D 9 interfaces of libkvd3d9.so, for displays whose
// OpenGL is not accelerated or missing: no shader path, so half-float tiles always
// take the CPU tone mapper and show as 8-bit textures. The library is loaded with
// dlopen in init and reached only through the entry points it exports; its file
// name stands in its load failure message.
//
// GUI thread only. The renderer owns the device, the font and line objects and the
// texture table, and releases them in release() or its destructor.

#include "viewer/RendererBase.h"

#include "d3d9/kvd3d9.h"

#include <memory>
#include <string>

class D3DTexturer;

class D3DRenderer : public RendererBase {
public:
  // `window` null: the device draws into memory only (frames are read back
  // through the device). `width` x `height` is the window's outer size.
  // `library` is the path of libkvd3d9.so.
  D3DRenderer(const KVD3D9_WINDOW* window, unsigned width, unsigned height, std::string library);
  ~D3DRenderer() override;

  bool supportsFullQuality() override;
  // The device has no sharpening pass: the frame stays as drawn.
  void sharpen(float amount, float radius) override;
  void transferTexture(unsigned id, const ImageData& image) override;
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
  // The back buffer, which Present leaves as it was drawn.
  ImageData readFrame() override;

  // Resizes the back buffer to width x height by resetting the device.
  void ChangeMode(unsigned width, unsigned height);

  // What init chose and made, for diagnostics and tests.
  IDirect3DDevice9* getDevice() const { return device; }
  ID3DXLine* getLine() const { return line; }
  D3DTexturer* getTexturer() const { return texturer.get(); }
  D3DFORMAT getDepthFormat() const { return depthFormat; }
  DWORD getCreationFlags() const { return creationFlags; }
  float getLineWidth() const { return lineWidth; }
  D3DCOLOR getColor() const { return color; }

private:
  void applyDeviceState();
  // Hands `use` the font that draws text of that height.
  template <typename Use> void withFont(int fontHeight, Use use);
  // Draws a line between two window pixel positions with the line object.
  void renderPixelLine(float x0, float y0, float x1, float y1);
  void drawVertices(const void* vertices, unsigned bytes, DWORD fvf, unsigned stride,
                    unsigned triangles, const char* function);

  std::string library;
  void* libraryHandle = nullptr;
  PFN_D3DXCreateFontA createFont = nullptr;
  PFN_D3DXCreateLine createLine = nullptr;
  PFN_D3DXFilterTexture filterTexture = nullptr;

  KVD3D9_WINDOW windowStorage{};
  const KVD3D9_WINDOW* window = nullptr;
  IDirect3D9* direct3D = nullptr;
  IDirect3DDevice9* device = nullptr;
  D3DPRESENT_PARAMETERS presentation{};
  DWORD creationFlags = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  D3DFORMAT depthFormat = D3DFMT_D24S8;
  unsigned viewportWidth = 0, viewportHeight = 0;
  double fieldOfView = 0.785398, aspect = 1.3, nearDistance = 0.1, farDistance = 10;
  D3DCOLOR color = D3DCOLOR_ARGB(0, 255, 255, 255);
  float lineWidth = 1;
  ID3DXFont* font = nullptr;
  ID3DXLine* line = nullptr;
  std::unique_ptr<D3DTexturer> texturer;
  float view[16] = {};
  float projection[16] = {};
};
