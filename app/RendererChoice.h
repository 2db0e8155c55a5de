#pragma once
// Which renderer the viewer window draws with. OpenGL is preferred while it is
// hardware accelerated; Direct3D 9 (our stand-in library) only takes over when
// OpenGL is not and the library loads. KALVORA_RENDERER ("opengl" or "d3d9")
// overrides the choice for testing and for machines where the test misjudges.

#include <string>

enum class RendererBackend { openGL, direct3D9 };

struct RendererChoice {
  RendererBackend backend = RendererBackend::openGL;
  // A finished, translated message for the user when the request could not be
  // honoured; empty otherwise.
  std::string complaint;
};

// `requested` is the variable's value, or null when it is not set.
// `direct3DError` says why the library did not load (shown in the complaint).
RendererChoice chooseRenderer(bool openGLAccelerated, bool direct3DLoads,
                              const std::string& direct3DError, const char* requested);

// The file name of the Direct3D 9 stand-in library, looked for beside the program.
extern const char* const direct3DLibraryName;

// Loads the library once per process and keeps it loaded; true when it loaded.
// On failure `error` receives the loader's reason.
bool loadDirect3DLibrary(std::string* error = nullptr);
