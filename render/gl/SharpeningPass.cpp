#include "render/gl/SharpeningPass.h"

#include "render/gl/FragmentProgram.h"

#include "libutil/PowerOfTwo.h"

// GLEW must come before any other GL header.
#include <GL/glew.h>

#include "render/gl/TextureBindingKeeper.h"

#include <algorithm>

namespace {

// The frame fills only the lower left part of the screen texture, whose sides are
// powers of two. Reads past the frame's left and bottom edges fall off the texture
// and clamp to its edge, which is the frame's; reads past its right and top edges
// would meet texels the frame never filled (black, or an older and larger frame),
// so they clamp to lastTexel, the centre of the frame's top right texel.
const char* const programText = R"(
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

} // namespace

bool SharpeningPass::compiles() { return fragmentProgramCompiles(&programText, 1); }

bool SharpeningPass::create() {
  if (!createFragmentProgram(program, &programText, 1))
    return false;
  texWidthLocation = glGetUniformLocationARB(program, "texWidth");
  texHeightLocation = glGetUniformLocationARB(program, "texHeight");
  amountLocation = glGetUniformLocationARB(program, "amount");
  lastTexelLocation = glGetUniformLocationARB(program, "lastTexel");

  glGenTextures(1, &screenTexture);
  screenTextureWidth = 0;
  screenTextureHeight = 0;
  return true;
}

void SharpeningPass::fit(unsigned width, unsigned height) {
  if (screenTextureWidth >= width && screenTextureHeight >= height)
    return;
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

void SharpeningPass::apply(unsigned width, unsigned height, float amount, float radius) {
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

  glUseProgramObjectARB(program);
  glUniform1fARB(texWidthLocation, static_cast<float>(screenTextureWidth) / radius);
  glUniform1fARB(texHeightLocation, static_cast<float>(screenTextureHeight) / radius);
  glUniform1fARB(amountLocation, amount);
  const float s = static_cast<float>(width) / static_cast<float>(screenTextureWidth);
  const float t = static_cast<float>(height) / static_cast<float>(screenTextureHeight);
  glUniform2fARB(lastTexelLocation,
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
