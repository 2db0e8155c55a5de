#include "render/gl/OpenGLRenderer.h"

#include "render/gl/BitmapFont.h"

#include "libutil/Exceptions.h"
#include "libutil/Translate.h"

// GLEW must come before any other GL header.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <type_traits>
#include <vector>

static_assert(std::is_same_v<GLhandleARB, unsigned>, "shader handles are kept as unsigned");
static_assert(std::is_same_v<GLint, int> && std::is_same_v<GLuint, unsigned>,
              "locations and names are kept as int and unsigned");

namespace {

// Without a driver that filters float textures bilinearly (NO_BILINEAR_FP_FILTER),
// the program filters four nearest reads itself. It reads them at texel centres:
// a read on a texel's edge may land on either neighbour after rounding.
const char* const toneMapProgramText = R"(
uniform sampler2D texUnit;
uniform vec3 scale;
uniform float gamma;
uniform float desaturate;
uniform float texWidth;
uniform float texHeight;

vec3 filtered(vec2 p)
{
#ifdef NO_BILINEAR_FP_FILTER
  vec2 size = vec2(texWidth, texHeight);
  vec2 q = p * size - vec2(0.5, 0.5);
  vec2 o = floor(q);
  vec2 d = q - o;
  vec3 c00 = texture2D(texUnit, (o + vec2(0.5, 0.5)) / size).rgb;
  vec3 c10 = texture2D(texUnit, (o + vec2(1.5, 0.5)) / size).rgb;
  vec3 c01 = texture2D(texUnit, (o + vec2(0.5, 1.5)) / size).rgb;
  vec3 c11 = texture2D(texUnit, (o + vec2(1.5, 1.5)) / size).rgb;
  return mix(mix(c00, c10, d.x), mix(c01, c11, d.x), d.y);
#else
  return texture2D(texUnit, p).rgb;
#endif
}

void main()
{
  vec3 c = filtered(gl_TexCoord[0].st) * scale;
  // Black and negative luminances have no gamma curve (pow and the ratio are
  // undefined there); they show as black, as on the CPU path.
  float l = max(dot(c, vec3(0.299, 0.587, 0.114)), 0.0);
  float lg = pow(l, 1.0 / gamma);
  vec3 toned = l > 0.0 ? c * (lg / l) : vec3(0.0);
  gl_FragColor = vec4((1.0 - desaturate) * toned + desaturate * vec3(lg), 1.0);
}
)";

// The frame fills only the lower left part of the screen texture, whose sides are
// powers of two. Reads past the frame's left and bottom edges fall off the texture
// and clamp to its edge, which is the frame's; reads past its right and top edges
// would meet texels the frame never filled (black, or an older and larger frame),
// so they clamp to lastTexel, the centre of the frame's top right texel.
const char* const sharpenProgramText = R"(
uniform sampler2D texUnit;
uniform float texWidth;
uniform float texHeight;
uniform float amount;
uniform vec2 lastTexel;

vec3 neighbour(vec2 p)
{
  return texture2D(texUnit, min(p, lastTexel)).rgb;
}

void main()
{
  float xo = 1.0 / texWidth;
  float yo = 1.0 / texHeight;
  vec2 t = gl_TexCoord[0].st;
  vec3 c = texture2D(texUnit, t).rgb;
  vec3 sum = neighbour(t + vec2(-xo, -yo))
           + neighbour(t + vec2(-xo, 0.0))
           + neighbour(t + vec2(-xo, yo))
           + neighbour(t + vec2(0.0, yo))
           + neighbour(t + vec2(xo, yo))
           + neighbour(t + vec2(xo, 0.0))
           + neighbour(t + vec2(xo, -yo))
           + neighbour(t + vec2(0.0, -yo));
  vec3 edge = c - 0.125 * sum;
  gl_FragColor = vec4(c + amount * edge, 1.0);
}
)";

const char* const noBilinearFilterDefine = "#define NO_BILINEAR_FP_FILTER\n";

// NVIDIA's drivers filter float textures themselves; on others the program does.
struct ToneMapSources {
  const char* texts[2] = {noBilinearFilterDefine, toneMapProgramText};
  bool nvidia;
  explicit ToneMapSources(const std::string& vendor)
      : nvidia(vendor.find("NVIDIA") != std::string::npos) {}
  const char* const* begin() const { return nvidia ? texts + 1 : texts; }
  int count() const { return nvidia ? 1 : 2; }
};

const char* const shaderExtensions[] = {"GL_ARB_fragment_shader", "GL_ARB_vertex_shader",
                                        "GL_ARB_shader_objects", "GL_ARB_shading_language_100"};

bool hasFloatTextureExtension() {
  return glewGetExtension("GL_ARB_texture_float") || glewGetExtension("GL_ATI_texture_float");
}

