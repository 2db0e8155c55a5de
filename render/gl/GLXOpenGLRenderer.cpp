/*
 * Chooses a GLX frame-buffer configuration, finds out how far OpenGL works on a screen, and runs
 * the renderer's context on an X window. probeOpenGL picks a configuration with selectPixelFormat
 * and tries it in a ThrowAwayContext, so the window and context that were current before are
 * current again when it returns. GLXOpenGLRenderer then owns one context for a window it is given
 * and does not destroy. Calls that may fail on the server run inside an XErrorTrap, which must
 * wait for the server before its answer counts.
 */
#include "render/gl/GLXOpenGLRenderer.h"

#include "libutil/Exceptions.h"
#include "libutil/Translate.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// Xlib reports protocol errors asynchronously to one process-wide handler whose
// default ends the program. Around each GLX call that can fail on the server, this
// collects the first error instead and gives the previous handler back.
class XErrorTrap {
public:
  // The first XSync lets errors of earlier requests reach the previous handler, so that they are
  // not blamed on the calls made under this trap. Traps may nest: the inner one collects until it
  // ends, then the outer one takes over again, so they must end in reverse order.
  explicit XErrorTrap(Display* display) : display(display) {
    XSync(display, False);
    previous = XSetErrorHandler(&XErrorTrap::handle);
    outer = active;
    active = this;
  }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  // Waits once more, so that late errors of the trapped calls still arrive here and not at the
  // restored handler.
  ~XErrorTrap() {
    XSync(display, False);
    active = outer;
    XSetErrorHandler(previous);
  }

  // The text of the first error so far, after waiting for the server to answer
  // every request made; empty when there was none.
  std::string errorText() {
    XSync(display, False);
    return text;
  }

private:
  static int handle(Display* display, XErrorEvent* event) {
    // Only the first error is kept, as later ones often just follow from it.
    if (active != nullptr && active->text.empty()) {
      char buffer[256] = {};
      XGetErrorText(display, event->error_code, buffer, sizeof buffer);
      active->text = buffer[0] != '\0'
                         ? std::string(buffer)
                         : translate("X error %1", {std::to_string(event->error_code)});
    }
    return 0;
  }

  // Xlib passes the handler no pointer of the caller's, so the innermost trap is found through
  // this static.
  static XErrorTrap* active;
  Display* display;
  XErrorTrap* outer = nullptr;
  int (*previous)(Display*, XErrorEvent*) = nullptr;
  std::string text;
};

XErrorTrap* XErrorTrap::active = nullptr;

