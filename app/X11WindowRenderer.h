#pragma once
// The X11 side of the viewer window: GTK's client widget of a wxWindow gets a
// native X window, with the visual of a GLX frame-buffer config for the OpenGL
// renderer, and the renderer draws into that window. Only this file names GTK, GDK
// and GLX.

#include "render/gl/OpenGLProbe.h"

class wxWindow;
class IRenderer;

// Must run before `window` is shown: the visual can only be chosen before GTK
// realises the widget, so this realises it itself. Throws Eyae when the display
// has no GLX frame-buffer config or GTK cannot give the window that visual; the
// renderer's constructor throws when the context cannot be made.
IRenderer* createGLXRenderer(wxWindow* window);

// The Direct3D renderer on the software device of libkvd3d9.so, found where
// direct3DLibraryFile() says; it needs no GLX. Must run before `window` is shown, like
// createGLXRenderer.
IRenderer* createD3DRenderer(wxWindow* window);

// What OpenGL can do on the display and screen of `window` (probeOpenGL), found
// on the first call and kept for the run: the window's renderer choice and the
// application's notice both ask. Logs what it found.
const OpenGLProbe& probeWindowOpenGL(wxWindow* window);
