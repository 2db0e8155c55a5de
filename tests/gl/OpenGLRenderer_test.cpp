/*
 * Checks an OpenGL renderer by drawing small known pictures in a real window, reading the frame
 * back and comparing bytes with values worked out here, or by asking GL for the state of a
 * texture. Settings and texture allocation also work outside a frame, but drawing, the raw GL
 * queries of the helpers and readBack need the context that beginFrame makes current, so they
 * stand between beginFrame and endFrame. The helpers at the top supply sample images, the expected
 * tone-mapped byte, texture queries and searches for lit pixels. The last two tests skip
 * themselves unless the driver hides float textures.
 */
#include "GlFixture.h"

#include "libutil/Exceptions.h"

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using Colour = std::array<float, 3>;

// The tests read column i * block + 1 and the second row of a block, so the pixel they look at has
// a texel of the same sample on each side.
constexpr int block = 4; // texels per sample in each direction

// One sample per block x block texels, so that every drawn pixel of a block
// shows the sample whatever the filtering does at block edges.
ImageData sampleImage(const std::vector<Colour>& samples) {
  // Integer division spreads each sample over its columns: with a block of 4, x = 4 to 7 all give
  // sample 1. The row is ignored, so all four rows are alike.
  return makeHalfImage(static_cast<int>(samples.size()) * block, block, 3,
                       [&](int x, int, int c) { return samples[x / block][c]; });
}

// The byte the GPU tone mapper gives for channel `channel` of a half sample:
// gamma on the luminance, colour kept in proportion, then desaturation.
int gpuToneMapped(const Colour& sample, int channel, float exposure, float gamma,
                  const float whiteBalance[3], float desaturation) {
  double c[3];
  // The sample goes through half first because the texture stores halves; the expected value then
  // carries the same rounding. Exposure counts in stops, so 1 doubles the value, and the white
  // balance divides.
  for (int i = 0; i < 3; ++i)
    c[i] = static_cast<float>(half(sample[i])) * std::pow(2.0, exposure) / whiteBalance[i];
  // A strongly negative channel can pull the weighted sum below zero, where a fractional power has
  // no real result, so the luminance stops at 0.
  const double l = std::max(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2], 0.0);
  const double lg = std::pow(l, 1.0 / gamma);
  // Scaling by lg / l keeps the ratios between channels, and black skips the division 0 / 0. For
  // {0.2, 0.1, 0.05} with white balance {2, 1, 0.5} and gamma 2, each channel becomes 0.1, lg is
  // 0.316, and the byte is 81.
  const double toned = l > 0 ? c[channel] * lg / l : 0;
  const double out = (1 - desaturation) * toned + desaturation * lg;
  // Clamping comes last, after the mix, so values out of range still take part in the luminance:
  // at gamma 1 the sample {1.5, -0.2, 0.6} ends as 255, 0 and 153.
  return static_cast<int>(std::lround(std::clamp(out, 0.0, 1.0) * 255));
}

// Whether the CPU mapper (gamma per channel) and the GPU one (gamma on the
// luminance) agree for this sample: at gamma 1, or for a grey after the white balance.
bool pathsAgree(const Colour& sample, float gamma, const float whiteBalance[3]) {
  // At gamma 1 the power changes nothing, lg equals l, and both mappers reduce to the same scaling
  // per channel.
  if (gamma == 1.0f)
    return true;
  // A grey has equal channels after the white balance, so its luminance is that same value and one
  // power serves both. The tolerance is relative to red: {0.6, 0.3, 0.15} over {2, 1, 0.5} gives
  // 0.3 three times and passes.
  const float r = sample[0] / whiteBalance[0];
  return std::abs(sample[1] / whiteBalance[1] - r) < 1e-3f * r &&
         std::abs(sample[2] / whiteBalance[2] - r) < 1e-3f * r;
}

// Asks GL itself about level 0, not the renderer's records. It needs a current context and leaves
// the texture bound behind the renderer's back. The value stays 0 if GL rejects the query.
GLint boundTextureLevel(unsigned id, GLenum pname) {
  glBindTexture(GL_TEXTURE_2D, id);
  GLint value = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, pname, &value);
  return value;
}

// Like boundTextureLevel, for parameters that belong to the whole texture, such as filters and
// wrap modes.
GLint boundTextureParameter(unsigned id, GLenum pname) {
  glBindTexture(GL_TEXTURE_2D, id);
  GLint value = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, pname, &value);
  return value;
}

// Reads level 0 back into client memory. T must have the size of one `type` element, and count is
// in channel values, not pixels: width x height x channels.
template <typename T>
std::vector<T> textureContents(unsigned id, GLenum format, GLenum type, std::size_t count) {
  std::vector<T> contents(count);
  glBindTexture(GL_TEXTURE_2D, id);
  // GL pads each row to 4 bytes by default. A row of 37 RGB byte pixels takes 111 bytes and would
  // be written as 112, shifting later rows and running past the end of the vector.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, format, type, contents.data());
  return contents;
}

// The leftmost lit column in [x0, x1) x [y0, y1), or -1.
int leftmostLit(const Pixels& pixels, unsigned x0, unsigned y0, unsigned x1, unsigned y1) {
  // Tests strips one column wide from the left, so the first hit is the answer.
  for (unsigned x = x0; x < x1; ++x)
    if (pixels.anyLit(x, y0, x + 1, y1))
      return static_cast<int>(x);
  return -1;
}

// The lowest lit row in [x0, x1) x [y0, y1), or -1.
int lowestLit(const Pixels& pixels, unsigned x0, unsigned y0, unsigned x1, unsigned y1) {
  // The comparison happens before the decrement, so the body sees y1 - 1 down to y0. Written this
  // way the unsigned counter also ends properly when y0 is 0.
  for (unsigned y = y1; y-- > y0;)
    if (pixels.anyLit(x0, y, x1, y + 1))
      return static_cast<int>(y);
  return -1;
}

// ---------------------------------------------------------------- tone mapping

struct ToneCase {
  const char* name;
  // In stops: the sample is multiplied by 2 to this power.
  float exposure;
  // The mappers raise to 1 / gamma, so values above 1 brighten the mid-tones.
  float gamma;
  // Divisors for red, green and blue; a sample in proportion to them comes out grey.
  float whiteBalance[3];
  // Values before tone mapping, which may be negative or above 1. Each takes a column of `block`
  // pixels, so four samples make an image 16 pixels wide.
  std::vector<Colour> samples;
};

