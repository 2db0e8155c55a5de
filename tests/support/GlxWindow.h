#pragma once
// A mapped X window made with the visual of a GLX frame-buffer config, for tests
// and benchmarks that draw into a window of their own.

#include <GL/glx.h>
#include <X11/Xlib.h>

namespace testsupport {

class GlxWindow {
public:
  // Returns once the window is mapped; throws std::runtime_error when the config
  // has no visual.
  GlxWindow(Display* display, GLXFBConfig config, unsigned width, unsigned height);
  GlxWindow(const GlxWindow&) = delete;
  GlxWindow& operator=(const GlxWindow&) = delete;
  ~GlxWindow();

  ::Window id() const { return window; }
  // Destroys the window now (the destructor then does nothing).
  void destroy();
  // Whether the window's pixel (x, y) is other than black: what the last swap
  // presented, read back through the X server.
  bool isLit(int x, int y) const;

private:
  Display* display;
  ::Window window = 0;
  Colormap colormap = 0;
};

} // namespace testsupport
