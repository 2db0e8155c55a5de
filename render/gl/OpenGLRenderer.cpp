/*
 * Draws textured quads, lines, triangles and bitmap text through fixed-function OpenGL, and sends
 * half-float tiles through a tone-mapping shader where the driver allows it. init settles which
 * path is open; allocateTexture and reloadTexture use the flags it leaves to choose between direct
 * upload and mapping on the CPU. Most drawing and texture calls hold a ContextScope: inside an
 * open frame it does nothing, outside one it either makes the context current for that call or
 * throws. setTexture records the texture that renderQuad later examines for tone mapping, so it
 * has to come before the quad.
 */
#include "render/gl/OpenGLRenderer.h"

#include "render/gl/BitmapFont.h"
#include "render/gl/GlPixelFormat.h"

#include "libutil/Exceptions.h"
#include "libutil/PowerOfTwo.h"
#include "libutil/Translate.h"

// GLEW must come before any other GL header.
#include <GL/glew.h>

#include "render/gl/GlErrors.h"
#include "render/gl/TextureBindingKeeper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <type_traits>
#include <vector>

static_assert(std::is_same_v<GLint, int> && std::is_same_v<GLuint, unsigned>,
              "locations and names are kept as int and unsigned");

namespace {

// The shader path needs all four; a single absent one makes init stop and shaderPathProblem name
// it.
const char* const shaderExtensions[] = {"GL_ARB_fragment_shader", "GL_ARB_vertex_shader",
                                        "GL_ARB_shader_objects", "GL_ARB_shading_language_100"};

bool hasFloatTextureExtension() {
  return glewGetExtension("GL_ARB_texture_float") || glewGetExtension("GL_ATI_texture_float");
}

// glGetString answers null on failure, which a std::string must not be built from, so null becomes
// an empty text.
std::string glText(GLenum name) {
  const GLubyte* text = glGetString(name);
  return text ? reinterpret_cast<const char*>(text) : "";
}

// Wrapping, filtering, environment and level of the bound texture.
void setTextureParameters(GLint filter) {
  clearGlErrors();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  // The first wrap call is a trial: a driver without GL_CLAMP_TO_EDGE answers GL_INVALID_ENUM, and
  // GL_CLAMP is used instead. The flag was cleared before it, so an older error cannot force the
  // fallback.
  const GLint wrap = glGetError() == GL_INVALID_ENUM ? GL_CLAMP : GL_CLAMP_TO_EDGE;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  // GL_REPLACE takes the colour from the texture alone, so a colour left by setColor does not tint
  // tiles drawn without a shader.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
}

// Decodes one UTF-8 sequence at text[i] into a glyph of the Latin-1 bitmap fonts
// and advances i; bytes that do not start a valid sequence stand for themselves.
unsigned nextGlyph(const std::string& text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // The high bits of the lead byte give the sequence length; 0 marks a byte that cannot start one,
  // such as a stray continuation byte 0x80 to 0xBF.
  const int length = lead < 0x80             ? 1
                     : (lead & 0xE0) == 0xC0 ? 2
                     : (lead & 0xF0) == 0xE0 ? 3
                     : (lead & 0xF8) == 0xF0 ? 4
                                             : 0;
  // The size test keeps the loop below from reading past the end when the text stops in the middle
  // of a sequence.
  if (length <= 1 || i + length > text.size()) {
    ++i;
    return lead;
  }
  // The mask keeps the payload bits of the lead byte. For C3 A9 the length is 2, the mask 0x1F and
  // the start value 3; the loop then gives (3 << 6) | 0x29 = 0xE9.
  unsigned codePoint = lead & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    // A broken sequence uses up its lead byte alone, so the bytes after it are decoded afresh. A
    // Latin-1 0xE9 followed by a plain letter thus comes out as 0xE9 and the letter survives.
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return lead;
    }
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return codePoint;
}

} // namespace

// ---------------------------------------------------------------- context scope

OpenGLRenderer::ContextScope::ContextScope(OpenGLRenderer& renderer, const char* function,
                                           bool outsideFrameAllowed)
    : renderer(renderer) {
  // A scope inside a frame or inside another scope leaves opened unset, so its destructor does not
  // release a context that the outer code still needs.
  if (renderer.inFrame)
    return;
  if (!outsideFrameAllowed)
    throw EInternalError(
        std::ostringstream() << translate(
            "Internal error in function '%1'.\nPlease contact Kalvorant support.", {function}));
  // If makeCurrent throws, inFrame is still false and no destructor runs, so the renderer does not
  // believe that it holds a context.
  renderer.makeCurrent();
  renderer.inFrame = true;
  opened = true;
}

