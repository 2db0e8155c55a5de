#pragma once
// How a tile's pixel format goes up to an OpenGL texture: anything that is not
// half is uploaded as bytes. The values are GL enumerations, returned as unsigned
// so that this header needs no GL header.

#include "libutil/PixelFormat.h"

// GL_HALF_FLOAT_ARB for half, GL_UNSIGNED_BYTE otherwise.
unsigned glType(const PixelFormat& format);
// GL_RGB for three channels, GL_RGBA otherwise.
unsigned glFormat(const PixelFormat& format);
// GL_RGB16F_ARB or GL_RGBA16F_ARB for half, glFormat otherwise.
unsigned glInternalFormat(const PixelFormat& format);