// Greys and gamma 1 let the GPU result be held against the CPU one as well as the formula. The
// last case has neither, so pathsAgree turns it down and only the formula judges it.
const ToneCase toneCases[] = {
    {"colours at gamma 1",
     0,
     1,
     {1, 1, 1},
     {{0.1f, 0.5f, 0.9f}, {0.02f, 0.3f, 0.75f}, {1.5f, -0.2f, 0.6f}, {0.0f, 0.0f, 0.0f}}},
    {"greys at gamma 2.2",
     0,
     2.2f,
     {1, 1, 1},
     {{0.05f, 0.05f, 0.05f}, {0.18f, 0.18f, 0.18f}, {0.5f, 0.5f, 0.5f}, {0.9f, 0.9f, 0.9f}}},
    {"one stop brighter",
     1,
     2,
     {1, 1, 1},
     {{0.05f, 0.05f, 0.05f}, {0.2f, 0.2f, 0.2f}, {0.45f, 0.45f, 0.45f}, {0.7f, 0.7f, 0.7f}}},
    {"one and a half stops darker",
     -1.5f,
     1.8f,
     {1, 1, 1},
     {{0.1f, 0.1f, 0.1f}, {0.8f, 0.8f, 0.8f}, {2.0f, 2.0f, 2.0f}, {4.0f, 4.0f, 4.0f}}},
    {"white balance makes greys",
     0,
     2,
     {2, 1, 0.5f},
     {{0.2f, 0.1f, 0.05f}, {0.6f, 0.3f, 0.15f}, {0.9f, 0.45f, 0.225f}, {1.6f, 0.8f, 0.4f}}},
    {"white balance on colours at gamma 1",
     0.5f,
     1,
     {1.5f, 1, 0.8f},
     {{0.3f, 0.3f, 0.3f}, {0.1f, 0.4f, 0.2f}, {0.6f, 0.05f, 0.3f}, {0.9f, 0.9f, 0.1f}}},
    {"colours at gamma 2 (GPU only)",
     0,
     2,
     {1, 1, 1},
     {{0.8f, 0.2f, 0.1f}, {0.1f, 0.6f, 0.3f}, {0.25f, 0.25f, 0.9f}, {0.5f, 0.4f, 0.3f}}},
};

// Tone-maps the same half image twice, once on the GPU while drawing and once by the CPU into a
// byte texture, and draws both results in one frame for comparison.
TEST_F(GlRendererTest, GpuToneMappingMatchesTheCpuPath) {
  ASSERT_TRUE(renderer->supportsFullQuality());
  for (const ToneCase& tc : toneCases) {
    SCOPED_TRACE(tc.name);
    renderer->setExposure(tc.exposure);
    renderer->setGamma(tc.gamma);
    renderer->setWhiteBalance(tc.whiteBalance[0], tc.whiteBalance[1], tc.whiteBalance[2]);
    const ImageData image = sampleImage(tc.samples);

    RendererTexture* gpu = renderer->allocateTexture(image);
    // No cache means the half data went to the GPU as it is; with one, both textures would test
    // the CPU mapper.
    EXPECT_EQ(gpu->toneMapCache, nullptr);
    // The CPU path as allocateTexture takes it without float textures: an 8-bit
    // texture filled by the CPU tone mapper.
    RendererTexture* cpu = renderer->allocateTexture(
        makeByteImage(image.width(), image.height(), 3, [](int, int, int) { return 0; }));
    renderer->beginFrame();
    // Replaces the zero bytes that the texture was allocated with. If this step did nothing, the
    // lower copy would read back black.
    renderer->createToneMappedTexture(cpu, image);
    renderer->setPixelMode(true);
    drawTexture(gpu, 0, 0, image.width(), image.height());
    // The images are 4 rows high, so 16 rows of offset keep them apart. Rows 1 and 17 below are
    // the second row of each.
    drawTexture(cpu, 0, 16, image.width(), image.height());
    // Read before endFrame, since readBack returns the frame as drawn so far.
    const Pixels pixels = readBack();
    renderer->setPixelMode(false);
    renderer->endFrame();

    for (std::size_t i = 0; i < tc.samples.size(); ++i)
      for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE("sample " + std::to_string(i) + " channel " + std::to_string(c));
        const unsigned x = static_cast<unsigned>(i) * block + 1;
        const int onGpu = pixels.at(x, 1, c), onCpu = pixels.at(x, 17, c);
        // One step of tolerance covers the different rounding of shader, frame buffer and the
        // double arithmetic of the formula.
        EXPECT_NEAR(onGpu,
                    gpuToneMapped(tc.samples[i], c, tc.exposure, tc.gamma, tc.whiteBalance, 0), 1);
        if (pathsAgree(tc.samples[i], tc.gamma, tc.whiteBalance)) {
          EXPECT_NEAR(onGpu, onCpu, 1);
        }
      }
    renderer->freeTexture(gpu);
    renderer->freeTexture(cpu);
  }
}

// Draws coloured samples through both mappers over a range of desaturations. The GPU copy must
// follow the setting, while the CPU copy must keep the colours of plain gamma per channel.
TEST_F(GlRendererTest, DesaturationAppliesOnTheGpuPathOnly) {
  const std::vector<Colour> samples = {{0.8f, 0.2f, 0.1f}, {0.1f, 0.6f, 0.3f}};
  const ImageData image = sampleImage(samples);
  const float neutral[3] = {1, 1, 1};
  for (const float gamma : {1.0f, 2.0f})
    for (const float desaturation : {0.0f, 0.5f, 1.0f}) {
      SCOPED_TRACE("gamma " + std::to_string(gamma) + " desaturation " +
                   std::to_string(desaturation));
      renderer->setGamma(gamma);
      renderer->setDesaturation(desaturation);
      RendererTexture* gpu = renderer->allocateTexture(image);
      RendererTexture* cpu = renderer->allocateTexture(
          makeByteImage(image.width(), image.height(), 3, [](int, int, int) { return 0; }));
      renderer->beginFrame();
      renderer->createToneMappedTexture(cpu, image);
      renderer->setPixelMode(true);
      drawTexture(gpu, 0, 0, image.width(), image.height());
      drawTexture(cpu, 0, 16, image.width(), image.height());
      const Pixels pixels = readBack();
      renderer->setPixelMode(false);
      renderer->endFrame();

      for (std::size_t i = 0; i < samples.size(); ++i) {
        const unsigned x = static_cast<unsigned>(i) * block + 1;
        for (int c = 0; c < 3; ++c) {
          // For {0.8, 0.2, 0.1} at gamma 1 the luminance is 0.368; half desaturation puts red
          // midway between 0.8 and 0.368, at 0.584 or byte 149.
          EXPECT_NEAR(pixels.at(x, 1, c),
                      gpuToneMapped(samples[i], c, 0, gamma, neutral, desaturation), 1);
          // The expected value has no desaturation term: at gamma 2, red 0.8 gives 228 for each of
          // the three settings.
          EXPECT_NEAR(
              pixels.at(x, 17, c),
              std::lround(255 * std::pow(static_cast<float>(half(samples[i][c])), 1.0 / gamma)), 1);
        }
        // At full desaturation the GPU shows only the luminance, the same in each channel. The CPU
        // copy must still be coloured: at gamma 2 red and green of the first sample are 228 and
        // 114.
        if (desaturation == 1.0f) {
          EXPECT_NEAR(pixels.at(x, 1, 0), pixels.at(x, 1, 1), 1);
          EXPECT_NEAR(pixels.at(x, 1, 1), pixels.at(x, 1, 2), 1);
          EXPECT_GT(std::abs(pixels.at(x, 17, 0) - pixels.at(x, 17, 1)), 20);
        }
      }
      renderer->freeTexture(gpu);
      renderer->freeTexture(cpu);
    }
}