// Matches whole words only. A search for GLX_EXT_swap_control must not succeed on
// GLX_EXT_swap_control_tear, where the character after the match is an underscore and not a space
// or the end.
bool hasExtension(const char* list, const char* name) {
  if (list == nullptr)
    return false;
  const std::size_t length = std::strlen(name);
  for (const char* p = std::strstr(list, name); p != nullptr; p = std::strstr(p + 1, name))
    if ((p == list || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0'))
      return true;
  return false;
}

// Searches within the string, because Mesa adds details such as the LLVM version after the name.
bool isSoftwareRendererName(const std::string& renderer) {
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
    if (renderer.find(name) != std::string::npos)
      return true;
  return false;
}

// A context made current on a hidden 1 x 1 window, for what only a current
// context can tell; whatever was current before is current again afterwards.
class ThrowAwayContext {
public:
  // Stops at the first step that fails and leaves its name in failure. The destructor then undoes
  // just the steps that were done.
  ThrowAwayContext(Display* display, int screen, GLXFBConfig config) : display(display) {
    visual = glXGetVisualFromFBConfig(display, config);
    if (visual == nullptr) {
      failure = "glXGetVisualFromFBConfig failed";
      return;
    }
    XErrorTrap trap(display);
    const ::Window root = RootWindow(display, screen);
    XSetWindowAttributes attributes{};
    colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    attributes.colormap = colormap;
    // The visual may differ from the root window's. The window then needs a colormap of that
    // visual and a border pixel of its own, or the server answers with BadMatch.
    window = XCreateWindow(display, root, 0, 0, 1, 1, 0, visual->depth, InputOutput, visual->visual,
                           CWColormap | CWBorderPixel, &attributes);
    context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
    // A context handle is returned before the server has answered, so a non-null one proves
    // nothing until errorText has waited.
    if (context == nullptr || !trap.errorText().empty())
      failure = "glXCreateNewContext failed";
    else if (!glXMakeCurrent(display, window, context) || !trap.errorText().empty())
      failure = "glXMakeCurrent failed";
    else
      current = true;
    if (!trap.errorText().empty())
      failure += ": " + trap.errorText();
  }
  ThrowAwayContext(const ThrowAwayContext&) = delete;
  ThrowAwayContext& operator=(const ThrowAwayContext&) = delete;
  ~ThrowAwayContext() {
    XErrorTrap trap(display);
    // The earlier context comes back before this one is destroyed. If none was current, the saved
    // values are null and the call simply releases this one.
    if (current)
      glXMakeContextCurrent(display, previousDraw, previousRead, previousContext);
    if (context != nullptr)
      glXDestroyContext(display, context);
    if (window != 0)
      XDestroyWindow(display, window);
    if (colormap != 0)
      XFreeColormap(display, colormap);
    if (visual != nullptr)
      XFree(visual);
  }

  // Empty once the context is current; otherwise the GLX call that failed.
  const std::string& failureText() const { return failure; }

private:
  Display* display;
  // These initialisers run before the constructor's body, so they record what was current before
  // this object changed it.
  const GLXContext previousContext = glXGetCurrentContext();
  const GLXDrawable previousDraw = glXGetCurrentDrawable();
  const GLXDrawable previousRead = glXGetCurrentReadDrawable();
  XVisualInfo* visual = nullptr;
  Colormap colormap = 0;
  ::Window window = 0;
  GLXContext context = nullptr;
  bool current = false;
  std::string failure;
};

// Without Mesa's renderer query only the renderer string tells, and reading it
// needs a current context.
bool acceleratedByRendererString(Display* display, int screen) {
  const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, screen, attributes, &count);
  if (configs == nullptr)
    return false;
  // XFree releases only the array; the configuration handle copied out of it stays usable.
  const GLXFBConfig config = count > 0 ? configs[0] : nullptr;
  XFree(configs);
  if (config == nullptr)
    return false;
  ThrowAwayContext context(display, screen, config);
  if (!context.failureText().empty())
    return false;
  // The context is a local object, so it is still current while the string is read and compared.
  const GLubyte* renderer = glGetString(GL_RENDERER);
  return renderer != nullptr && !isSoftwareRendererName(reinterpret_cast<const char*>(renderer));
}

// GLX decides acceleration per screen, not per frame-buffer config.
bool isScreenAccelerated(Display* display, int screen) {
  using QueryRendererInteger = PFNGLXQUERYRENDERERINTEGERMESAPROC;
  // The extension list is asked first, because glXGetProcAddressARB may return a pointer even for
  // a function the screen does not support. If the query itself fails, the renderer string
  // decides.
  if (hasExtension(glXQueryExtensionsString(display, screen), "GLX_MESA_query_renderer")) {
    const auto query = reinterpret_cast<QueryRendererInteger>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXQueryRendererIntegerMESA")));
    unsigned value = 0;
    if (query != nullptr && query(display, screen, 0, GLX_RENDERER_ACCELERATED_MESA, &value))
      return value != 0;
  }
  return acceleratedByRendererString(display, screen);
}

// A failed query counts as 0, which the callers read as a missing capability or size.
int configAttribute(Display* display, GLXFBConfig config, int attribute) {
  int value = 0;
  if (glXGetFBConfigAttrib(display, config, attribute, &value) != Success)
    return 0;
  return value;
}

} // namespace

