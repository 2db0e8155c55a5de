#pragma once
// What OpenGL can do on a display, found once before the viewer window chooses its
// renderer. Names no GL or X11 type, so that the choice can be tested without them.

#include <string>

enum class OpenGLSupport {
  glxMissing,   // the X server has no GLX extension
  cannotStart,  // GLX is there, but no frame-buffer config or context could be made
  noShaderPath, // a context runs, but the tone-map and sharpen programs or the
                // floating-point textures they read do not work
  shaderPath,   // everything the renderer's full-quality path needs works
};

struct OpenGLProbe {
  OpenGLSupport support = OpenGLSupport::glxMissing;
  // Hardware rather than a software rasteriser such as Mesa's llvmpipe.
  bool accelerated = false;
  // A finished, translated sentence saying why the shader path cannot be used;
  // empty with the shader path.
  std::string reason;
};