TEST_F(GlRendererTest, HalfTilesAreFilteredBilinearly) {
  // Textures of 2 x 2 and 4 x 4 texels magnified to 64 x 64 pixels, drawn in turn
  // in one frame, so each must bring its own size to the filter: between the texel
  // centres every pixel is the bilinear mix of its four texels, beyond them the
  // edge texels hold.
  const auto texel = [](int n, int x, int y) {
    // Neighbouring texels get clearly different values, and the range depends on n: 2 x 2 textures
    // reach up to 0.77, 4 x 4 ones at most 0.5. The channels are equal, so checking red is enough.
    return 0.1f + 0.8f * ((x * 3 + y * 5) % 7) / 6 / n * 2;
  };
  // The small size comes back after the larger one, which catches a filter that keeps the size of
  // the texture drawn before.
  const int sides[] = {2, 4, 2};
  std::vector<RendererTexture*> textures;
  for (int n : sides)
    textures.push_back(renderer->allocateTexture(
        makeHalfImage(n, n, 3, [&](int x, int y, int) { return texel(n, x, y); })));
  renderer->beginFrame();
  renderer->setPixelMode(true);
  for (std::size_t i = 0; i < textures.size(); ++i)
    drawTexture(textures[i], 64 * static_cast<int>(i), 0, 64, 64);
  const Pixels pixels = readBack();
  renderer->setPixelMode(false);
  renderer->endFrame();
  for (std::size_t i = 0; i < textures.size(); ++i) {
    const int n = sides[i];
    const float texelPixels = 64.0f / n;
    for (unsigned y = 0; y < 64; y += 3)
      for (unsigned x = 0; x < 64; x += 3) {
        // Maps the pixel centre to texel units, where texel centres are whole numbers. For n = 2 a
        // texel covers 32 pixels: x = 30 gives 0.453, x = 0 gives -0.48 and is held at 0, x = 63
        // gives 1.48 and is held at 1.
        const float fx = std::clamp((x + 0.5f) / texelPixels - 0.5f, 0.0f, n - 1.0f);
        const float fy = std::clamp((y + 0.5f) / texelPixels - 0.5f, 0.0f, n - 1.0f);
        // At the far edge fx equals n - 1. Stopping the index at n - 2 keeps x0 + 1 inside the
        // texture, and the weight u becomes 1, which picks the last texel.
        const int x0 = std::min(static_cast<int>(fx), n - 2),
                  y0 = std::min(static_cast<int>(fy), n - 2);
        const float u = fx - x0, v = fy - y0;
        const float top = texel(n, x0, y0) * (1 - u) + texel(n, x0 + 1, y0) * u;
        const float bottom = texel(n, x0, y0 + 1) * (1 - u) + texel(n, x0 + 1, y0 + 1) * u;
        const float expected = 255 * (top * (1 - v) + bottom * v);
        EXPECT_NEAR(pixels.at(64 * static_cast<unsigned>(i) + x, y, 0), expected, 2)
            << "texture " << i << " (" << n << " x " << n << ") at " << x << ", " << y;
      }
  }
  for (RendererTexture* texture : textures)
    renderer->freeTexture(texture);
}

// Byte images count as finished colours. Each setting is moved far from neutral here, so a shader
// left on by mistake would change the bytes plainly.
TEST_F(GlRendererTest, ByteTilesShowUnchangedWhateverTheToneMapping) {
  // The largest value is 20 + 210 + 14 = 244, so no byte wraps around.
  const ImageData image =
      makeByteImage(8, 4, 3, [](int x, int, int c) { return 20 + 30 * x + 7 * c; });
  renderer->setExposure(3);
  renderer->setGamma(2.2f);
  renderer->setWhiteBalance(2, 1, 0.5f);
  renderer->setDesaturation(1);
  RendererTexture* texture = renderer->allocateTexture(image);
  EXPECT_EQ(texture->toneMapCache, nullptr);
  renderer->beginFrame();
  renderer->setPixelMode(true);
  drawTexture(texture, 0, 0, 8, 4);
  const Pixels pixels = readBack();
  renderer->endFrame();
  // Equality can be exact: at 1:1 each pixel centre falls on a texel centre, where linear
  // filtering returns the texel itself.
  for (unsigned x = 0; x < 8; ++x)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(pixels.at(x, 2, c), image(static_cast<int>(x), 2, c, 0)) << x << " " << c;
  renderer->freeTexture(texture);
}

// ---------------------------------------------------------------- textures

struct FormatCase {
  const char* name;
  int channels;
  // Chooses between half-float and byte data for the source image.
  bool isHalf;
  // What GL must report for level 0, not merely what was asked for.
  GLint internalFormat;
  // Half textures use GL_NEAREST although they appear smooth on screen: their bilinear mix is made
  // while drawing, from unfiltered texels, as HalfTilesAreFilteredBilinearly checks. Byte textures
  // leave the filtering to GL.
  GLint filter;
};

