/*
 * Picks the backend that draws and words what the user is told about it. The choosing functions
 * load and probe nothing: they work on results passed in, so the OpenGL probe and
 * loadDirect3DLibrary() have to run before chooseRenderer(). Should OpenGL then fail to start,
 * afterOpenGLFailed() turns the earlier choice into a Direct3D one. The only lasting state is the
 * library handle and its error text, set once per process.
 */
#include "app/RendererChoice.h"

#include "libutil/ProgramFiles.h"

#include "libutil/Translate.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <mutex>


namespace {
std::string lowerCase(std::string text) {
  // Taking unsigned char matters: std::tolower is undefined for negative values, which bytes above
  // 127 would be with a signed char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Without the shader path Direct3D 9 is chosen if it loads; if it does not, OpenGL remains as the
// last resort.
RendererBackend usualChoice(const OpenGLProbe& openGL, bool direct3DLoads) {
  return openGL.support == OpenGLSupport::shaderPath || !direct3DLoads ? RendererBackend::openGL
                                                                       : RendererBackend::direct3D9;
}

std::string reducedQualityNotice(const std::string& reason) {
  // TRANSLATORS: %1 says why OpenGL cannot draw with its shaders
  return translate("The KalvoraViewer is operating in a reduced quality mode:\nsaturation "
                   "(keys m and n) and sharpening (keys , and .) have no\neffect on this "
                   "display, as OpenGL cannot draw with its shaders here:\n%1\n\n"
                   "You may take the following actions to improve things:\n"
                   "- Install the driver for your graphics card and the current Mesa\n"
                   "  packages of your distribution (on Debian: libgl1-mesa-dri)\n"
                   "- Check with \"glxinfo -B\" (package mesa-utils) that OpenGL works\n"
                   "  on this display\n"
                   "- Run the viewer on the computer's own display, or on an X server\n"
                   "  with GLX",
                   {reason});
}
} // namespace

RendererChoice chooseRenderer(const OpenGLProbe& openGL, bool direct3DLoads,
                              const std::string& direct3DError, const char* requested) {
  RendererChoice choice;
  // An unset variable and an empty one count the same. Only this lower-case copy is compared, so
  // "D3D9" works, while the complaint below quotes the value as it was typed.
  const std::string wanted = requested ? lowerCase(requested) : std::string();
  if (wanted.empty()) {
    choice.backend = usualChoice(openGL, direct3DLoads);
  } else if (wanted == "opengl") {
    choice.backend = RendererBackend::openGL;
  } else if (wanted == "d3d9") {
    if (direct3DLoads) {
      choice.backend = RendererBackend::direct3D9;
    } else {
      choice.backend = RendererBackend::openGL;
      // TRANSLATORS: %1 is the loader's error, or the library's file name
      choice.complaint = translate("KALVORA_RENDERER asks for the Direct3D 9 renderer, but its "
                                   "library could not be loaded:\n%1\n\nThe viewer draws with "
                                   "OpenGL instead.",
                                   {direct3DError.empty() ? direct3DLibraryName : direct3DError});
    }
  } else {
    choice.backend = usualChoice(openGL, direct3DLoads);
    choice.complaint = translate("KALVORA_RENDERER has the unknown value '%1'.\nUse 'opengl' or "
                                 "'d3d9'; the renderer is chosen as usual.",
                                 {requested});
  }
  // Depends on the probe alone, not on the branch taken above, so both texts can be filled: an
  // unknown value on a display without the shader path gives a complaint and a notice.
  if (openGL.support != OpenGLSupport::shaderPath)
    choice.notice = reducedQualityNotice(openGL.reason);
  return choice;
}

// Takes no load result, so the caller must already know that the library loads. A notice set
// earlier is replaced.
RendererChoice afterOpenGLFailed(RendererChoice choice, const std::string& reason) {
  choice.backend = RendererBackend::direct3D9;
  choice.notice = reducedQualityNotice(reason);
  return choice;
}

bool loadDirect3DLibrary(std::string* error) {
  static std::once_flag once;
  static void* handle = nullptr;
  static std::string reason;
  // Runs once even when threads call together; the others wait, so handle and reason can be read
  // below without a lock. A failed load is remembered too and not tried again.
  std::call_once(once, [] {
    // Stays loaded for the whole run: the Direct3D renderer resolves its entry
    // points from it.
    handle = dlopen(direct3DLibraryFile().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // Read at once and copied, because a later dl call may replace the loader's message.
      const char* text = dlerror();
      reason = text ? text : direct3DLibraryName;
    }
  });
  if (!handle && error)
    *error = reason;
  return handle != nullptr;
}