OpenGLRenderer::ContextScope::~ContextScope() {
  if (!opened)
    return;
  renderer.inFrame = false;
  renderer.releaseCurrent();
}

// ---------------------------------------------------------------- renderer

OpenGLRenderer::OpenGLRenderer() = default;
OpenGLRenderer::~OpenGLRenderer() = default;

// The base class leaves these three hooks empty, so a caller of the base version must have a
// current context already; GLXOpenGLRenderer overrides them for its window.
void OpenGLRenderer::makeCurrent() {}
void OpenGLRenderer::releaseCurrent() {}
void OpenGLRenderer::swapBuffers() {}

bool OpenGLRenderer::supportsFullQuality() { return shadersReady && floatTextures; }

// Half tiles for which this is false are mapped to bytes by the CPU instead. allocateTexture,
// reloadTexture and transferTexture all ask here, so that storage and upload agree.
bool OpenGLRenderer::takesHalfTextures(const PixelFormat& format) const {
  return format.isHalf() && shadersReady && floatTextures;
}

// Sets the drawing state that the other methods restore after changing it, then looks for the
// shader path. Any early return leaves shadersReady false, and the renderer goes on without
// shaders.
void OpenGLRenderer::init() {
  ContextScope scope(*this, "OpenGLRenderer::init", true);
  glClearColor(0, 0, 0, 0);
  glColor4f(0, 0, 0, 1);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  const std::string vendor = glText(GL_VENDOR);
  logMessage(LOG_INFO, "OpenGL vendor: " + vendor);
  logMessage(LOG_INFO, "OpenGL renderer: " + glText(GL_RENDERER));

  shadersReady = false;
  // Has to be set before glewInit: it makes GLEW load entry points that the driver provides
  // without announcing them.
  glewExperimental = GL_TRUE;
  const GLenum result = glewInit();
  if (result != GLEW_OK) {
    logMessage(LOG_WARNING, std::string("glewInit failed: ") +
                                reinterpret_cast<const char*>(glewGetErrorString(result)));
    return;
  }
  // glewInit's own probing may leave an error behind that would confuse later checks.
  clearGlErrors();
  for (const char* extension : shaderExtensions)
    if (!glewGetExtension(extension)) {
      logMessage(LOG_WARNING, "Driver does not support OpenGL Shading Language");
      return;
    }
  floatTextures = hasFloatTextureExtension();
  halfFloatPixels =
      glewGetExtension("GL_ARB_half_float_pixel") || glewGetExtension("GL_NV_half_float");
  // Despite its name, this flag holds whether the card filters float textures itself; it decides
  // the filter in allocateTexture and whether setTexture passes the texture size to the shader.
  nvidia = ToneMapProgram::cardFilters(vendor);
  if (!toneMapProgram.create(vendor) || !sharpening.create())
    return;
  // Set last, after both programs exist, because the drawing methods take this flag as leave to
  // use them.
  shadersReady = true;
}

void OpenGLRenderer::release() {}

// Runs the needs of the shader path in order and returns a translated sentence for the first that
// fails, or an empty string. It opens no ContextScope, so the caller must have made a context
// current.
std::string OpenGLRenderer::shaderPathProblem() {
  glewExperimental = GL_TRUE;
  const GLenum result = glewInit();
  if (result != GLEW_OK)
    return translate("The OpenGL extensions could not be read: %1",
                     {reinterpret_cast<const char*>(glewGetErrorString(result))});
  clearGlErrors();
  for (const char* extension : shaderExtensions)
    if (!glewGetExtension(extension))
      return translate("The OpenGL driver lacks the extension '%1'.", {extension});
  if (!hasFloatTextureExtension())
    return translate("The OpenGL driver lacks the extension '%1'.", {"GL_ARB_texture_float"});

  // The same two programs init compiles, so that a driver which rejects either
  // is found before the window commits to OpenGL.
  if (!ToneMapProgram::compiles(glText(GL_VENDOR)) || !SharpeningPass::compiles())
    return translate("The OpenGL driver cannot compile or link the viewer's shader programs.");

  // A half tile's texture as allocateTexture makes it, filled as transferTexture
  // fills it without half-float pixel support.
  const PixelFormat half(3, 2, PixelFormat::floatingPoint);
  // Two by two RGB texels make 12 floats. A row is 2 * 3 * 4 = 24 bytes, which already meets
  // OpenGL's default unpack alignment of 4.
  const float texels[2 * 2 * 3] = {};
  GLuint texture = 0;
  glGenTextures(1, &texture);
  TextureBindingKeeper binding;
  glBindTexture(GL_TEXTURE_2D, texture);
  clearGlErrors();
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(glInternalFormat(half)), 2, 2, 0,
               glFormat(half), GL_FLOAT, texels);
  // The error is read before the texture is deleted, so it speaks of glTexImage2D, and the
  // deletion then happens on success and failure alike.
  const bool made = glGetError() == GL_NO_ERROR;
  glDeleteTextures(1, &texture);
  if (!made)
    return translate("The OpenGL driver cannot make floating-point textures.");
  return std::string();
}