// Uploads a tile of each format, then checks size, format, sampling state and every channel value
// that GL holds for it.
TEST_F(GlRendererTest, TexturesTakeTheFormatAndFilteringOfTheTable) {
  const FormatCase cases[] = {
      {"8-bit RGB", 3, false, GL_RGB, GL_LINEAR},
      {"8-bit RGBA", 4, false, GL_RGBA, GL_LINEAR},
      {"half RGB", 3, true, GL_RGB16F_ARB, GL_NEAREST},
      {"half RGBA", 4, true, GL_RGBA16F_ARB, GL_NEAREST},
  };
  for (const FormatCase& fc : cases) {
    SCOPED_TRACE(fc.name);
    // A tile inside a larger buffer: the upload must follow the buffer's stride.
    const auto value = [](int x, int y, int c) { return 0.01f * ((x * 7 + y * 13 + c * 3) % 97); };
    // The pattern runs from 0 to 0.96, or up to 96 as bytes. Truncation to a byte does no harm,
    // since the texture is compared with the tile and not with this formula.
    const ImageData buffer =
        fc.isHalf ? makeHalfImage(64, 40, fc.channels, value)
                  : makeByteImage(64, 40, fc.channels,
                                  [&](int x, int y, int c) { return 100 * value(x, y, c); });
    // The tile is 37 pixels wide in rows of 64. Read without the stride, its second row would
    // start in the middle of the buffer's first. The odd width also gives RGB byte rows of 111
    // bytes, which expose a wrong row alignment.
    const ImageData tile = buffer.subImage(5, 3, 37, 21);
    RendererTexture* texture = renderer->allocateTexture(tile);
    EXPECT_EQ(texture->toneMapCache, nullptr);
    EXPECT_EQ(texture->pixelFormat, tile.pixelFormat());

    renderer->beginFrame();
    EXPECT_EQ(boundTextureLevel(texture->id, GL_TEXTURE_INTERNAL_FORMAT), fc.internalFormat);
    EXPECT_EQ(boundTextureLevel(texture->id, GL_TEXTURE_WIDTH), 37);
    EXPECT_EQ(boundTextureLevel(texture->id, GL_TEXTURE_HEIGHT), 21);
    EXPECT_EQ(boundTextureParameter(texture->id, GL_TEXTURE_MIN_FILTER), fc.filter);
    EXPECT_EQ(boundTextureParameter(texture->id, GL_TEXTURE_MAG_FILTER), fc.filter);
    EXPECT_EQ(boundTextureParameter(texture->id, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(boundTextureParameter(texture->id, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(boundTextureParameter(texture->id, GL_TEXTURE_BASE_LEVEL), 0);
    GLint mode = 0;
    // GL_REPLACE shows the texture's own colour; a modulating mode would tint it with the last
    // setColor.
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    EXPECT_EQ(mode, GL_REPLACE);
    const GLenum layout = fc.channels == 4 ? GL_RGBA : GL_RGB;
    const std::size_t count = 37u * 21u * fc.channels;
    if (fc.isHalf) {
      const auto contents =
          textureContents<unsigned short>(texture->id, layout, GL_HALF_FLOAT_ARB, count);
      // Halves are compared by their bits, because an upload from half to a half format should
      // convert nothing.
      const TypedImageView<half> view = tile.as<half>();
      std::size_t mismatches = 0;
      // The running index follows the layout glGetTexImage writes: channels side by side, then
      // pixels, then rows. Counting the mismatches gives one failure for a broken upload instead
      // of thousands.
      for (int y = 0, i = 0; y < 21; ++y)
        for (int x = 0; x < 37; ++x)
          for (int c = 0; c < fc.channels; ++c, ++i)
            mismatches += contents[i] != view(x, y, c).bits();
      EXPECT_EQ(mismatches, 0u);
    } else {
      const auto contents =
          textureContents<unsigned char>(texture->id, layout, GL_UNSIGNED_BYTE, count);
      std::size_t mismatches = 0;
      for (int y = 0, i = 0; y < 21; ++y)
        for (int x = 0; x < 37; ++x)
          for (int c = 0; c < fc.channels; ++c, ++i)
            mismatches += contents[i] != tile(x, y, c, 0);
      EXPECT_EQ(mismatches, 0u);
    }
    renderer->endFrame();
    renderer->freeTexture(texture);
  }
}

// Fills a texture with one picture, reloads it with another and reads back the second, for both
// kinds of data.
TEST_F(GlRendererTest, ReloadReplacesTheContents) {
  for (const bool isHalf : {false, true}) {
    SCOPED_TRACE(isHalf ? "half" : "8-bit");
    const auto first = [](int, int, int) { return 0.25f; };
    // Takes the values 0.5, 0.625 and 0.75, each exact in half and far from the 0.25 of the first
    // picture. As bytes they are 100, 125 and 150.
    const auto second = [](int x, int, int c) { return 0.5f + 0.125f * ((x + c) % 3); };
    const auto bytes = [](auto f) {
      return [f](int x, int y, int c) { return static_cast<int>(200 * f(x, y, c)); };
    };
    const ImageData a =
        isHalf ? makeHalfImage(6, 5, 3, first) : makeByteImage(6, 5, 3, bytes(first));
    const ImageData b =
        isHalf ? makeHalfImage(6, 5, 3, second) : makeByteImage(6, 5, 3, bytes(second));
    RendererTexture* texture = renderer->allocateTexture(a);
    renderer->reloadTexture(texture, b);
    renderer->beginFrame();
    // Reading as float serves both formats: halves come back as they are, bytes divided by 255, so
    // 125 returns as 0.490.
    const auto contents = textureContents<float>(texture->id, GL_RGB, GL_FLOAT, 6 * 5 * 3);
    renderer->endFrame();
    for (int y = 0, i = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x)
        for (int c = 0; c < 3; ++c, ++i)
          EXPECT_NEAR(contents[i], isHalf ? second(x, y, c) : bytes(second)(x, y, c) / 255.0f,
                      1e-3f);
    // Pixels of another size or format would land cut, padded or in the wrong
    // tone-mapping path: a reload takes only what the texture was made for.
    const ImageData wider =
        isHalf ? makeHalfImage(7, 5, 3, second) : makeByteImage(7, 5, 3, bytes(second));
    const ImageData otherFormat =
        isHalf ? makeByteImage(6, 5, 3, bytes(second)) : makeHalfImage(6, 5, 3, second);
    // Both mismatches are tried on the same live texture, one pixel too wide and then the right
    // size in the other format, so each check must work by itself.
    EXPECT_THROW(renderer->reloadTexture(texture, wider), EInternalError);
    EXPECT_THROW(renderer->reloadTexture(texture, otherFormat), EInternalError);
    renderer->freeTexture(texture);
  }
}

// Frees the texture while it is the renderer's current one, then draws a quad. The renderer must
// have dropped its reference by then, or the quad would use a deleted texture.
TEST_F(GlRendererTest, FreeingTheBoundTextureLeavesNothingDangling) {
  RendererTexture* texture = renderer->allocateTexture(sampleImage({{0.5f, 0.5f, 0.5f}}));
  renderer->beginFrame();
  renderer->setTexture(texture);
  renderer->freeTexture(texture);
  renderer->setPixelMode(true);
  EXPECT_NO_THROW(renderer->renderQuad(pointxyz<double>(0, 0, 0), pointxyz<double>(4, 0, 0),
                                       pointxyz<double>(4, 4, 0), pointxyz<double>(0, 4, 0), 0, 0,
                                       1, 1));
  renderer->endFrame();
}

// ---------------------------------------------------------------- sharpening

// Dark on the left of column `edge`, light from it on.
void drawStepEdge(IRenderer& renderer, double edge, double width, double height) {
  // Each side is a rectangle made of two triangles. Needs an open frame, and leaves pixel mode on
  // and the light colour set.
  renderer.setPixelMode(true);
  renderer.setColor(0.25f, 0.25f, 0.25f, 1);
  renderer.renderTriangle(pointxyz<double>(0, 0, 0), pointxyz<double>(edge, 0, 0),
                          pointxyz<double>(edge, height, 0));
  renderer.renderTriangle(pointxyz<double>(0, 0, 0), pointxyz<double>(edge, height, 0),
                          pointxyz<double>(0, height, 0));
  renderer.setColor(0.75f, 0.75f, 0.75f, 1);
  renderer.renderTriangle(pointxyz<double>(edge, 0, 0), pointxyz<double>(width, 0, 0),
                          pointxyz<double>(width, height, 0));
  renderer.renderTriangle(pointxyz<double>(edge, 0, 0), pointxyz<double>(width, height, 0),
                          pointxyz<double>(edge, height, 0));
}

// Sharpens a vertical step and checks the profile across it: a band of `radius` pixels on each
// side overshoots, and the pixels beyond stay as they were.
TEST_F(GlRendererTest, SharpeningOvershootsOnBothSidesOfAnEdge) {
  constexpr unsigned edge = 128, row = windowHeight / 2;
  for (const int radius : {1, 2, 3}) {
    SCOPED_TRACE("radius " + std::to_string(radius));
    renderer->beginFrame();
    drawStepEdge(*renderer, edge, windowWidth, windowHeight);
    // Taken before sharpening in the same frame, so the expected values start from the bytes
    // actually drawn and not from the colours asked for.
    const Pixels before = readBack();
    renderer->sharpen(1.0f, static_cast<float>(radius));
    const Pixels after = readBack();
    renderer->endFrame();

    // 0.25 and 0.75 of 255 are 63.75 and 191.25, hence 64 and 191 below.
    const int dark = before.at(20, row, 0), light = before.at(230, row, 0);
    ASSERT_NEAR(dark, 64, 1);
    ASSERT_NEAR(light, 191, 1);
    // c + (c - (5 c + 3 other) / 8): three of the eight neighbours lie across the edge.
    const int under = static_cast<int>(std::lround(2 * dark - (5 * dark + 3 * light) / 8.0));
    // With 64 and 191 the dark side drops to 16 and the light side rises to 239. Neither reaches 0
    // or 255, so clamping hides no error.
    const int over = static_cast<int>(std::lround(2 * light - (5 * light + 3 * dark) / 8.0));
    // Covers two pixels beyond the band on each side. For radius 1 these are columns 125 to 130:
    // two dark, one under, one over, two light.
    for (int offset = -radius - 2; offset < radius + 2; ++offset) {
      // A negative offset wraps when converted to unsigned, and the sum wraps back: 128 + (-3) is
      // 125.
      const unsigned x = edge + offset;
      const int expected = offset < -radius  ? dark
                           : offset < 0      ? under
                           : offset < radius ? over
                                             : light;
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(after.at(x, row, c), expected, 2) << "offset " << offset;
    }
    EXPECT_NEAR(after.at(20, row, 1), dark, 1);
    EXPECT_NEAR(after.at(230, row, 1), light, 1);
  }
}

// The largest channel difference between two frames over [x0, x1) x [y0, y1).
int largestChange(const Pixels& before, const Pixels& after, unsigned x0, unsigned y0, unsigned x1,
                  unsigned y1) {
  // Stays 0 for an empty rectangle, so a region must contain pixels for its check to mean
  // anything.
  int largest = 0;
  for (unsigned y = y0; y < y1; ++y)
    for (unsigned x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c)
        largest = std::max(largest, std::abs(after.at(x, y, c) - before.at(x, y, c)));
  return largest;
}

// The screen texture is larger than the frame unless the window's sides are powers
// of two; the texels beyond the frame must not show at its right and top edges.
TEST_F(GlRendererTest, SharpeningLeavesTheEdgesOfASmoothPictureAlone) {
  const struct {
    unsigned width, height;
    float radius;
  } cases[] = {{500, 500, 1}, {333, 211, 1}, {333, 211, 2.5f}};
  // The strict comparison with half of this darkens the pixels from cx - 4 to cx + 4, nine in each
  // direction.
  constexpr unsigned notch = 10; // side of the dark square that shows sharpening at work
  for (const auto& test : cases) {
    SCOPED_TRACE(std::to_string(test.width) + " x " + std::to_string(test.height) + ", radius " +
                 std::to_string(test.radius));
    // Makes a new renderer, so the texture is created after this call and freed before the next
    // round.
    reopen(test.width, test.height);
    const unsigned w = test.width, h = test.height, cx = w / 2, cy = h / 2;
    // A slow slope in both directions, a little different per channel.
    const ImageData picture = makeByteImage(w, h, 3, [&](int x, int y, int c) {
      const bool inNotch = std::abs(x - static_cast<int>(cx)) < static_cast<int>(notch) / 2 &&
                           std::abs(y - static_cast<int>(cy)) < static_cast<int>(notch) / 2;
      // Integer steps keep neighbouring pixels nearly equal, so sharpening has next to nothing to
      // amplify. The largest value is 80 + 20 + 59 + 39 = 198, well inside a byte.
      return 80 + 10 * c + 60 * x / static_cast<int>(w) + 40 * y / static_cast<int>(h) -
             (inNotch ? 40 : 0);
    });
    RendererTexture* texture = renderer->allocateTexture(picture);
    renderer->beginFrame();
    renderer->setPixelMode(true);
    drawTexture(texture, 0, 0, static_cast<int>(w), static_cast<int>(h));
    const Pixels before = readBack();
    renderer->sharpen(1.8f, test.radius);
    const Pixels after = readBack();
    renderer->endFrame();
    renderer->freeTexture(texture);

    // 60 * (w - 1) / w rounds down to 59 for both widths. This shows that the slope reaches the
    // last column and that row 0 is the top.
    ASSERT_EQ(before.at(w - 1, 0, 0), 80 + 59);
    // Without a visible change at the notch, the quiet borders checked next would also pass if
    // sharpen did nothing.
    ASSERT_GT(largestChange(before, after, cx - notch, cy - notch, cx + notch, cy + notch), 20)
        << "sharpening did not run";
    // Wide enough for every neighbour that the radius reaches past an edge.
    const unsigned band = static_cast<unsigned>(std::ceil(test.radius)) + 1;
    // The first four strips cover the whole border without overlap, the corners belonging to the
    // rows. The last lies inside them and ends above the notch, out of reach of its effect.
    const struct {
      const char* name;
      unsigned x0, y0, x1, y1;
    } regions[] = {
        {"top rows", 0, 0, w, band},
        {"bottom rows", 0, h - band, w, h},
        {"left columns", 0, band, band, h - band},
        {"right columns", w - band, band, w, h - band},
        {"inside, away from the notch", band, band, w - band, cy - notch},
    };
    for (const auto& region : regions)
      EXPECT_LE(largestChange(before, after, region.x0, region.y0, region.x1, region.y1), 2)
          << region.name;
  }
}

// Sharpening works on a copy of the screen in a texture, so a viewport wider than GL's largest
// texture must turn it off, and a smaller one must turn it on again.
TEST_F(GlRendererTest, SharpeningIsOffWhileTheViewportExceedsTheLargestTexture) {
  GLint maximum = 0;
  renderer->beginFrame();
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximum);
  renderer->endFrame();
  const unsigned tooWide = static_cast<unsigned>(maximum) + 1;

  renderer->setViewport(tooWide, windowHeight);
  EXPECT_FALSE(renderer->isScreenCopyFitting());
  renderer->beginFrame();
  drawStepEdge(*renderer, 128, windowWidth, windowHeight);
  const Pixels before = readBack();
  renderer->sharpen(1.0f, 1.0f);
  // Compared byte for byte: sharpen must leave the frame exactly as drawn.
  EXPECT_EQ(readBack().rgb, before.rgb);
  renderer->endFrame();

  // Only the viewport changes back; the same edge and strength now have to alter the picture,
  // which proves that the first half could have failed.
  renderer->setViewport(windowWidth, windowHeight);
  EXPECT_TRUE(renderer->isScreenCopyFitting());
  renderer->beginFrame();
  drawStepEdge(*renderer, 128, windowWidth, windowHeight);
  renderer->sharpen(1.0f, 1.0f);
  EXPECT_NE(readBack().rgb, before.rgb);
  renderer->endFrame();
}

// Walks one renderer through several sizes. The order matters, because each expected size depends
// on the largest sides so far.
TEST_F(GlRendererTest, TheScreenTextureGrowsToPowersOfTwoAndNeverShrinks) {
  const struct {
    // Width and height grow separately: 1025 x 700 after 1024 x 1024 doubles only the width, and
    // 100 x 1100 later doubles only the height. The final 256 x 128 leaves 2048 x 2048 in place.
    unsigned width, height, textureWidth, textureHeight;
  } steps[] = {
      {1000, 700, 1024, 1024}, {500, 300, 1024, 1024},  {1025, 700, 2048, 1024},
      {16, 16, 2048, 1024},    {100, 1100, 2048, 2048}, {256, 128, 2048, 2048},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.width) + " x " + std::to_string(step.height));
    renderer->setViewport(step.width, step.height);
    unsigned width = 0, height = 0;
    renderer->getViewport(width, height);
    EXPECT_EQ(width, step.width);
    EXPECT_EQ(height, step.height);
    EXPECT_EQ(renderer->getScreenTextureWidth(), step.textureWidth);
    EXPECT_EQ(renderer->getScreenTextureHeight(), step.textureHeight);
    renderer->beginFrame();
    // The renderer's own figures were checked above; this asks GL whether the texture really has
    // that size.
    EXPECT_EQ(boundTextureLevel(renderer->getScreenTexture(), GL_TEXTURE_WIDTH),
              static_cast<GLint>(step.textureWidth));
    EXPECT_EQ(boundTextureLevel(renderer->getScreenTexture(), GL_TEXTURE_HEIGHT),
              static_cast<GLint>(step.textureHeight));
    renderer->endFrame();
  }
}

// ---------------------------------------------------------------- text

TEST_F(GlRendererTest, TextFollowsLineFeedsAndTheTabStop) {
  for (const int fontHeight : {12, 18}) {
    SCOPED_TRACE("font height " + std::to_string(fontHeight));
    renderer->beginFrame();
    renderer->setPixelMode(true);
    renderer->setColor(1, 1, 1, 1);
    renderer->renderText(10, 20, 0, "a\nb\tc", fontHeight, 100);
    const Pixels pixels = readBack();
    renderer->endFrame();

    // Glyphs stand on their baseline: a at (10, 20), b at (10, 20 + height + 2) and
    // c at (110, that line).
    const unsigned line1 = 20, line2 = 20 + fontHeight + 2;
    // The second search area starts at line1 + 4 whatever the font height, just where the search
    // for the first baseline ends, so the lines do not mix.
    const unsigned top1 = line1 - fontHeight + 2, top2 = line2 - fontHeight + 2;
    EXPECT_NEAR(leftmostLit(pixels, 0, top1, 100, line1 + 1), 10, 1);
    EXPECT_NEAR(leftmostLit(pixels, 0, top2, 100, line2 + 1), 10, 1);
    // Starts at column 30 to pass over b, which stands near column 10.
    EXPECT_NEAR(leftmostLit(pixels, 30, top2, 200, line2 + 1), 110, 1);
    // a, b and c stand on their baselines (none has a descender).
    const int baseline1 = lowestLit(pixels, 0, top1, 25, line1 + 4);
    // Compares distances between the lowest lit rows, so a rasteriser that places the baseline a
    // row higher or lower still passes.
    EXPECT_EQ(lowestLit(pixels, 0, top2, 25, line2 + 4) - baseline1, fontHeight + 2);
    EXPECT_EQ(lowestLit(pixels, 105, top2, 130, line2 + 4) - baseline1, fontHeight + 2);
    // Nothing after a on its line, nothing between b and c.
    EXPECT_FALSE(pixels.anyLit(25, 0, windowWidth, line1 + 1));
    EXPECT_FALSE(pixels.anyLit(25, top2, 108, line2 + 1));
    EXPECT_FALSE(pixels.anyLit(0, line2 + 4, windowWidth, windowHeight));
  }
}

// Panels are sized by measureText: every pixel renderText lights must lie in the
// extent it answers, accents, descenders and the tab stop included.
TEST_F(GlRendererTest, MeasuredTextHoldsEveryPixelDrawn) {
  // Starts with an umlaut for the height, has g, j, y and Q for the depth, a tab, and an accented
  // letter at the end, the last two both written in UTF-8 bytes.
  const std::string text = "\xC3\x84gj\tWy:\nQ|\xC3\xA9";
  for (const int fontHeight : {12, 18}) {
    SCOPED_TRACE("font height " + std::to_string(fontHeight));
    // Measured before the frame opens. The extent is relative to the text position, so the lambdas
    // below add the 20 and 40 given to renderText.
    const TextExtent e = renderer->measureText(text, fontHeight, 60);
    renderer->beginFrame();
    renderer->setPixelMode(true);
    renderer->setColor(1, 1, 1, 1);
    renderer->renderText(20, 40, 0, text, fontHeight, 60);
    const Pixels pixels = readBack();
    renderer->endFrame();
    const auto x = [](double v) { return static_cast<unsigned>(20 + v); };
    const auto y = [](double v) { return static_cast<unsigned>(40 + v); };
    ASSERT_TRUE(pixels.anyLit(x(e.left), y(e.top), x(e.right), y(e.bottom)));
    // Four strips, above, below, left and right, together cover everything outside the extent.
    // right and bottom are the first column and row beyond the ink.
    EXPECT_FALSE(pixels.anyLit(0, 0, windowWidth, y(e.top)));
    EXPECT_FALSE(pixels.anyLit(0, y(e.bottom), windowWidth, windowHeight));
    EXPECT_FALSE(pixels.anyLit(0, 0, x(e.left), windowHeight));
    EXPECT_FALSE(pixels.anyLit(x(e.right), 0, windowWidth, windowHeight));
    // Not much larger than the ink either: the tab stop and two short lines.
    EXPECT_LT(e.width(), 60 + 3 * fontHeight);
    // For font height 12 the limits are 96 wide and 38 high, so an extent that simply answered the
    // whole window would fail.
    EXPECT_LT(e.height(), 2 * fontHeight + 14);
  }
}

// Draws the same word in UTF-8 and in Latin-1 and expects identical frames.
TEST_F(GlRendererTest, TextDecodesUtf8AndTakesStrayBytesAsLatin1) {
  // Returns the whole frame, so two strings count as equal only if each glyph and its position
  // match.
  const auto draw = [&](const std::string& text) {
    renderer->beginFrame();
    renderer->setPixelMode(true);
    renderer->setColor(1, 1, 1, 1);
    renderer->renderText(10, 30, 0, text, 18, 0);
    const Pixels pixels = readBack();
    renderer->endFrame();
    return pixels.rgb;
  };
  const auto lit = [](const std::vector<unsigned char>& rgb) {
    return std::any_of(rgb.begin(), rgb.end(), [](unsigned char v) { return v; });
  };
  // UTF-8 C3 A4 decodes to code point E4, which is also the Latin-1 byte; alone, E4 announces a
  // sequence that never comes. The final e is a separate literal because it would otherwise be
  // read as another hex digit of the escape.
  const struct {
    const char* utf8;
    const char* latin1;
  } cases[] = {{"\xC3\xA4", "\xE4"},
               {"Gr\xC3\xBC\xC3\x9F"
                "e",
                "Gr\xFC\xDF"
                "e"}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.latin1);
    const std::vector<unsigned char> expected = draw(tc.latin1);
    EXPECT_TRUE(lit(expected));
    EXPECT_EQ(draw(tc.utf8), expected);
  }
  // Beyond Latin-1 too: the euro sign is a glyph of its own, not a stand-in.
  const std::vector<unsigned char> euro = draw("\xE2\x82\xAC");
  // E2 82 AC decodes to 20AC, beyond one byte. An empty frame would also differ from the question
  // mark, so the glyph must be seen to be lit first.
  EXPECT_TRUE(lit(euro));
  EXPECT_NE(euro, draw("?"));
}

