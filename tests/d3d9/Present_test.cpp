// The software device presenting into a real X11 window, on servers that offer
// shared memory and on servers where it cannot be used: frames must arrive whole
// either way. What the window shows is read back from the server.

#include "d3d9/kvd3d9.h"
#include "tests/d3d9/BackBuffer.h"
#include "tests/support/Xvfb.h"

// Before Xlib, whose macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int width = 96, height = 64;

// The window's pixels, 0xRRGGBB, row by row.
std::vector<std::uint32_t> windowPixels(Display* display, Window window) {
  XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
  std::vector<std::uint32_t> pixels;
  if (!image)
    return pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
  XDestroyImage(image);
  return pixels;
}

// A frame no row or column of which looks like another: a background and two
// rectangles, one touching the right edge and one the bottom.
void drawFrame(IDirect3DDevice9* device, D3DCOLOR background, D3DCOLOR first, D3DCOLOR second) {
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0), D3D_OK);
  const RECT a{width - 30, 3, width, 20}, b{5, height - 9, 41, height};
  ASSERT_EQ(device->Clear(1, &a, D3DCLEAR_TARGET, first, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->Clear(1, &b, D3DCLEAR_TARGET, second, 1.0f, 0), D3D_OK);
}

TEST(Present, FramesArriveWholeWithAndWithoutSharedMemory) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    bool overTcp; // connect as a client on another machine would
  } servers[] = {
      {"local, shared memory", {}, false},
      {"server without MIT-SHM", {"-extension", "MIT-SHM"}, false},
      {"over TCP, where shared memory cannot reach", {"-listen", "tcp"}, true},
  };
  for (const auto& server : servers) {
    SCOPED_TRACE(server.name);
    testsupport::Xvfb xvfb("640x480x24", server.options);
    const std::string name =
        server.overTcp ? "localhost:" + std::to_string(xvfb.displayNumber()) : xvfb.displayName();
    Display* display = XOpenDisplay(name.c_str());
    ASSERT_NE(display, nullptr) << name;
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);

    IDirect3D9* direct3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(direct3D, nullptr);
    const KVD3D9_WINDOW target{display, window};
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferFormat = D3DFMT_X8R8G8B8; // the window's size
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = 1;
    p.hDeviceWindow = &target;
    p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(direct3D->CreateDevice(0, D3DDEVTYPE_HAL, &target,
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device),
              D3D_OK);
    EXPECT_EQ(p.BackBufferWidth, static_cast<UINT>(width));
    EXPECT_EQ(p.BackBufferHeight, static_cast<UINT>(height));

    // Two frames: the second must replace the first everywhere, through the image
    // the first one set up.
    const D3DCOLOR frames[2][3] = {
        {D3DCOLOR_ARGB(255, 10, 20, 30), D3DCOLOR_ARGB(255, 250, 0, 0),
         D3DCOLOR_ARGB(255, 0, 200, 100)},
        {D3DCOLOR_ARGB(255, 90, 80, 70), D3DCOLOR_ARGB(255, 0, 0, 255),
         D3DCOLOR_ARGB(255, 255, 255, 0)},
    };
    for (const auto& colours : frames) {
      drawFrame(device, colours[0], colours[1], colours[2]);
      const std::vector<std::uint32_t> expected = testsupport::readBackBuffer(device).pixels;
      ASSERT_EQ(expected.size(), static_cast<std::size_t>(width) * height);
      ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
      const std::vector<std::uint32_t> shown = windowPixels(display, window);
      ASSERT_EQ(shown.size(), expected.size());
      int differing = 0;
      for (std::size_t i = 0; i < shown.size(); ++i)
        differing += shown[i] != expected[i];
      EXPECT_EQ(differing, 0) << "first pixel " << std::hex << shown[0] << " against "
                              << expected[0];
    }
    device->Release();
    direct3D->Release();
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }
}

} // namespace
