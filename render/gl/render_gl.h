#pragma once
// The OpenGL backend: the renderer, its GLX binding to an X11 window, and the probe
// of what OpenGL can do on a display.

#include "render/gl/GLXOpenGLRenderer.h"
#include "render/gl/OpenGLProbe.h"
#include "render/gl/OpenGLRenderer.h"