unsigned nextPowerOfTwo(unsigned value) {
  unsigned power = 1;
  while (power < value)
    power <<= 1;
  return power;
}

void clearGlErrors() {
  // Bounded: without a current context glGetError may keep answering an error.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

std::string glText(GLenum name) {
  const GLubyte* text = glGetString(name);
  return text ? reinterpret_cast<const char*>(text) : "";
}

// A driver that reports success but would run the program on the CPU counts as
// failure, so the tiles take the CPU tone mapper, which is faster than that.
bool checkStatus(GLhandleARB object, GLenum pname, const char* name) {
  GLint status = 0;
  glGetObjectParameterivARB(object, pname, &status);
  if (status == 0)
    logMessage(LOG_WARNING, std::string(name) + " failed: ");
  GLint length = 0;
  glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
  if (length > 1) {
    std::vector<GLcharARB> log(static_cast<std::size_t>(length) + 1, '\0');
    glGetInfoLogARB(object, length, nullptr, log.data());
    const std::string text(log.data());
    logMessage(LOG_INFO, text);
    if (text.find("run in software") != std::string::npos)
      return false;
  }
  return status != 0;
}

// Wrapping, filtering, environment and level of the bound texture.
void setTextureParameters(GLint filter) {
  clearGlErrors();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  const GLint wrap = glGetError() == GL_INVALID_ENUM ? GL_CLAMP : GL_CLAMP_TO_EDGE;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
}

// The texture binding that an operation changes for its own work and gives back.
class TextureBindingKeeper {
public:
  TextureBindingKeeper() { glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound); }
  TextureBindingKeeper(const TextureBindingKeeper&) = delete;
  TextureBindingKeeper& operator=(const TextureBindingKeeper&) = delete;
  ~TextureBindingKeeper() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound)); }

private:
  GLint bound = 0;
};

// Decodes one UTF-8 sequence at text[i] into a glyph of the Latin-1 bitmap fonts
// and advances i; bytes that do not start a valid sequence stand for themselves.
unsigned nextGlyph(const std::string& text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const int length = lead < 0x80             ? 1
                     : (lead & 0xE0) == 0xC0 ? 2
                     : (lead & 0xF0) == 0xE0 ? 3
                     : (lead & 0xF8) == 0xF0 ? 4
                                             : 0;
  if (length <= 1 || i + length > text.size()) {
    ++i;
    return lead;
  }
  unsigned codePoint = lead & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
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
  if (renderer.inFrame)
    return;
  if (!outsideFrameAllowed)
    throw EInternalError(
        std::ostringstream() << translate(
            "Internal error in function '%1'.\nPlease contact Kalvorant support.", {function}));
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

void OpenGLRenderer::makeCurrent() {}
void OpenGLRenderer::releaseCurrent() {}
void OpenGLRenderer::swapBuffers() {}

bool OpenGLRenderer::supportsFullQuality() { return shadersReady && floatTextures; }

bool OpenGLRenderer::takesHalfTextures(const PixelFormat& format) const {
  return format.isHalf() && shadersReady && floatTextures;
}

bool OpenGLRenderer::createProgram(unsigned& program, const char* const* sources, int count) {
  program = glCreateProgramObjectARB();
  const GLhandleARB shader = glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
  glShaderSourceARB(shader, count, const_cast<const GLcharARB**>(sources), nullptr);
  glCompileShaderARB(shader);
  if (!checkStatus(shader, GL_OBJECT_COMPILE_STATUS_ARB, "GL_OBJECT_COMPILE_STATUS_ARB"))
    return false;
  glAttachObjectARB(program, shader);
  // Attached, the shader lives as long as the program.
  glDeleteObjectARB(shader);
  glLinkProgramARB(program);
  return checkStatus(program, GL_OBJECT_LINK_STATUS_ARB, "GL_OBJECT_LINK_STATUS_ARB");
}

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
  const ToneMapSources toneMapSources(vendor);
  nvidia = toneMapSources.nvidia;

  if (!createProgram(toneMapProgram, toneMapSources.begin(), toneMapSources.count()))
    return;
  const GLint toneMapTexUnitLocation = glGetUniformLocationARB(toneMapProgram, "texUnit");
  toneMapScaleLocation = glGetUniformLocationARB(toneMapProgram, "scale");
  toneMapGammaLocation = glGetUniformLocationARB(toneMapProgram, "gamma");
  toneMapDesaturateLocation = glGetUniformLocationARB(toneMapProgram, "desaturate");
  toneMapTexWidthLocation = glGetUniformLocationARB(toneMapProgram, "texWidth");
  toneMapTexHeightLocation = glGetUniformLocationARB(toneMapProgram, "texHeight");
  programTexWidth = programTexHeight = -1;
  glUseProgramObjectARB(toneMapProgram);
  glUniform1iARB(toneMapTexUnitLocation, 0);
  glUseProgramObjectARB(0);

  if (!createProgram(sharpenProgram, &sharpenProgramText, 1))
    return;
  const GLint sharpenTexUnitLocation = glGetUniformLocationARB(sharpenProgram, "texUnit");
  sharpenTexWidthLocation = glGetUniformLocationARB(sharpenProgram, "texWidth");
  sharpenTexHeightLocation = glGetUniformLocationARB(sharpenProgram, "texHeight");
  sharpenAmountLocation = glGetUniformLocationARB(sharpenProgram, "amount");
  sharpenLastTexelLocation = glGetUniformLocationARB(sharpenProgram, "lastTexel");
  glUseProgramObjectARB(sharpenProgram);
  glUniform1iARB(sharpenTexUnitLocation, 0);
  glUseProgramObjectARB(0);

  glGenTextures(1, &screenTexture);
  screenTextureWidth = 0;
  screenTextureHeight = 0;
  shadersReady = true;
}

