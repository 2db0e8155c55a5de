/*
 * Turns a wxWindow's GTK client widget into a native X window and builds the OpenGL or Direct3D
 * renderer that draws there. Both factories and the probe get the X display and screen from
 * screenOf, so each of them throws on a display that isn't X11. The GLX path picks its
 * frame-buffer config first, because the config dictates the visual the widget must be realised
 * with; the Direct3D path takes the widget's visual as it is.
 */
#include "app/X11WindowRenderer.h"

#include "libutil/ProgramFiles.h"
#include "app/RendererChoice.h"
#include "libutil/Exceptions.h"
#include "libutil/Translate.h"
#include "render/d3d/D3DRenderer.h"
#include "render/gl/GLXOpenGLRenderer.h"

#include <wx/window.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <mutex>

namespace {
// Borrowed from GDK's open display connection: nothing here closes or frees these pointers.
struct XScreen {
  Display* display;
  int number;
  GdkScreen* gdkScreen;
};

XScreen screenOf(wxWindow* window) {
  GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
  GdkScreen* screen = gtk_widget_get_screen(widget);
  GdkDisplay* display = gdk_screen_get_display(screen);
  // The X11 macros and calls below are valid only for an X11 display, so this check has to come
  // before them.
  if (!GDK_IS_X11_DISPLAY(display))
    throw Eyae(translate("The viewer needs an X11 display; set GDK_BACKEND=x11.").c_str());
  return XScreen{GDK_DISPLAY_XDISPLAY(display),
                 XScreenNumberOfScreen(gdk_x11_screen_get_xscreen(screen)), screen};
}
} // namespace

IRenderer* createGLXRenderer(wxWindow* window) {
  const XScreen screen = screenOf(window);
  int colourBits = -1, depthBits = -1, doubleBuffer = 1, accelerated = 1;
  GLXFBConfig config = selectPixelFormat(screen.display, screen.number, &colourBits, &depthBits,
                                         &doubleBuffer, &accelerated);
  if (!config)
    throw Eyae(std::ostringstream()
               << translate("OpenGL is not available: the display offers no GLX "
                            "frame-buffer configuration."));
  XVisualInfo* visualInfo = glXGetVisualFromFBConfig(screen.display, config);
  if (!visualInfo)
    throw Eyae(std::ostringstream()
               << translate("OpenGL is not available: the chosen GLX configuration has "
                            "no X visual."));
  // The id is copied out because XFree releases the structure holding it.
  const VisualID visualId = visualInfo->visualid;
  XFree(visualInfo);
  GdkVisual* visual = gdk_x11_screen_lookup_visual(screen.gdkScreen, visualId);
  if (!visual) {
    std::ostringstream hex;
    // The stream writes no prefix, so the message supplies it: id 33 becomes "21" and reads 0x21.
    hex << std::hex << visualId;
    throw Eyae(std::ostringstream() << translate(
                   "GTK does not offer the X visual 0x%1 that OpenGL needs.", {hex.str()}));
  }

  // wxWidgets' client-area widget: the one whose window is drawn into.
  GtkWidget* widget = window->m_wxwindow;
  // A visual takes effect only when the GDK window is created, so an existing one is destroyed
  // here and made anew below.
  if (gtk_widget_get_realized(widget))
    gtk_widget_unrealize(widget);
  gtk_widget_set_visual(widget, visual);
  // OpenGL presents its own frames; GTK must neither buffer nor paint over them.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_set_double_buffered(widget, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_realize(widget);
  GdkWindow* gdkWindow = gtk_widget_get_window(widget);
  if (!gdkWindow || !gdk_window_ensure_native(gdkWindow))
    throw Eyae(std::ostringstream()
               << translate("The viewer window has no native X window to draw into."));
  return new GLXOpenGLRenderer(screen.display, gdk_x11_window_get_xid(gdkWindow), config);
}

// After a failed OpenGL attempt the widget may already be realised with the GLX visual; it is then
// used as it stands.
IRenderer* createD3DRenderer(wxWindow* window) {
  const XScreen screen = screenOf(window);
  GtkWidget* widget = window->m_wxwindow;
  // The device presents its own frames; GTK must neither buffer nor paint over them.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_set_double_buffered(widget, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!gtk_widget_get_realized(widget))
    gtk_widget_realize(widget);
  GdkWindow* gdkWindow = gtk_widget_get_window(widget);
  if (!gdkWindow || !gdk_window_ensure_native(gdkWindow))
    throw Eyae(std::ostringstream()
               << translate("The viewer window has no native X window to draw into."));
  const KVD3D9_WINDOW handle{screen.display, gdk_x11_window_get_xid(gdkWindow)};
  // A negative side becomes 0; cast directly, -1 would turn into 4294967295.
  const wxSize size = window->GetSize();
  return new D3DRenderer(&handle, static_cast<unsigned>(std::max(size.x, 0)),
                         static_cast<unsigned>(std::max(size.y, 0)), direct3DLibraryFile());
}

// Later calls ignore their window and return the first result. If screenOf throws, call_once
// leaves the flag unset, so the next call probes again.
const OpenGLProbe& probeWindowOpenGL(wxWindow* window) {
  static std::once_flag once;
  static OpenGLProbe probe;
  std::call_once(once, [window] {
    const XScreen screen = screenOf(window);
    probe = probeOpenGL(screen.display, screen.number);
    logMessage(LOG_INFO, probe.support == OpenGLSupport::shaderPath
                             ? std::string("OpenGL shader path works (") +
                                   (probe.accelerated ? "hardware" : "software") + ")"
                             : "OpenGL shader path unavailable: " + probe.reason);
  });
  return probe;
}