void OpenGLRenderer::setViewport(unsigned width, unsigned height) {
  ContextScope scope(*this, "OpenGLRenderer::setViewport", true);
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  GLint maximum = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximum);
  // Sharpening needs a texture as large as the viewport. With a maximum of 4096, a 5000 by 1000
  // viewport sets this to false, and sharpen then returns without doing anything.
  screenCopyFits = static_cast<unsigned>(maximum) >= std::max(width, height);
  // Without shaders there is no screen texture and nothing to size.
  if (sharpening.texture() == 0 || !screenCopyFits || width == 0 || height == 0)
    return;
  sharpening.fit(width, height);
}

void OpenGLRenderer::getViewport(unsigned& width, unsigned& height) {
  ContextScope scope(*this, "OpenGLRenderer::getViewport", true);
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  width = static_cast<unsigned>(viewport[2]);
  height = static_cast<unsigned>(viewport[3]);
}

// Does nothing unless the shaders work and the screen texture covers the whole viewport. Within a
// frame the scopes here and in getViewport share the open context.
void OpenGLRenderer::sharpen(float amount, float radius) {
  if (!shadersReady || !screenCopyFits)
    return;
  ContextScope scope(*this, "OpenGLRenderer::sharpen", true);
  unsigned width = 0, height = 0;
  getViewport(width, height);
  // A viewport set before init has no screen texture yet.
  if (width == 0 || height == 0 || sharpening.textureWidth() < width ||
      sharpening.textureHeight() < height)
    return;
  sharpening.apply(width, height, amount, radius);
}

void OpenGLRenderer::beginFrame() {
  // A frame left open by a failed draw is simply continued.
  if (!inFrame) {
    // The flag follows makeCurrent, so a throw leaves the frame closed and the next beginFrame
    // tries again.
    makeCurrent();
    inFrame = true;
  }
  glDrawBuffer(GL_BACK);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// The swap comes before the release because it belongs to the frame's current context. The flag is
// cleared before releaseCurrent, so later calls no longer count on a context being held.
void OpenGLRenderer::endFrame() {
  glFlush();
  swapBuffers();
  if (inFrame) {
    inFrame = false;
    releaseCurrent();
  }
}

ImageData OpenGLRenderer::readFrame() {
  // Must be read before the scope below, which sets inFrame itself when no frame is open and would
  // make this look like a call during drawing.
  const bool drawing = inFrame;
  ContextScope scope(*this, "OpenGLRenderer::readFrame", true);
  unsigned width = 0, height = 0;
  getViewport(width, height);
  ImageData frame(static_cast<int>(width), static_cast<int>(height),
                  PixelFormat(4, 1, PixelFormat::unsignedInteger));
  if (width == 0 || height == 0)
    return frame;
  GLboolean doubleBuffered = GL_FALSE;
  glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffered);
  // Sharpening copies from the read buffer: it must be the one it was.
  GLint readBuffer = GL_BACK;
  glGetIntegerv(GL_READ_BUFFER, &readBuffer);
  clearGlErrors();
  // During a frame the picture is still in the back buffer. Between frames the swap has brought it
  // to the front, and a single-buffered drawable has no back buffer to read.
  glReadBuffer(drawing && doubleBuffered ? GL_BACK : GL_FRONT);
  // Alignment 1 and row length 0 pack the rows without gaps, matching the width * 4 bytes a row
  // that the flip below assumes.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
               GL_UNSIGNED_BYTE, frame.data());
  const GLenum error = glGetError();
  // Put back before the check, so that a failed read does not leave sharpening with the wrong
  // buffer. The error was fetched first, so it tells of the read and not of this call.
  glReadBuffer(static_cast<GLenum>(readBuffer));
  KALVORA_CHECK(error == GL_NO_ERROR, "OpenGLRenderer::readFrame");
  // OpenGL gives the bottom row first; blending leaves alpha as the last draw
  // wrote it, and the frame shown is opaque. Parts of a viewport larger than the
  // drawable are not read and stay black.
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  unsigned char* bytes = frame.data();
  // Rows are exchanged in pairs from the outside in. With height 5, rows 0 and 4 and rows 1 and 3
  // change places while row 2 stays.
  for (unsigned y = 0; y < height / 2; ++y)
    std::swap_ranges(bytes + y * rowBytes, bytes + (y + 1) * rowBytes,
                     bytes + (height - 1 - y) * rowBytes);
  // Byte 3 is the first pixel's alpha, and steps of 4 reach the alpha of each following pixel.
  for (std::size_t i = 3; i < rowBytes * height; i += 4)
    bytes[i] = 255;
  return frame;
}

