/*
 * Creates an X window from a GLX config's visual, waits until it is mapped, and reads single
 * pixels back from it. The window and its colormap are released together by destroy(), where a
 * zero window id marks both as gone.
 */
#include "tests/support/GlxWindow.h"

#include <X11/Xutil.h>

#include <stdexcept>

namespace testsupport {

GlxWindow::GlxWindow(Display* display, GLXFBConfig config, unsigned width, unsigned height)
    : display(display) {
  XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
  if (visual == nullptr)
    throw std::runtime_error("the chosen config has no visual");
  const ::Window root = RootWindow(display, visual->screen);
  XSetWindowAttributes attributes{};
  colormap = XCreateColormap(display, root, visual->visual, AllocNone);
  attributes.colormap = colormap;
  attributes.event_mask = StructureNotifyMask;
  // The border pixel is given, as zero, because its default is copied from the parent, which fails
  // with BadMatch when this visual's depth differs from the root's.
  window = XCreateWindow(display, root, 0, 0, width, height, 0, visual->depth, InputOutput,
                         visual->visual, CWColormap | CWBorderPixel | CWEventMask, &attributes);
  XFree(visual);
  XMapWindow(display, window);
  XEvent event;
  do
    XWindowEvent(display, window, StructureNotifyMask, &event);
  while (event.type != MapNotify);
}

GlxWindow::~GlxWindow() { destroy(); }

void GlxWindow::destroy() {
  if (window != 0) {
    XDestroyWindow(display, window);
    XFreeColormap(display, colormap);
    XSync(display, False);
    window = 0;
  }
}

bool GlxWindow::isLit(int x, int y) const {
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr)
    return false;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  // Keeps the low 24 bits, so set bits above them do not count as light.
  return (pixel & 0xffffff) != 0;
}

} // namespace testsupport
