#pragma once
// The texture binding that an operation changes for its own work and gives back.

// GLEW must come before any other GL header: include this after it or first.
#include <GL/glew.h>

class TextureBindingKeeper {
public:
  TextureBindingKeeper() { glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound); }
  TextureBindingKeeper(const TextureBindingKeeper&) = delete;
  TextureBindingKeeper& operator=(const TextureBindingKeeper&) = delete;
  ~TextureBindingKeeper() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound)); }

private:
  GLint bound = 0;
};