// Texture corners go with the points in order: p0 takes (s0, t0), p1 (s1, t0), p2 (s1, t1) and p3
// (s0, t1). Needs an open frame and uses the texture of the last setTexture; tiles that do not
// pass the half-format test are drawn without the tone-map program.
void OpenGLRenderer::renderQuad(const pointxyz<double>& p0, const pointxyz<double>& p1,
                                const pointxyz<double>& p2, const pointxyz<double>& p3, float s0,
                                float t0, float s1, float t1) {
  ContextScope scope(*this, "OpenGLRenderer::renderQuad", false);
  const bool toneMapped =
      currentTexture && shadersReady && floatTextures && currentTexture->pixelFormat.isHalf();
  if (toneMapped) {
    const ToneSettings& tone = getToneSettings();
    // Exposure counts in stops: 0 gives a factor of 1 and 1 gives 2. White balance divides it per
    // channel, so at exposure 1 a white balance of 2 gives a scale of 1; a zero there would make
    // the scale infinite.
    const float linear = std::pow(2.0f, tone.exposure);
    const float scale[3] = {linear / tone.whiteBalance[0], linear / tone.whiteBalance[1],
                            linear / tone.whiteBalance[2]};
    toneMapProgram.begin(scale, tone.gamma, tone.desaturation);
  }
  const auto vertex = [](const pointxyz<double>& p) {
    glVertex4f(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z),
               static_cast<float>(p.w));
  };
  // The tone-map program is begun before this and ended after glEnd, since OpenGL rejects a
  // program change in between.
  glBegin(GL_QUADS);
  glTexCoord2f(s0, t0);
  vertex(p0);
  glTexCoord2f(s1, t0);
  vertex(p1);
  glTexCoord2f(s1, t1);
  vertex(p2);
  glTexCoord2f(s0, t1);
  vertex(p3);
  glEnd();
  if (toneMapped)
    ToneMapProgram::end();
}

// Texturing is off so that the line takes the colour of setColor, and the depth test is off so
// that it lies over what is already drawn. Both are switched on again because renderQuad expects
// them as init left them.
void OpenGLRenderer::renderLine(const pointxyz<double>& p0, const pointxyz<double>& p1) {
  ContextScope scope(*this, "OpenGLRenderer::renderLine", false);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_LINE_SMOOTH);
  glBegin(GL_LINES);
  glVertex4d(p0.x, p0.y, p0.z, p0.w);
  glVertex4d(p1.x, p1.y, p1.z, p1.w);
  glEnd();
  glDisable(GL_LINE_SMOOTH);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_DEPTH_TEST);
}

// Unlike renderLine this keeps the depth test, so nearer geometry can hide the triangle.
void OpenGLRenderer::renderTriangle(const pointxyz<double>& p0, const pointxyz<double>& p1,
                                    const pointxyz<double>& p2) {
  ContextScope scope(*this, "OpenGLRenderer::renderTriangle", false);
  glDisable(GL_TEXTURE_2D);
  glBegin(GL_TRIANGLES);
  glVertex4d(p0.x, p0.y, p0.z, p0.w);
  glVertex4d(p1.x, p1.y, p1.z, p1.w);
  glVertex4d(p2.x, p2.y, p2.z, p2.w);
  glEnd();
  glEnable(GL_TEXTURE_2D);
}

