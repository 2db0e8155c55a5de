// The texture enumerations a tile's pixel format is uploaded with.

#include "render/gl/GlPixelFormat.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

namespace {

TEST(GlPixelFormat, TextureEnumerations) {
  struct Case {
    int channels, channelSize, type;
    GLenum uploadType, format, internalFormat;
  };
  const Case cases[] = {
      // half RGB and RGBA get the float internal formats
      {3, 2, PixelFormat::floatingPoint, GL_HALF_FLOAT_ARB, GL_RGB, GL_RGB16F_ARB},
      {4, 2, PixelFormat::floatingPoint, GL_HALF_FLOAT_ARB, GL_RGBA, GL_RGBA16F_ARB},
      {3, 1, PixelFormat::unsignedInteger, GL_UNSIGNED_BYTE, GL_RGB, GL_RGB},
      {4, 1, PixelFormat::unsignedInteger, GL_UNSIGNED_BYTE, GL_RGBA, GL_RGBA},
      // 2-byte channels that are not floating point are not half
      {3, 2, PixelFormat::unsignedInteger, GL_UNSIGNED_BYTE, GL_RGB, GL_RGB},
      // 4-byte floats are not half either
      {4, 4, PixelFormat::floatingPoint, GL_UNSIGNED_BYTE, GL_RGBA, GL_RGBA},
      // signed bytes go up as bytes
      {3, 1, PixelFormat::signedInteger, GL_UNSIGNED_BYTE, GL_RGB, GL_RGB},
  };
  for (const Case& c : cases) {
    const PixelFormat format(c.channels, c.channelSize, c.type);
    SCOPED_TRACE(format.toString());
    EXPECT_EQ(glType(format), c.uploadType);
    EXPECT_EQ(glFormat(format), c.format);
    EXPECT_EQ(glInternalFormat(format), c.internalFormat);
  }
}

} // namespace