// ---------------------------------------------------------------- context scope

TEST_F(GlRendererTest, DrawingOutsideAFrameIsAnInternalError) {
  const pointxyz<double> p(0, 0, 0);
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The name is part of the expected message as well as the trace, so it has to match the
  // renderer's function name exactly.
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"setColor", [&] { renderer->setColor(1, 1, 1, 1); }},
      {"setLineWidth", [&] { renderer->setLineWidth(2); }},
      {"renderQuad", [&] { renderer->renderQuad(p, p, p, p, 0, 0, 1, 1); }},
      {"renderLine", [&] { renderer->renderLine(p, p); }},
      {"renderTriangle", [&] { renderer->renderTriangle(p, p, p); }},
      {"renderText", [&] { renderer->renderText(0, 0, 0, "x", 12, 0); }},
      {"setModelviewMatrix", [&] { renderer->setModelviewMatrix(identity); }},
      {"setProjectionMatrix", [&] { renderer->setProjectionMatrix(identity); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    // Caught by hand rather than with EXPECT_THROW, because the message text is checked too.
    try {
      operation();
      ADD_FAILURE() << "no exception";
    } catch (const EInternalError& e) {
      EXPECT_STREQ(e.what(), ("Internal error in function 'OpenGLRenderer::" + std::string(name) +
                              "'.\nPlease contact Kalvorant support.")
                                 .c_str());
    }
    EXPECT_FALSE(renderer->isInFrame());
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
  }
}