void OpenGLRenderer::release() {}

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
  const ToneMapSources toneMapSources(glText(GL_VENDOR));
  unsigned toneMap = 0, sharpening = 0;
  const bool compiled = createProgram(toneMap, toneMapSources.begin(), toneMapSources.count()) &&
                        createProgram(sharpening, &sharpenProgramText, 1);
  for (const unsigned program : {toneMap, sharpening})
    if (program != 0)
      glDeleteObjectARB(program);
  if (!compiled)
    return translate("The OpenGL driver cannot compile or link the viewer's shader programs.");

  // A half tile's texture as allocateTexture makes it, filled as transferTexture
  // fills it without half-float pixel support.
  const PixelFormat half(3, 2, PixelFormat::floatingPoint);
  const float texels[2 * 2 * 3] = {};
  GLuint texture = 0;
  glGenTextures(1, &texture);
  TextureBindingKeeper binding;
  glBindTexture(GL_TEXTURE_2D, texture);
  clearGlErrors();
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(half.glInternalFormat()), 2, 2, 0,
               half.glFormat(), GL_FLOAT, texels);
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
  screenCopyFits = static_cast<unsigned>(maximum) >= std::max(width, height);
  // Without shaders there is no screen texture and nothing to size.
  if (screenTexture == 0 || !screenCopyFits || width == 0 || height == 0)
    return;
  if (screenTextureWidth >= width && screenTextureHeight >= height)
    return;
  // Grows only: a window that shrinks and grows again reuses the texture.
  screenTextureWidth = std::max(screenTextureWidth, nextPowerOfTwo(width));
  screenTextureHeight = std::max(screenTextureHeight, nextPowerOfTwo(height));
  TextureBindingKeeper binding;
  glBindTexture(GL_TEXTURE_2D, screenTexture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, static_cast<GLsizei>(screenTextureWidth),
               static_cast<GLsizei>(screenTextureHeight), 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
  // A software GL sets up its path from the frame to a texture on the first copy,
  // which made the first sharpened frame some 40 ms slower than the rest; one pixel
  // copied now pays for it while no image waits. Sharpening overwrites it.
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, 1, 1);
}

void OpenGLRenderer::getViewport(unsigned& width, unsigned& height) {
  ContextScope scope(*this, "OpenGLRenderer::getViewport", true);
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  width = static_cast<unsigned>(viewport[2]);
  height = static_cast<unsigned>(viewport[3]);
}

void OpenGLRenderer::sharpen(float amount, float radius) {
  if (!shadersReady || !screenCopyFits)
    return;
  ContextScope scope(*this, "OpenGLRenderer::sharpen", true);
  unsigned width = 0, height = 0;
  getViewport(width, height);
  // A viewport set before init has no screen texture yet.
  if (width == 0 || height == 0 || screenTextureWidth < width || screenTextureHeight < height)
    return;
  TextureBindingKeeper binding;
  glBindTexture(GL_TEXTURE_2D, screenTexture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, static_cast<GLsizei>(width),
                      static_cast<GLsizei>(height));

  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();

  glUseProgramObjectARB(sharpenProgram);
  glUniform1fARB(sharpenTexWidthLocation, static_cast<float>(screenTextureWidth) / radius);
  glUniform1fARB(sharpenTexHeightLocation, static_cast<float>(screenTextureHeight) / radius);
  glUniform1fARB(sharpenAmountLocation, amount);
  const float s = static_cast<float>(width) / static_cast<float>(screenTextureWidth);
  const float t = static_cast<float>(height) / static_cast<float>(screenTextureHeight);
  glUniform2fARB(sharpenLastTexelLocation,
                 (static_cast<float>(width) - 0.5f) / static_cast<float>(screenTextureWidth),
                 (static_cast<float>(height) - 0.5f) / static_cast<float>(screenTextureHeight));
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex3f(-1, -1, -0.5f);
  glTexCoord2f(s, 0);
  glVertex3f(1, -1, -0.5f);
  glTexCoord2f(s, t);
  glVertex3f(1, 1, -0.5f);
  glTexCoord2f(0, t);
  glVertex3f(-1, 1, -0.5f);
  glEnd();
  glUseProgramObjectARB(0);

  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glClear(GL_DEPTH_BUFFER_BIT);
}

