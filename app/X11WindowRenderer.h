#pragma once
// The X11 side of the viewer window: GTK's client widget of a wxWindow gets the
// visual of a GLX frame-buffer config and a native X window, and the OpenGL
// renderer draws into that window. Only this file names GTK, GDK and GLX.

class wxWindow;
class IRenderer;

// Must run before `window` is shown: the visual can only be chosen before GTK
// realises the widget, so this realises it itself. Throws Eyae when the display
// has no GLX frame-buffer config or GTK cannot give the window that visual; the
// renderer's constructor throws when the context cannot be made.
IRenderer* createGLXRenderer(wxWindow* window);

// The hardware-acceleration test on the display and screen of `window`.
bool isWindowOpenGLAccelerated(wxWindow* window);