// Scores every configuration and returns the best one. Each pointer carries a request in and the
// chosen value out; -1 means any value. A null pointer asks for any colour size, a depth of 16,
// either buffering and acceleration. When null is returned, the values are left untouched.
GLXFBConfig selectPixelFormat(Display* display, int screen, int* colorBits, int* depthBits,
                              int* doubleBuffer, int* accelerated) {
  int errorBase = 0, eventBase = 0;
  if (display == nullptr || !glXQueryExtension(display, &errorBase, &eventBase))
    return nullptr;
  int count = 0;
  GLXFBConfig* configs = glXGetFBConfigs(display, screen, &count);
  if (configs == nullptr)
    return nullptr;
  if (count <= 0) {
    XFree(configs);
    return nullptr;
  }

  const int colorRequest = colorBits ? *colorBits : -1;
  const int depthRequest = depthBits ? *depthBits : 16;
  const int doubleRequest = doubleBuffer ? *doubleBuffer : -1;
  const int acceleratedRequest = accelerated ? *accelerated : 1;
  // Every config of a screen runs on the same renderer: hardware ("full
  // hardware") or Mesa's software rasterisers ("generic software").
  const bool hardware = isScreenAccelerated(display, screen);
  // Acceleration is the same for the whole screen, so the points it brings below shift all scores
  // alike and do not change their order. It matters for the value reported back.
  const bool genericSoftware = !hardware;
  const bool genericAccelerated = false;

  GLXFBConfig best = nullptr;
  int bestScore = -1, bestColor = 0, bestDepth = 0, bestDouble = 0;
  for (int i = 0; i < count; ++i) {
    const GLXFBConfig config = configs[i];
    const int drawables = configAttribute(display, config, GLX_DRAWABLE_TYPE);
    const bool rgba = (configAttribute(display, config, GLX_RENDER_TYPE) & GLX_RGBA_BIT) != 0;
    const bool supportsOpenGL = true;
    const bool drawsToWindow = (drawables & GLX_WINDOW_BIT) != 0;
    const bool drawsToBitmap = (drawables & GLX_PIXMAP_BIT) != 0;
    const bool isDouble = configAttribute(display, config, GLX_DOUBLEBUFFER) != 0;
    const int color = configAttribute(display, config, GLX_BUFFER_SIZE);
    const int depth = configAttribute(display, config, GLX_DEPTH_SIZE);

    // The points are distinct powers of two, so one criterion outweighs all smaller ones together.
    // With any colour and depth, double buffering and acceleration requested, a double-buffered
    // hardware RGBA window configuration with 32-bit colour, 24-bit depth and no pixmap support
    // scores 64754. Nothing is a strict filter: a configuration that misses a request only loses
    // its points.
    int score = 0;
    if (supportsOpenGL && drawsToWindow)
      score += 32768;
    // Any depth buffer meets a positive request here. The exact size counts separately below, so
    // with a request for 24, a depth of 16 earns these 16384 points but not the 1024.
    if (depthRequest == -1 || (depthRequest > 0 && depth > 0))
      score += 16384;
    if (doubleRequest == -1 || (doubleRequest == 0 && !isDouble) ||
        (doubleRequest == 1 && isDouble))
      score += 8192;
    if (acceleratedRequest == -1 || (acceleratedRequest == 0 && genericSoftware) ||
        (acceleratedRequest == 1 && (genericAccelerated || hardware)))
      score += 4096;
    if (genericAccelerated || hardware)
      score += 64;
    if (hardware)
      score += 2;
    if (colorRequest == -1 || colorRequest == color)
      score += 2048;
    if (color > 15)
      score += 32;
    // Among equals 16-bit colour is preferred: it earns 32 + 8 = 40 points, while 32-bit colour
    // earns 32.
    if (color == 16)
      score += 8;
    if (depthRequest == -1 || depthRequest == depth)
      score += 1024;
    if (depth > 15)
      score += 16;
    if (depth == 16)
      score += 4;
    if (rgba)
      score += 128;
    if (drawsToBitmap)
      score += 1;

    // The first of equal scores stays, so ties follow the order GLX lists them in. Starting from
    // -1 lets even a score of 0 win.
    if (score > bestScore) {
      bestScore = score;
      best = config;
      bestColor = color;
      bestDepth = depth;
      bestDouble = isDouble ? 1 : 0;
    }
  }
  XFree(configs);

  if (best != nullptr) {
    if (colorBits)
      *colorBits = bestColor;
    if (depthBits)
      *depthBits = bestDepth;
    if (doubleBuffer)
      *doubleBuffer = bestDouble;
    if (accelerated)
      *accelerated = genericSoftware ? 0 : 1;
  }
  return best;
}

