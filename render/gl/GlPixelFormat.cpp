/*
 * Derives the three OpenGL upload enumerations from a pixel format, with half formats taking
 * 16-bit float storage and the rest bytes.
 */
#include "render/gl/GlPixelFormat.h"

#include <GL/glew.h>

unsigned glType(const PixelFormat& format) {
  return format.isHalf() ? GL_HALF_FLOAT_ARB : GL_UNSIGNED_BYTE;
}

unsigned glFormat(const PixelFormat& format) { return format.isRGB() ? GL_RGB : GL_RGBA; }

unsigned glInternalFormat(const PixelFormat& format) {
  if (!format.isHalf())
    return glFormat(format);
  return format.isRGBA() ? GL_RGBA16F_ARB : GL_RGB16F_ARB;
}
