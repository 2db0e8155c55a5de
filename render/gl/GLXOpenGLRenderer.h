#pragma once
// The GLX binding of the OpenGL renderer: frame-buffer config choice, the hardware
// test, and a context on an existing X11 window.

#include "render/gl/OpenGLProbe.h"
#include "render/gl/OpenGLRenderer.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

// Scores the display's GLX frame-buffer configs as the pixel-format table says and
// returns the first best one; in/out arguments as selectPixelFormat describes
// (null = absent; -1 = any). Returns null when the display offers none.
GLXFBConfig selectPixelFormat(Display* display, int screen, int* colorBits, int* depthBits,
                              int* doubleBuffer, int* accelerated);
// A single-buffered config of 8-bit RGB with a depth buffer that pbuffers can use,
// for drawing off screen and reading the frame back; null when the display has none.
GLXFBConfig selectPbufferConfig(Display* display, int screen);
// The hardware test: selectPixelFormat(-1, -1, 1, 1) and the accelerated value after it.
bool isOpenGLAccelerated(Display* display, int screen);

// Whether OpenGL starts on the screen and runs the renderer's full-quality path,
// tried on a throw-away context of the config the renderer would use. Costs a
// context and two shader compiles: ask once.
OpenGLProbe probeOpenGL(Display* display, int screen);

class GLXOpenGLRenderer : public OpenGLRenderer {
public:
  // Creates the context for `window` (already realised, made with the visual of
  // `config`; a pbuffer of `config` draws off screen the same way); throws Eyae "Internal Error:
  // glXCreateNewContext failed." on failure.
  GLXOpenGLRenderer(Display* display, ::Window window, GLXFBConfig config);
  ~GLXOpenGLRenderer() override;
  void makeCurrent() override; // EInternalError "Internal error: glXMakeCurrent failed: ..."
  void releaseCurrent() override;
  void swapBuffers() override;
  // Between frames on a double-buffered drawable, the frame as the X server
  // shows it: GLX leaves the front buffer of a window to the server, and Mesa's
  // software driver reads it back black.
  ImageData readFrame() override;

private:
  Display* display;
  ::Window window;
  GLXContext context = nullptr;
  bool doubleBuffered = true;
};