// The sizes are minimums, and GLX sorts the matches by its own preference, so the first one is
// taken. False for GLX_DOUBLEBUFFER admits only single-buffered configurations. Returns null when
// none fits.
GLXFBConfig selectPbufferConfig(Display* display, int screen) {
  const int attributes[] = {GLX_DRAWABLE_TYPE,
                            GLX_PBUFFER_BIT,
                            GLX_RENDER_TYPE,
                            GLX_RGBA_BIT,
                            GLX_RED_SIZE,
                            8,
                            GLX_GREEN_SIZE,
                            8,
                            GLX_BLUE_SIZE,
                            8,
                            GLX_DEPTH_SIZE,
                            16,
                            GLX_DOUBLEBUFFER,
                            False,
                            None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, screen, attributes, &count);
  const GLXFBConfig config = configs != nullptr && count > 0 ? configs[0] : nullptr;
  if (configs)
    XFree(configs);
  return config;
}

bool isOpenGLAccelerated(Display* display, int screen) {
  // Asks for a double-buffered configuration of any colour and depth size, as probeOpenGL does,
  // and reads the answer from the last value.
  int colorBits = -1, depthBits = -1, doubleBuffer = 1, accelerated = 1;
  selectPixelFormat(display, screen, &colorBits, &depthBits, &doubleBuffer, &accelerated);
  return accelerated != 0;
}

OpenGLProbe probeOpenGL(Display* display, int screen) {
  OpenGLProbe probe;
  int errorBase = 0, eventBase = 0;
  if (display == nullptr || !glXQueryExtension(display, &errorBase, &eventBase)) {
    probe.support = OpenGLSupport::glxMissing;
    probe.reason = translate("The X server offers no GLX, so OpenGL cannot start.");
    return probe;
  }
  // From here on, each early return means that GLX exists but no context could be used. Only a
  // working context changes this value.
  probe.support = OpenGLSupport::cannotStart;
  // The config the renderer's window will be made with.
  int colorBits = -1, depthBits = -1, doubleBuffer = 1, accelerated = 1;
  const GLXFBConfig config =
      selectPixelFormat(display, screen, &colorBits, &depthBits, &doubleBuffer, &accelerated);
  if (config == nullptr) {
    probe.reason = translate("OpenGL is not available: the display offers no GLX "
                             "frame-buffer configuration.");
    return probe;
  }
  probe.accelerated = accelerated != 0;
  // The named object keeps its context current until the function returns, and so during
  // shaderPathProblem, whose empty answer means that the shader path works.
  const ThrowAwayContext context(display, screen, config);
  if (!context.failureText().empty()) {
    probe.reason = translate("OpenGL could not start: %1.", {context.failureText()});
    return probe;
  }
  probe.reason = OpenGLRenderer::shaderPathProblem();
  probe.support = probe.reason.empty() ? OpenGLSupport::shaderPath : OpenGLSupport::noShaderPath;
  return probe;
}

// On success the new context is left current on the window. The window must outlive this object,
// which keeps only its id.
GLXOpenGLRenderer::GLXOpenGLRenderer(Display* display, ::Window window, GLXFBConfig config)
    : display(display), window(window) {
  if (display == nullptr || config == nullptr)
    throw Eyae(translate("Internal Error: glXCreateNewContext failed.").c_str());
  const char* failure = nullptr;
  {
    XErrorTrap trap(display);
    context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
    if (context == nullptr || !trap.errorText().empty())
      failure = translatable("Internal Error: glXCreateNewContext failed.");
    else if (!glXMakeCurrent(display, window, context) || !trap.errorText().empty())
      failure = translatable("Internal Error: glXMakeCurrent failed.");
    // The destructor does not run when a constructor throws, so the context is given up here,
    // still under the trap.
    if (failure != nullptr && context != nullptr) {
      if (glXGetCurrentContext() == context)
        glXMakeCurrent(display, None, nullptr);
      glXDestroyContext(display, context);
    }
  }
  if (failure != nullptr)
    throw Eyae(translate(failure).c_str());
  // If the query fails, doubleBuffered keeps its initial value.
  int value = True;
  if (glXGetFBConfigAttrib(display, config, GLX_DOUBLEBUFFER, &value) == Success)
    doubleBuffered = value != False;
}