// Reserves storage first and fills it afterwards, by direct upload or by tone mapping on the CPU.
// The caller owns the returned record and gives it back through freeTexture.
RendererTexture* OpenGLRenderer::allocateTexture(const ImageData& image) {
  ContextScope scope(*this, "OpenGLRenderer::allocateTexture", true);
  const PixelFormat& format = image.pixelFormat();
  auto texture = std::make_unique<RendererTexture>();
  texture->width = image.width();
  texture->height = image.height();
  texture->pixelFormat = format;
  glGenTextures(1, &texture->id);
  glBindTexture(GL_TEXTURE_2D, texture->id);
  try {
    // Float tiles on the shader path filter themselves unless the card filters
    // floats; tiles that the CPU maps to bytes are filtered by the card.
    const bool shaderFilters =
        format.type == PixelFormat::floatingPoint && !nvidia && shadersReady && floatTextures;
    // Nearest filtering hands the shader unmixed texels, which it needs when it does the
    // interpolation itself.
    setTextureParameters(shaderFilters ? GL_NEAREST : GL_LINEAR);
    if (format.isUChar() || takesHalfTextures(format)) {
      // The null pointer only reserves memory, so GL_RGB and GL_FLOAT describe no data here; the
      // internal format decides what is stored.
      glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(glInternalFormat(format)), image.width(),
                   image.height(), 0, GL_RGB, GL_FLOAT, nullptr);
      transferTexture(texture->id, image);
    } else {
      const GLenum layout = format.isRGBA() ? GL_RGBA : GL_RGB;
      glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(layout), image.width(), image.height(), 0,
                   layout, GL_UNSIGNED_BYTE, nullptr);
      createToneMappedTexture(texture.get(), image);
    }
  } catch (...) {
    // The unique_ptr frees the record during unwinding but knows nothing of the OpenGL name, which
    // has to be deleted by hand.
    glDeleteTextures(1, &texture->id);
    throw;
  }
  return texture.release();
}

// Refills the existing storage, which is why the image must fit the texture. The choice of path
// repeats the one in allocateTexture.
void OpenGLRenderer::reloadTexture(RendererTexture* texture, const ImageData& image) {
  KALVORA_CHECK(texture && texture->fits(image), "OpenGLRenderer::reloadTexture");
  ContextScope scope(*this, "OpenGLRenderer::reloadTexture", true);
  const PixelFormat& format = image.pixelFormat();
  if (format.isUChar() || takesHalfTextures(format))
    transferTexture(texture->id, image);
  else
    createToneMappedTexture(texture, image);
}

void OpenGLRenderer::freeTexture(RendererTexture* texture) {
  KALVORA_CHECK(texture, "OpenGLRenderer::freeTexture");
  ContextScope scope(*this, "OpenGLRenderer::freeTexture", true);
  texture->toneMapCache.reset();
  glDeleteTextures(1, &texture->id);
  // A later renderQuad must not read the freed record.
  if (currentTexture == texture)
    currentTexture = nullptr;
  delete texture;
}

// Selects the texture for later quads. Allocating and uploading also bind a texture but leave
// currentTexture alone, so call this after them and before renderQuad.
void OpenGLRenderer::setTexture(RendererTexture* texture) {
  KALVORA_CHECK(texture, "OpenGLRenderer::setTexture");
  ContextScope scope(*this, "OpenGLRenderer::setTexture", true);
  glBindTexture(GL_TEXTURE_2D, texture->id);
  if (texture->toneMapCache)
    updateToneMappedTexture(texture);
  currentTexture = texture;
  // A shader that filters by itself has to know the texel spacing, so the size is read back from
  // the texture just bound.
  if (shadersReady && !nvidia && texture->pixelFormat.type == PixelFormat::floatingPoint) {
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    toneMapProgram.setTextureSize(width, height);
  }
}

