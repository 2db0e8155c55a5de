#pragma once
// Which renderer the viewer window draws with. OpenGL wherever its shader path
// works, on hardware or in software (Mesa's llvmpipe): only there do saturation
// and sharpening reach the picture. Direct3D 9 (our stand-in library, a software
// device without shaders) takes over when GLX is missing or OpenGL cannot start or
// lacks that path, provided the library loads. KALVORA_RENDERER ("opengl" or
// "d3d9") overrides the choice for testing and for machines where the probe
// misjudges.

#include "render/gl/OpenGLProbe.h"

#include <string>

enum class RendererBackend { openGL, direct3D9 };

struct RendererChoice {
  RendererBackend backend = RendererBackend::openGL;
  // A finished, translated message for the user when the request could not be
  // honoured; empty otherwise.
  std::string complaint;
  // The reduced-quality notice, finished and translated: what is missing and
  // why, when neither renderer can draw at full quality here (OpenGL cannot start
  // or lacks its shader path; Direct3D 9 never has it). Empty otherwise, also when
  // KALVORA_RENDERER asks for Direct3D 9 where OpenGL would have it.
  std::string notice;
};

// `openGL` is what probeOpenGL found on the window's display; `requested` the
// variable's value, or null when it is not set. `direct3DError` says why the
// library did not load (shown in the complaint).
RendererChoice chooseRenderer(const OpenGLProbe& openGL, bool direct3DLoads,
                              const std::string& direct3DError, const char* requested);

// The choice once the window's OpenGL context did not start, though the probe's
// did: Direct3D 9 draws, and the notice says why, as for a probe that failed. The
// complaint stays.
RendererChoice afterOpenGLFailed(RendererChoice choice, const std::string& reason);

// The file name of the Direct3D 9 stand-in library, looked for beside the program
// and then in the installed program's library folder (direct3DLibraryFile()).

// Loads the library once per process and keeps it loaded; true when it loaded.
// On failure `error` receives the loader's reason.
bool loadDirect3DLibrary(std::string* error = nullptr);
