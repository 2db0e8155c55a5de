#pragma once
// What the OpenGL benchmarks share: a private Xvfb server with a screen of a given
// size (full HD unless told), an X window of their own on it, the choice of the
// tone-mapping path, and the tile they all draw.

// First: Xlib's macros (None, Bool, Status) break the library's templates.
#include <benchmark/benchmark.h>

#include "render/gl/GLXOpenGLRenderer.h"
#include "tests/support/GlxWindow.h"
#include "tests/support/Xvfb.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <Imath/half.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bench {

constexpr unsigned screenWidth = 1920;
constexpr unsigned screenHeight = 1080;
// How long a benchmark waits for its image to open before it gives up.
constexpr long openingPatienceMs = 60000;

// A private Xvfb server with one screen of the given size at 24 bits, its display
// opened, and the frame-buffer config the real window would get.
class ScreenDisplay {
public:
  ScreenDisplay(unsigned width, unsigned height)
      : server(std::to_string(width) + "x" + std::to_string(height) + "x24"),
        name(server.displayName()), width(width), height(height) {
    display = XOpenDisplay(name.c_str());
    if (display == nullptr)
      throw std::runtime_error("can not open display " + name);
    screen = DefaultScreen(display);
    int color = -1, depth = -1, doubleBuffer = 1, accelerated = 1;
    config = selectPixelFormat(display, screen, &color, &depth, &doubleBuffer, &accelerated);
    if (config == nullptr) {
      XCloseDisplay(display);
      throw std::runtime_error("display " + name + " offers no GLX frame-buffer config");
    }
  }
  ScreenDisplay(const ScreenDisplay&) = delete;
  ScreenDisplay& operator=(const ScreenDisplay&) = delete;
  ~ScreenDisplay() { XCloseDisplay(display); }

private:
  testsupport::Xvfb server;

public:
  Display* display = nullptr;
  int screen = 0;
  GLXFBConfig config = nullptr;
  std::string name;
  unsigned width, height;
};

struct FullHdDisplay : ScreenDisplay {
  FullHdDisplay() : ScreenDisplay(screenWidth, screenHeight) {}
};

// A mapped top-level window filling the screen, made with the config's visual.
struct ScreenWindow : testsupport::GlxWindow {
  explicit ScreenWindow(const ScreenDisplay& x)
      : GlxWindow(x.display, x.config, x.width, x.height) {}
};

// Takes --without-float-textures off the command line. Without float textures
// (MESA_EXTENSION_OVERRIDE, read when Mesa makes the first context) tiles take
// the CPU tone mapper; Mesa decides once per process, so a program runs one path.
// Returns whether float textures are wanted.
inline bool takeFloatTexturesOption(int& argc, char** argv) {
  bool floatTextures = true;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--without-float-textures") == 0)
      floatTextures = false;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  if (!floatTextures)
    ::setenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_float", 1);
  return floatTextures;
}

// Throws unless the renderer takes the tone-mapping path asked for.
inline void checkToneMappingPath(OpenGLRenderer& renderer, bool floatTextures) {
  if (floatTextures && !renderer.supportsFullQuality())
    throw std::runtime_error("the driver offers no float textures or shaders, so half tiles "
                             "would not be tone mapped on the GPU");
  if (!floatTextures && (renderer.hasFloatTextures() || !renderer.areShadersReady()))
    throw std::runtime_error("the driver still offers float textures (or no shaders); "
                             "MESA_EXTENSION_OVERRIDE did not take effect");
}

// One square tile of half RGB, smooth light over about five stops. Drawing costs
// the same whatever the pixels, so the frame benchmarks give every tile these.
inline std::vector<half> smoothTile(int side) {
  std::vector<half> pixels(static_cast<std::size_t>(side) * side * 3);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const double u = x / (side - 1.0), v = y / (side - 1.0);
      half* p = &pixels[(static_cast<std::size_t>(y) * side + x) * 3];
      p[0] = half(static_cast<float>(0.05 + 1.6 * u * u));
      p[1] = half(static_cast<float>(0.08 + 0.9 * v));
      p[2] = half(static_cast<float>(0.3 + 0.25 * std::sin(3.0 * (u + v))));
    }
  return pixels;
}

} // namespace bench
