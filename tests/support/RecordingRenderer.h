#pragma once
// A renderer without a device: it records every call and keeps texture pixels in
// memory, so tests can see what a frame drew and with which pixels.

#include "viewer/RendererBase.h"

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

class RecordingRenderer : public RendererBase {
public:
  struct Call {
    explicit Call(std::string name, std::vector<double> numbers = {}, std::string text = {},
                  unsigned texture = 0)
        : name(std::move(name)), numbers(std::move(numbers)), text(std::move(text)),
          texture(texture) {}
    std::string name;
    std::vector<double> numbers; // arguments in order; points as x, y, z, w
    std::string text;            // renderText
    unsigned texture = 0;        // setTexture, allocate, reload, free, transfer
  };
  // The tone mapping a frame was drawn with, as it stood when the frame ended.
  struct ToneMapping {
    float exposure, gamma, desaturation;
    std::array<float, 3> whiteBalance;
  };
  struct Texture {
    ImageData pixels; // what the device would hold: 8-bit after CPU tone mapping
    // What it was allocated for; a reload of another size or format is misuse.
    int width = 0;
    int height = 0;
    PixelFormat format;
    bool alive = true;
    int uploads = 0;
  };

  // With fullQuality, half tiles go to the "device" unchanged (the GPU path);
  // otherwise they take the CPU tone mapping.
  explicit RecordingRenderer(bool fullQuality = false, unsigned width = 800, unsigned height = 600);

  void transferTexture(unsigned id, const ImageData& image) override;
  bool supportsFullQuality() override { return fullQuality; }
  void sharpen(float amount, float radius) override;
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
  // Text of known metrics: glyphWidth per character, lines fontHeight + 2 apart,
  // each reaching fontHeight above its baseline and 4 below. Not recorded.
  TextExtent measureText(const std::string& text, int fontHeight, int tabOffset) override;
  void setModelviewMatrix(const double* matrix) override;
  void setProjectionMatrix(const double* matrix) override;
  // Recorded; without a device there are no pixels, so the frame is opaque black
  // of the viewport's size.
  ImageData readFrame() override;

  // Calls recorded so far with this name.
  std::vector<Call> callsNamed(const std::string& name) const;
  int count(const std::string& name) const;
  void clearCalls() { calls.clear(); }

  std::vector<Call> calls;
  // One entry per endFrame.
  std::vector<ToneMapping> frames;
  // Called with every call as it is recorded, on the drawing thread: lets a test act
  // in the middle of a frame.
  std::function<void(const Call&)> observer;
  std::map<unsigned, Texture> textures;
  unsigned boundTexture = 0;
  int liveTextures = 0;
  // Makes setTexture throw, as a device that lost its textures would.
  bool failBinding = false;
  // Problems a real device would not forgive: binding a freed texture, drawing
  // outside a frame, refilling a texture with pixels of another size or format.
  // Tests expect this to stay empty.
  std::vector<std::string> misuse;
  // The advance of every character measureText sees.
  double glyphWidth = 7;

private:
  void record(Call call);
  void upload(RendererTexture* texture, const ImageData& image);

  bool fullQuality;
  unsigned width;
  unsigned height;
  unsigned nextId = 1;
  bool inFrame = false;
};
