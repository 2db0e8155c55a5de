#pragma once
// A real GLX renderer for tests: a private Xvfb display (one per test program), a
// plain X window made with the visual of the config that selectPixelFormat picks,
// and a GLXOpenGLRenderer on it, initialised and sized to the window.

// GoogleTest first: Xlib's macros (None, Bool, Status) break its templates.
#include <gtest/gtest.h>

#include "render/gl/GLXOpenGLRenderer.h"
#include "tests/support/GlxWindow.h"
#include "tests/support/Xvfb.h"

#include <memory>
#include <string>
#include <vector>

using TestWindow = testsupport::GlxWindow;

// Colour bytes read back from the frame, with y counted from the top like pixel mode.
struct Pixels {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgb; // top row first

  int at(unsigned x, unsigned y, int channel) const { return rgb[(y * width + x) * 3 + channel]; }
  // Whether any pixel of the rectangle [x0, x1) x [y0, y1) differs from black.
  bool anyLit(unsigned x0, unsigned y0, unsigned x1, unsigned y1) const;
};

class GlRendererTest : public ::testing::Test {
protected:
  static constexpr unsigned windowWidth = 256;
  static constexpr unsigned windowHeight = 128;

  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Replaces the window and its renderer by ones of another size, set up as SetUp
  // does: for faults that window sizes of powers of two hide.
  void reopen(unsigned width, unsigned height);
  // The renderer's readFrame without its alpha: inside a frame, the whole window
  // as drawn so far.
  Pixels readBack() const;
  // Draws the bound texture 1:1 with its top-left corner at window pixel (x, y);
  // needs pixel mode.
  void drawTexture(RendererTexture* texture, int x, int y, int width, int height);

  static Display* display;
  static int screen;
  static GLXFBConfig config;
  std::unique_ptr<TestWindow> window;
  std::unique_ptr<GLXOpenGLRenderer> renderer;
  unsigned openWidth = windowWidth, openHeight = windowHeight; // the window's size

private:
  static void startDisplay();
  static std::unique_ptr<testsupport::Xvfb> xvfb;
};

// Whether this run has Mesa hide float textures (the SoftwareDriver* tests' run).
bool floatTexturesHidden();

// A half-float image of width x height pixels, every pixel set by `value(x, y, c)`.
template <typename Value>
ImageData makeHalfImage(int width, int height, int channels, Value value) {
  ImageData image(width, height, PixelFormat(channels, 2, PixelFormat::floatingPoint));
  const TypedImageView<half> view = image.as<half>();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        view(x, y, c) = half(value(x, y, c));
  return image;
}

template <typename Value>
ImageData makeByteImage(int width, int height, int channels, Value value) {
  ImageData image(width, height, PixelFormat(channels, 1, PixelFormat::unsignedInteger));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        image(x, y, c, 0) = static_cast<unsigned char>(value(x, y, c));
  return image;
}
