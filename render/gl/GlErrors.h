#pragma once
// Error-flag handling shared by the OpenGL renderer's parts.

// GLEW must come before any other GL header: include this after it or first.
#include <GL/glew.h>

// Drops the errors left by earlier calls, so that the next glGetError speaks of
// the call under test only.
inline void clearGlErrors() {
  // Bounded: without a current context glGetError may keep answering an error.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}