GLXOpenGLRenderer::~GLXOpenGLRenderer() {
  {
    XErrorTrap trap(display);
    // Releases the context only if it is the current one, so that another renderer's current
    // context is left alone.
    if (glXGetCurrentContext() == context)
      glXMakeCurrent(display, None, nullptr);
    glXDestroyContext(display, context);
  }
}

void GLXOpenGLRenderer::makeCurrent() {
  std::string text;
  bool done = false;
  {
    XErrorTrap trap(display);
    errno = 0;
    done = glXMakeCurrent(display, window, context);
    // The text has to be taken before the trap ends. An X error counts as failure even when
    // glXMakeCurrent returned true; without one, the system error is reported, which is why errno
    // was cleared before the call.
    text = trap.errorText();
  }
  if (done && text.empty())
    return;
  if (text.empty())
    text = lastSystemErrorText();
  throw EInternalError(prefixDetail, std::ostringstream()
                                         << translate("glXMakeCurrent failed: %1", {text}));
}

void GLXOpenGLRenderer::releaseCurrent() {
  XErrorTrap trap(display);
  glXMakeCurrent(display, None, nullptr);
}

void GLXOpenGLRenderer::swapBuffers() {
  // An X error during the swap is swallowed, so a window that has vanished does not end the
  // program.
  XErrorTrap trap(display);
  glXSwapBuffers(display, window);
}

// Within a frame, or with a single buffer, GL still has the pixels and the base class reads them.
// After a swap the back buffer's content is undefined, so the window itself is read from the X
// server.
ImageData GLXOpenGLRenderer::readFrame() {
  if (isInFrame() || !doubleBuffered)
    return OpenGLRenderer::readFrame();
  unsigned width = 0, height = 0;
  getViewport(width, height);
  ImageData frame(static_cast<int>(width), static_cast<int>(height),
                  PixelFormat(4, 1, PixelFormat::unsignedInteger));
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x)
      frame(x, y, 3, 0) = 255;
  // glXWaitGL acts on the current context, so this one is made current for the call.
  makeCurrent();
  // The swap's pixels reach the server before the request for them.
  glXWaitGL();
  releaseCurrent();
  XErrorTrap trap(display);
  XWindowAttributes attributes{};
  KALVORA_CHECK(XGetWindowAttributes(display, window, &attributes) != 0 && trap.errorText().empty(),
                "GLXOpenGLRenderer::readFrame");
  // The viewport stands on the drawable's bottom edge, as GL counts rows from there;
  // what lies outside the drawable stays black.
  const int top = attributes.height - frame.height();
  const int left = 0;
  const int readTop = std::max(top, 0);
  const int readWidth = std::min(frame.width(), attributes.width);
  const int readHeight = std::min(frame.height() + top, attributes.height) - readTop;
  if (readWidth <= 0 || readHeight <= 0)
    return frame;
  // The server refuses the request if the window is not viewable or the area lies partly off the
  // screen. The trap catches that error and the check below throws.
  XImage* image = XGetImage(display, window, left, readTop, static_cast<unsigned>(readWidth),
                            static_cast<unsigned>(readHeight), AllPlanes, ZPixmap);
  KALVORA_CHECK(image != nullptr && trap.errorText().empty(), "GLXOpenGLRenderer::readFrame");
  const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
  for (int y = 0; y < readHeight; ++y)
    for (int x = 0; x < readWidth; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      for (int c = 0; c < 3; ++c) {
        unsigned long mask = masks[c];
        unsigned long value = pixel & mask;
        // A channel without a mask stays 0. The test must come before the loop, which would never
        // end on a zero mask.
        if (mask == 0)
          continue;
        while ((mask & 1) == 0) {
          mask >>= 1;
          value >>= 1;
        }
        // Scales the channel to 0 to 255 by its own width. With a red mask of 0xF800 the shifted
        // mask is 31, so 31 becomes 255 and 16 becomes 131.
        frame(x, readTop - top + y, c, 0) = static_cast<unsigned char>(value * 255 / mask);
      }
    }
  XDestroyImage(image);
  return frame;
}