TEST_F(GlRendererTest, OperationsOutsideAFrameHoldTheContextOnlyWhileTheyRun) {
  const ImageData image = sampleImage({{0.5f, 0.5f, 0.5f}});
  RendererTexture* texture = nullptr;
  unsigned width = 0, height = 0;
  // The order counts: allocateTexture supplies the texture that the next entries use, setViewport
  // precedes getViewport, and freeTexture ends the round so that the next one can start afresh.
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"allocateTexture", [&] { texture = renderer->allocateTexture(image); }},
      {"reloadTexture", [&] { renderer->reloadTexture(texture, image); }},
      {"setTexture", [&] { renderer->setTexture(texture); }},
      {"setViewport", [&] { renderer->setViewport(200, 100); }},
      {"getViewport", [&] { renderer->getViewport(width, height); }},
      {"sharpen", [&] { renderer->sharpen(1, 1); }},
      {"freeTexture", [&] { renderer->freeTexture(texture); }},
  };
  for (const bool inFrame : {false, true}) {
    if (inFrame)
      renderer->beginFrame();
    for (const auto& [name, operation] : operations) {
      SCOPED_TRACE(std::string(name) + (inFrame ? " inside a frame" : " outside a frame"));
      EXPECT_NO_THROW(operation());
      EXPECT_EQ(renderer->isInFrame(), inFrame);
      // Outside a frame the operation must release the context it took; inside one it must not, or
      // the rest of the frame would have nothing to draw with.
      EXPECT_EQ(glXGetCurrentContext() != nullptr, inFrame);
    }
    EXPECT_EQ(width, 200u);
    EXPECT_EQ(height, 100u);
    if (inFrame)
      renderer->endFrame();
  }
  EXPECT_FALSE(renderer->isInFrame());
  EXPECT_EQ(glXGetCurrentContext(), nullptr);
}