// Fills storage that allocateTexture has already made, and binds the texture itself, so callers
// need not. Formats that require CPU tone mapping are refused.
void OpenGLRenderer::transferTexture(unsigned id, const ImageData& image) {
  KALVORA_CHECK(image.sizeInBytes() > 0, "OpenGLRenderer::transferTexture");
  glBindTexture(GL_TEXTURE_2D, id);
  const PixelFormat& format = image.pixelFormat();
  KALVORA_CHECK(format.isUChar() || takesHalfTextures(format), "OpenGLRenderer::transferTexture");
  // Rows may end at any byte: three RGB byte pixels take 9 bytes, and the default alignment of 4
  // would look for the next row at byte 12.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (format.isUChar() || halfFloatPixels) {
    // The stride lets a tile inside a larger buffer go up without a copy.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, image.rowStride());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width(), image.height(), glFormat(format),
                    glType(format), image.data());
  } else {
    // Without half-float pixel support each value is widened to float. The copy runs by row,
    // column and channel, the order in which glTexSubImage2D reads it.
    const TypedImageView<half> source = image.as<half>();
    const int channels = format.channels;
    std::vector<float> floats(static_cast<std::size_t>(image.width()) * image.height() * channels);
    float* out = floats.data();
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        for (int c = 0; c < channels; ++c)
          *out++ = source(x, y, c);
    // The copy has dropped the source's stride, so a row is now exactly the image width.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, image.width());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width(), image.height(), glFormat(format),
                    GL_FLOAT, floats.data());
  }
  // Back to the default, so that this tile's stride does not skew a later upload from another
  // buffer.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void OpenGLRenderer::setColor(float red, float green, float blue, float alpha) {
  ContextScope scope(*this, "OpenGLRenderer::setColor", false);
  glColor4f(red, green, blue, alpha);
}

void OpenGLRenderer::setLineWidth(float width) {
  ContextScope scope(*this, "OpenGLRenderer::setLineWidth", false);
  glLineWidth(width);
}

// A newline moves fontHeight + 2 down, so 14 units at height 12. A tab jumps to tabOffset from the
// line's start wherever the pen is, so a second tab in a row has no further effect. OpenGL fixes
// the text colour at glRasterPos3d, so setColor must come first.
void OpenGLRenderer::renderText(double x, double y, double z, const std::string& text,
                                int fontHeight, int tabOffset) {
  ContextScope scope(*this, "OpenGLRenderer::renderText", false);
  BitmapFont* font = BitmapFont::forHeight(fontHeight);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_DEPTH_TEST);
  glRasterPos3d(x, y, z);
  double lineY = y;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\n') {
      ++i;
      lineY += fontHeight + 2;
      glRasterPos3d(x, lineY, z);
    } else if (text[i] == '\t') {
      ++i;
      glRasterPos3d(x + tabOffset, lineY, z);
    } else {
      const unsigned glyph = nextGlyph(text, i);
      if (font)
        font->draw(glyph);
    }
  }
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_TEXTURE_2D);
}

// Walks the text with the same newline, tab and glyph steps as renderText, and the two must stay
// alike for the box to match the drawing. Coordinates start at the first baseline with y growing
// downwards; empty text returns the initial extent.
TextExtent OpenGLRenderer::measureText(const std::string& text, int fontHeight, int tabOffset) {
  BitmapFont* font = BitmapFont::forHeight(fontHeight);
  // Every glyph's box is as tall as the font's line and reaches as far below the
  // baseline as the face does, so that lines of any text are laid out alike.
  const int descent = font ? font->descent() : fontHeight / 4;
  const int bitmapHeight = font ? font->lineHeight() : fontHeight + descent;
  TextExtent extent;
  double x = 0, lineY = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\n') {
      ++i;
      lineY += fontHeight + 2;
      x = 0;
    } else if (text[i] == '\t') {
      ++i;
      x = tabOffset;
    } else {
      const unsigned glyph = nextGlyph(text, i);
      // Without a font nothing is drawn; a typical advance keeps layouts sensible.
      const double advance = font ? font->glyph(glyph).advance : std::ceil(fontHeight * 0.6);
      extent = extent.united({x, lineY - (bitmapHeight - descent), x + advance, lineY + descent});
      // Accents on capitals rise above the face's ascender, some glyphs start left
      // of the pen: their pixels count too.
      if (font) {
        const BitmapFont::Glyph& g = font->glyph(glyph);
        // A glyph without pixels, such as a blank, adds just its advance box above.
        if (g.width > 0)
          extent = extent.united(
              {x + g.left, lineY - g.top, x + g.left + g.width, lineY - g.top + g.height});
      }
      x += advance;
    }
  }
  return extent;
}

void OpenGLRenderer::setModelviewMatrix(const double* matrix) {
  ContextScope scope(*this, "OpenGLRenderer::setModelviewMatrix", false);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixd(matrix);
}

void OpenGLRenderer::setProjectionMatrix(const double* matrix) {
  ContextScope scope(*this, "OpenGLRenderer::setProjectionMatrix", false);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixd(matrix);
  // Returns to the modelview mode, so that a matrix call elsewhere that sets no mode does not
  // change the projection.
  glMatrixMode(GL_MODELVIEW);
}
