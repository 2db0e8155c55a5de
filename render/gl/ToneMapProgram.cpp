/*
 * Builds the tone mapping shader in one of two variants and feeds its uniforms. The vendor string
 * decides whether a define goes in front of the shared shader text, which switches on the shader's
 * own bilinear filter. Both compiles and create choose through Sources, so for one vendor string
 * the probe tests the same text that create links. After create, setTextureSize belongs before
 * begin, and the drawing between begin and end.
 */
#include "render/gl/ToneMapProgram.h"

#include "render/gl/FragmentProgram.h"

// GLEW must come before any other GL header.
#include <GL/glew.h>

namespace {

// Without a driver that filters float textures bilinearly (NO_BILINEAR_FP_FILTER),
// the program filters four nearest reads itself. It reads them at texel centres:
// a read on a texel's edge may land on either neighbour after rounding.
const char* const programText = R"(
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

const char* const noBilinearFilterDefine = "#define NO_BILINEAR_FP_FILTER\n";

// The define has to come first, because the preprocessor must meet it before the #ifdef in the
// program text. begin points into this object's own array, so the object must outlive the call
// that takes the pointer.
struct Sources {
  const char* texts[2] = {noBilinearFilterDefine, programText};
  bool cardFilters;
  explicit Sources(const std::string& vendor) : cardFilters(ToneMapProgram::cardFilters(vendor)) {}
  const char* const* begin() const { return cardFilters ? texts + 1 : texts; }
  int count() const { return cardFilters ? 1 : 2; }
};

} // namespace

bool ToneMapProgram::cardFilters(const std::string& vendor) {
  return vendor.find("NVIDIA") != std::string::npos;
}

bool ToneMapProgram::compiles(const std::string& vendor) {
  const Sources sources(vendor);
  return fragmentProgramCompiles(sources.begin(), sources.count());
}

bool ToneMapProgram::create(const std::string& vendor) {
  const Sources sources(vendor);
  if (!createFragmentProgram(program, sources.begin(), sources.count()))
    return false;
  scaleLocation = glGetUniformLocationARB(program, "scale");
  gammaLocation = glGetUniformLocationARB(program, "gamma");
  desaturateLocation = glGetUniformLocationARB(program, "desaturate");
  // With the driver filtering, the shader does not use the two sizes and their locations come back
  // as -1, which glUniform1fARB silently ignores; setTextureSize therefore needs no case for it.
  texWidthLocation = glGetUniformLocationARB(program, "texWidth");
  texHeightLocation = glGetUniformLocationARB(program, "texHeight");
  // A newly linked program has its uniforms at zero, so a size remembered from an earlier program
  // must not suppress the first upload.
  texWidth = texHeight = -1;
  return true;
}

void ToneMapProgram::setTextureSize(int width, int height) {
  if (width == texWidth && height == texHeight)
    return;
  // Uniforms go to the program in use, so it is bound for the upload. Afterwards no program is
  // bound: a changed size given between begin and end would leave the rest of the drawing without
  // the shader.
  glUseProgramObjectARB(program);
  glUniform1fARB(texWidthLocation, static_cast<float>(width));
  glUniform1fARB(texHeightLocation, static_cast<float>(height));
  glUseProgramObjectARB(0);
  texWidth = width;
  texHeight = height;
}

// The shader divides by gamma, so it must not be zero.
void ToneMapProgram::begin(const float scale[3], float gamma, float desaturation) const {
  glUseProgramObjectARB(program);
  glUniform3fARB(scaleLocation, scale[0], scale[1], scale[2]);
  glUniform1fARB(gammaLocation, gamma);
  glUniform1fARB(desaturateLocation, desaturation);
}

void ToneMapProgram::end() { glUseProgramObjectARB(0); }