void OpenGLRenderer::beginFrame() {
  // A frame left open by a failed draw is simply continued.
  if (!inFrame) {
    makeCurrent();
    inFrame = true;
  }
  glDrawBuffer(GL_BACK);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void OpenGLRenderer::endFrame() {
  glFlush();
  swapBuffers();
  if (inFrame) {
    inFrame = false;
    releaseCurrent();
  }
}

void OpenGLRenderer::renderQuad(const pointxyz<double>& p0, const pointxyz<double>& p1,
                                const pointxyz<double>& p2, const pointxyz<double>& p3, float s0,
                                float t0, float s1, float t1) {
  ContextScope scope(*this, "OpenGLRenderer::renderQuad", false);
  const bool toneMapped =
      currentTexture && shadersReady && floatTextures && currentTexture->pixelFormat.isHalf();
  if (toneMapped) {
    const ToneSettings& tone = getToneSettings();
    const float linear = std::pow(2.0f, tone.exposure);
    glUseProgramObjectARB(toneMapProgram);
    glUniform3fARB(toneMapScaleLocation, linear / tone.whiteBalance[0],
                   linear / tone.whiteBalance[1], linear / tone.whiteBalance[2]);
    glUniform1fARB(toneMapGammaLocation, tone.gamma);
    glUniform1fARB(toneMapDesaturateLocation, tone.desaturation);
  }
  const auto vertex = [](const pointxyz<double>& p) {
    glVertex4f(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z),
               static_cast<float>(p.w));
  };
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
    glUseProgramObjectARB(0);
}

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
    setTextureParameters(shaderFilters ? GL_NEAREST : GL_LINEAR);
    if (format.isUChar() || takesHalfTextures(format)) {
      glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format.glInternalFormat()), image.width(),
                   image.height(), 0, GL_RGB, GL_FLOAT, nullptr);
      transferTexture(texture->id, image);
    } else {
      const GLenum layout = format.isRGBA() ? GL_RGBA : GL_RGB;
      glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(layout), image.width(), image.height(), 0,
                   layout, GL_UNSIGNED_BYTE, nullptr);
      createToneMappedTexture(texture.get(), image);
    }
  } catch (...) {
    glDeleteTextures(1, &texture->id);
    throw;
  }
  return texture.release();
}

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

void OpenGLRenderer::setTexture(RendererTexture* texture) {
  KALVORA_CHECK(texture, "OpenGLRenderer::setTexture");
  ContextScope scope(*this, "OpenGLRenderer::setTexture", true);
  glBindTexture(GL_TEXTURE_2D, texture->id);
  if (texture->toneMapCache)
    updateToneMappedTexture(texture);
  currentTexture = texture;
  if (shadersReady && !nvidia && texture->pixelFormat.type == PixelFormat::floatingPoint) {
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    // Tiles are nearly all of one size; switching programs for every one of them
    // costs the driver a state check each time.
    if (width != programTexWidth || height != programTexHeight) {
      glUseProgramObjectARB(toneMapProgram);
      glUniform1fARB(toneMapTexWidthLocation, static_cast<float>(width));
      glUniform1fARB(toneMapTexHeightLocation, static_cast<float>(height));
      glUseProgramObjectARB(0);
      programTexWidth = width;
      programTexHeight = height;
    }
  }
}

void OpenGLRenderer::transferTexture(unsigned id, const ImageData& image) {
  KALVORA_CHECK(image.sizeInBytes() > 0, "OpenGLRenderer::transferTexture");
  glBindTexture(GL_TEXTURE_2D, id);
  const PixelFormat& format = image.pixelFormat();
  KALVORA_CHECK(format.isUChar() || takesHalfTextures(format), "OpenGLRenderer::transferTexture");
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (format.isUChar() || halfFloatPixels) {
    // The stride lets a tile inside a larger buffer go up without a copy.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, image.rowStride());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width(), image.height(), format.glFormat(),
                    format.glType(), image.data());
  } else {
    const TypedImageView<half> source = image.as<half>();
    const int channels = format.channels;
    std::vector<float> floats(static_cast<std::size_t>(image.width()) * image.height() * channels);
    float* out = floats.data();
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        for (int c = 0; c < channels; ++c)
          *out++ = source(x, y, c);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, image.width());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width(), image.height(), format.glFormat(),
                    GL_FLOAT, floats.data());
  }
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
  glMatrixMode(GL_MODELVIEW);
}
