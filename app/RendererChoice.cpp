#include "app/RendererChoice.h"

#include "libutil/FileHandling.h"
#include "libutil/Translate.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <mutex>

const char* const direct3DLibraryName = "libkvd3d9.so";

namespace {
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

RendererBackend usualChoice(bool openGLAccelerated, bool direct3DLoads) {
  return openGLAccelerated || !direct3DLoads ? RendererBackend::openGL : RendererBackend::direct3D9;
}
} // namespace

RendererChoice chooseRenderer(bool openGLAccelerated, bool direct3DLoads,
                              const std::string& direct3DError, const char* requested) {
  RendererChoice choice;
  const std::string wanted = requested ? lowerCase(requested) : std::string();
  if (wanted.empty()) {
    choice.backend = usualChoice(openGLAccelerated, direct3DLoads);
  } else if (wanted == "opengl") {
    choice.backend = RendererBackend::openGL;
  } else if (wanted == "d3d9") {
    if (direct3DLoads) {
      choice.backend = RendererBackend::direct3D9;
    } else {
      choice.backend = RendererBackend::openGL;
      choice.complaint = translate("KALVORA_RENDERER asks for the Direct3D 9 renderer, but its "
                                   "library could not be loaded:") +
                         "\n" + (direct3DError.empty() ? direct3DLibraryName : direct3DError) +
                         "\n\n" + translate("The viewer draws with OpenGL instead.");
    }
  } else {
    choice.backend = usualChoice(openGLAccelerated, direct3DLoads);
    choice.complaint = translate("KALVORA_RENDERER has the unknown value") + " '" +
                       std::string(requested) + "'.\n" +
                       translate("Use 'opengl' or 'd3d9'; the renderer is chosen as usual.");
  }
  return choice;
}

bool loadDirect3DLibrary(std::string* error) {
  static std::once_flag once;
  static void* handle = nullptr;
  static std::string reason;
  std::call_once(once, [] {
    // Stays loaded for the whole run: the Direct3D renderer resolves its entry
    // points from it.
    handle = dlopen(programFile(direct3DLibraryName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* text = dlerror();
      reason = text ? text : direct3DLibraryName;
    }
  });
  if (!handle && error)
    *error = reason;
  return handle != nullptr;
}
