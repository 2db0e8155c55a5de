#pragma once
// The OpenGL backend: the renderer and its GLX binding to an X11 window.

#include "render/gl/GLXOpenGLRenderer.h"
#include "render/gl/OpenGLRenderer.h"