// Lines and triangles are drawn untextured, so each must switch texturing and the depth test back
// on for the quads that follow.
TEST_F(GlRendererTest, LinesAndTrianglesRestoreTheTexturingAndDepthState) {
  renderer->beginFrame();
  renderer->setPixelMode(true);
  renderer->setColor(0, 1, 0, 1);
  renderer->setLineWidth(3);
  renderer->renderLine(pointxyz<double>(10, 50, 0), pointxyz<double>(100, 50, 0));
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_FALSE(glIsEnabled(GL_LINE_SMOOTH));
  renderer->setColor(0, 0, 1, 1);
  renderer->renderTriangle(pointxyz<double>(150, 10, 0), pointxyz<double>(250, 10, 0),
                           pointxyz<double>(150, 110, 0));
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  const Pixels pixels = readBack();
  renderer->endFrame();
  // Row 49 lies within the 3 pixel line centred on 50. The bound is 200 rather than 255 to leave
  // room for smoothing at the line's edge.
  EXPECT_GT(pixels.at(50, 49, 1), 200);
  EXPECT_EQ(pixels.at(50, 49, 0), 0);
  // The point is 20 pixels in from both short sides of the triangle, well clear of the slanted
  // one, so full blue is expected.
  EXPECT_EQ(pixels.at(170, 30, 2), 255);
  EXPECT_FALSE(pixels.anyLit(0, 0, 140, 40));
}

// ---------------------------------------------------------------- without float textures

// These run with Mesa told to hide GL_ARB_texture_float (ctest sets
// MESA_EXTENSION_OVERRIDE for them), so half tiles take the CPU tone mapper.
TEST_F(GlRendererTest, SoftwareDriverHalfTilesTakeTheCpuToneMapper) {
  if (!floatTexturesHidden())
    GTEST_SKIP() << "runs with MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_float";
  EXPECT_FALSE(renderer->hasFloatTextures());
  EXPECT_FALSE(renderer->supportsFullQuality());

  for (const int channels : {3, 4}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    // Opaque: RGBA tiles blend by their (tone-mapped) alpha.
    const ImageData image = makeHalfImage(8, 4, channels, [](int x, int, int c) {
      // Two plain halves, 0.5 on the left and 0.25 on the right. Channel 3 exists only in the RGBA
      // round.
      return c == 3 ? 1.0f : x < 4 ? 0.5f : 0.25f;
    });
    // The round before ends with exposure 1, so the settings have to be put back before the next
    // texture is allocated and mapped.
    renderer->setGamma(1);
    renderer->setExposure(0);
    RendererTexture* texture = renderer->allocateTexture(image);
    ASSERT_NE(texture->toneMapCache, nullptr);
    renderer->beginFrame();
    const GLenum layout = channels == 4 ? GL_RGBA : GL_RGB;
    EXPECT_EQ(boundTextureLevel(texture->id, GL_TEXTURE_INTERNAL_FORMAT),
              static_cast<GLint>(layout));
    EXPECT_EQ(boundTextureParameter(texture->id, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    auto bytes =
        textureContents<unsigned char>(texture->id, layout, GL_UNSIGNED_BYTE, 8u * 4u * channels);
    // The bytes are cut, not rounded: 0.5 * 255 = 127.5 gives 127 and 0.25 * 255 = 63.75 gives 63.
    // Index 4 * channels is the first channel of column 4, where the right half begins.
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[4 * channels], 63);

    // A new exposure reaches the texture when it is bound again.
    renderer->setExposure(1);
    renderer->setTexture(texture);
    bytes =
        textureContents<unsigned char>(texture->id, layout, GL_UNSIGNED_BYTE, 8u * 4u * channels);
    // One stop doubles the values to 1.0 and 0.5, hence 255 and 127.
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[4 * channels], 127);
    renderer->setPixelMode(true);
    drawTexture(texture, 0, 0, 8, 4);
    const Pixels pixels = readBack();
    // Columns 1 and 6 keep away from the step between columns 3 and 4.
    EXPECT_NEAR(pixels.at(1, 1, 0), 255, 1);
    EXPECT_NEAR(pixels.at(6, 1, 0), 127, 1);
    renderer->setPixelMode(false);
    renderer->endFrame();
    renderer->freeTexture(texture);
  }
}

// allocateTexture accepts a half image here because it tone-maps it to bytes first;
// transferTexture is given the halves directly and must throw.
TEST_F(GlRendererTest, SoftwareDriverRefusesHalfPixelUploads) {
  if (!floatTexturesHidden())
    GTEST_SKIP() << "runs with MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_float";
  RendererTexture* texture = renderer->allocateTexture(sampleImage({{0.5f, 0.5f, 0.5f}}));
  renderer->beginFrame();
  try {
    renderer->transferTexture(texture->id, sampleImage({{0.5f, 0.5f, 0.5f}}));
    ADD_FAILURE() << "no exception";
  } catch (const EInternalError& e) {
    EXPECT_NE(std::string(e.what()).find("'OpenGLRenderer::transferTexture'"), std::string::npos)
        << e.what();
  }
  // The exception leaves the frame open, so it is closed here as usual before the texture goes.
  renderer->endFrame();
  renderer->freeTexture(texture);
}

} // namespace
