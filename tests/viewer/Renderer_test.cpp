/*
 * Checks the CPU tone mapping and the matrices of a renderer through a RecordingRenderer, which
 * keeps the pixels of its textures and a list of device calls to compare with. The tone tests
 * build small half-float images, choose the settings and then allocate a texture, since pixels are
 * mapped at allocation and again only when a texture is bound after a relevant change. The matrix
 * tests set a camera and compare the stored matrices, the numbers handed to the device and the
 * results of projecting points or testing boxes.
 */
#include "tests/support/RecordingRenderer.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const PixelFormat halfRGB("R=16f G=16f B=16f");

// A one-pixel-high half image of the given samples.
ImageData halfImage(const std::vector<float>& samples) {
  // Three samples make one pixel, so the count must be a multiple of 3: seven samples would give a
  // width of 2, room for six, while the loop below writes seven.
  ImageData image(static_cast<int>(samples.size() / 3), 1, halfRGB);
  const MemoryBlockRef<half> h = image.asMemoryBlock<half>();
  for (std::size_t i = 0; i < samples.size(); ++i)
    h.data()[i] = half(samples[i]);
  return image;
}

// Reads back what the texture holds after mapping, widened to int so that a failure prints numbers
// rather than characters. An unknown id throws from at().
std::vector<int> mappedBytes(const RecordingRenderer& r, unsigned id) {
  const ImageData& pixels = r.textures.at(id).pixels;
  const MemoryBlockRef<unsigned char> u = pixels.asMemoryBlock<unsigned char>();
  return std::vector<int>(u.data(), u.data() + u.size());
}

TEST(ToneMapper, GammaTable) {
  const auto t = gammaCurve(2.0f);
  ASSERT_EQ(t.size(), 10000);
  EXPECT_EQ(t.data()[0], 0);
  EXPECT_EQ(t.data()[9999], 255);
  // With x = index / 9999 the entry is the square root of x times 255, cut off and not rounded:
  // 0.50002 * 255 = 127.5 gives 127. Likewise entry 9998 of the linear curve is 254.97 and must
  // give 254.
  EXPECT_EQ(t.data()[2500], 127);
  const auto linear = gammaCurve(1.0f);
  EXPECT_EQ(linear.data()[5000], 127);
  EXPECT_EQ(linear.data()[9998], 254);
  // The gamma keys go on below 0: a curve above 1 saturates to white.
  const struct {
    float gamma;
    // The values follow x^(1/gamma). At gamma 0 the exponent is infinite, so everything below x =
    // 1 falls to 0 and only the last entry stays 255. A negative gamma makes the exponent
    // negative, so results are 1 or more and clamp to 255.
    int first, middle, last;
  } ends[] = {{0.0f, 0, 0, 255}, {-0.1f, 255, 255, 255}, {-2.0f, 255, 255, 255}};
  for (const auto& e : ends) {
    const auto curve = gammaCurve(e.gamma);
    EXPECT_EQ(curve.data()[0], e.first) << e.gamma;
    EXPECT_EQ(curve.data()[5000], e.middle) << e.gamma;
    EXPECT_EQ(curve.data()[9999], e.last) << e.gamma;
  }
}

TEST(ToneMapper, CpuMappingOfSamples) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    float gamma, exposure;
    float whiteBalance[3];
    std::vector<float> samples;
    // Each sample is multiplied by 2^exposure, divided by its channel's white balance, put through
    // the gamma curve and cut off to a byte. One stop up turns 0.125 into 0.25, and 63.75 becomes
    // 63. NaN must map to 0 and the infinities to the two ends.
    std::vector<int> expected;
  } cases[] = {
      {"half at gamma 1", 1, 0, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {127, 127, 127}},
      {"full white and over", 1, 0, {1, 1, 1}, {1.0f, 2.0f, 60000.0f}, {255, 255, 255}},
      {"negative", 1, 0, {1, 1, 1}, {-0.5f, -0.00001f, 0.0f}, {0, 0, 0}},
      {"special values", 1, 0, {1, 1, 1}, {nan, inf, -inf}, {0, 255, 0}},
      {"one stop brighter", 1, 1, {1, 1, 1}, {0.25f, 0.5f, 0.125f}, {127, 255, 63}},
      {"white balance divides per channel",
       1,
       0,
       {2, 1, 0.5f},
       {1.0f, 0.5f, 0.25f},
       {127, 127, 127}},
      {"gamma 2", 2, 0, {1, 1, 1}, {0.25f, 1.0f, 0.0f}, {127, 255, 0}},
      // Channels follow the sample index over the whole image, pixel after pixel.
      {"two pixels", 1, 0, {1, 2, 4}, {1, 1, 1, 1, 1, 1}, {255, 127, 63, 255, 127, 63}},
  };
  for (const auto& c : cases) {
    RecordingRenderer r;
    // The settings come before the allocation because that is when the pixels are first mapped;
    // set afterwards they would not show until the next bind.
    r.setGamma(c.gamma);
    r.setExposure(c.exposure);
    r.setWhiteBalance(c.whiteBalance[0], c.whiteBalance[1], c.whiteBalance[2]);
    RendererTexture* texture = r.allocateTexture(halfImage(c.samples));
    EXPECT_EQ(mappedBytes(r, texture->id), c.expected) << c.name;
    EXPECT_EQ(r.textures.at(texture->id).pixels.pixelFormat(), PixelFormat(3, 1, 1));
    r.freeTexture(texture);
    EXPECT_TRUE(r.misuse.empty());
  }
}

// The mapping depends on the pixels and the settings alone, and leaves the pixels
// as they were.
TEST(ToneMapper, APureFunctionOfPixelsAndSettings) {
  ToneSettings settings;
  settings.exposure = 1;
  settings.whiteBalance = {1, 2, 1};
  settings.desaturation = 1; // the CPU path does not desaturate
  const ImageData source = halfImage({0.25f, 1.0f, 0.125f});
  // Red is 0.25 * 2 = 0.5, so 127; green is 1 * 2 / 2 = 1, so 255; blue is 0.125 * 2 = 0.25, so
  // 63.
  const ImageData mapped = toneMap(source, settings);
  const MemoryBlockRef<unsigned char> u = mapped.asMemoryBlock<unsigned char>();
  EXPECT_EQ(std::vector<int>(u.data(), u.data() + u.size()), (std::vector<int>{127, 255, 63}));
  EXPECT_EQ(static_cast<float>(source.asMemoryBlock<half>().data()[1]), 1.0f);
  // The first pair differs in desaturation alone and counts as equal, which spares a needless
  // re-map; the second differs in the blue white balance.
  EXPECT_TRUE(sameCpuMapping(settings, ToneSettings{1, 1, 0, {1, 2, 1}}));
  EXPECT_FALSE(sameCpuMapping(settings, ToneSettings{1, 1, 1, {1, 2, 1.5f}}));
}

TEST(ToneMapper, RemapsOnlyWhenGammaExposureOrWhiteBalanceChange) {
  RecordingRenderer r;
  r.setGamma(2.0f);
  r.setWhiteBalance(1, 1, 1);
  RendererTexture* texture = r.allocateTexture(halfImage({0.1f, 0.2f, 0.3f}));
  const unsigned id = texture->id;
  // The allocation itself counts as the first upload.
  EXPECT_EQ(r.textures.at(id).uploads, 1);

  r.setTexture(texture); // unchanged parameters
  EXPECT_EQ(r.textures.at(id).uploads, 1);
  r.setDesaturation(0.7f); // the CPU path does not desaturate
  r.setTexture(texture);
  EXPECT_EQ(r.textures.at(id).uploads, 1);

  const struct {
    const char* name;
    void (*change)(RecordingRenderer&);
  } changes[] = {
      {"exposure", [](RecordingRenderer& x) { x.setExposure(1.0f); }},
      {"gamma", [](RecordingRenderer& x) { x.setGamma(1.5f); }},
      {"white balance", [](RecordingRenderer& x) { x.setWhiteBalance(1, 1, 1.1f); }},
  };
  // The count runs on through the cases, as do the changes: each one is applied on top of those
  // before it.
  int uploads = 1;
  for (const auto& c : changes) {
    c.change(r);
    // Off screen nothing happens; the next bind re-maps once.
    EXPECT_EQ(r.textures.at(id).uploads, uploads) << c.name;
    r.setTexture(texture);
    // The second bind must not upload again, which shows that a re-map also remembers the settings
    // it used.
    r.setTexture(texture);
    EXPECT_EQ(r.textures.at(id).uploads, ++uploads) << c.name;
  }
  r.freeTexture(texture);
}

TEST(ToneMapper, CacheKeepsItsOwnContiguousCopy) {
  RecordingRenderer r;
  r.setGamma(1.0f);
  r.setWhiteBalance(1, 1, 1);
  ImageData wide = halfImage({0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f});
  // A one-pixel sub-image of a wider buffer.
  ImageData right = wide.subImage(1, 0, 1, 1);
  RendererTexture* texture = r.allocateTexture(right);
  wide.asMemoryBlock<half>().data()[3] = half(0.0f); // the tile changes later
  r.setExposure(-1.0f);
  r.setTexture(texture);
  // The copied 1.0 halved by one stop down gives 0.5, so 127. Reading the changed buffer would
  // give 0 in red, and reading from the start of the wide image would give 63 in green and blue.
  EXPECT_EQ(mappedBytes(r, texture->id), (std::vector<int>{127, 127, 127}));
  r.freeTexture(texture);
}

TEST(ToneMapper, FullQualityTexturesHaveNoCache) {
  RecordingRenderer r(true);
  RendererTexture* texture = r.allocateTexture(halfImage({0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(texture->toneMapCache, nullptr);
  EXPECT_EQ(r.textures.at(texture->id).pixels.pixelFormat(), halfRGB);
  // Without a cache there are no source samples to map again, so the call must throw, as it must
  // for a null texture.
  EXPECT_THROW(r.updateToneMappedTexture(texture), EInternalError);
  EXPECT_THROW(r.updateToneMappedTexture(nullptr), EInternalError);
  r.freeTexture(texture);
}

// ---------------------------------------------------------------- matrices

double at(const Matrix4& m, int row, int column) { return m[row + 4 * column]; }

TEST(RendererMatrices, PerspectiveIsStoredColumnByColumn) {
  RecordingRenderer r;
  r.setPerspective(M_PI / 2, 2.0, 1.0, 11.0);
  const Matrix4& p = r.getProjection();
  EXPECT_NEAR(at(p, 0, 0), 0.5, 1e-12); // 2n / (right - left), right = 2
  EXPECT_NEAR(at(p, 1, 1), 1.0, 1e-12);
  // With near 1 and far 11 this is -(11 + 1) / (11 - 1) = -1.2, and row 2, column 3 is -2 * 11 * 1
  // / 10 = -2.2.
  EXPECT_NEAR(at(p, 2, 2), -1.2, 1e-12);
  EXPECT_NEAR(at(p, 3, 2), -1.0, 1e-12);
  EXPECT_NEAR(at(p, 2, 3), -2.2, 1e-12);
  // Indexed directly, without at(), to pin the layout itself: 3 + 4 * 2 = 11. Stored row by row,
  // this element would be at 14.
  EXPECT_EQ(p[11], -1.0); // row 3, column 2
  EXPECT_EQ(at(p, 3, 3), 0.0);
  // The device got exactly the stored matrix.
  const auto loaded = r.callsNamed("setProjectionMatrix");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].numbers, std::vector<double>(p.begin(), p.end()));
}

TEST(RendererMatrices, LookAtMirrorsXAndProjectsToWindowPixels) {
  RecordingRenderer r(false, 800, 600);
  r.setPerspective(M_PI / 2, 800.0 / 600.0, 0.1, 100);
  r.lookAt(0, 0, 0, 0, 0, 1, 0, 1, 0); // along +z, y up
  // The centre of the view lands in the middle of the window.
  const pointxyz<double> centre = r.project(pointxyz<double>(0, 0, 5));
  EXPECT_NEAR(centre.x, 400, 1e-9);
  EXPECT_NEAR(centre.y, 300, 1e-9);
  // With the mirrored x axis, world +x appears on the right, world +y at the top.
  EXPECT_GT(r.project(pointxyz<double>(1, 0, 5)).x, 400);
  // Window y grows downwards, so a point higher in the world has a smaller y than the centre's
  // 300.
  EXPECT_LT(r.project(pointxyz<double>(0, 1, 5)).y, 300);
  // Combined is projection times modelview.
  EXPECT_EQ(r.getCombined(), multiply(r.getProjection(), r.getModelview()));
  const auto loaded = r.callsNamed("setModelviewMatrix");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].numbers,
            std::vector<double>(r.getModelview().begin(), r.getModelview().end()));
}

TEST(RendererMatrices, PixelModeSwitchesOnceAndRestoresTheStoredMatrices) {
  RecordingRenderer r(false, 200, 100);
  r.setPerspective(1.0, 2.0, 0.1, 10);
  r.lookAt(1, 2, 3, 0, 0, 0, 0, 1, 0);
  const Matrix4 projection = r.getProjection(), modelview = r.getModelview();
  // Drops the calls made by the camera setup, so that the counts below cover the mode switch
  // alone.
  r.clearCalls();

  r.setPixelMode(true);
  ASSERT_EQ(r.calls.size(), 2u);
  const std::vector<double> pixels = r.callsNamed("setProjectionMatrix")[0].numbers;
  // (x, y, 0) lands at window pixel (x, y), y down.
  Matrix4 m;
  std::copy(pixels.begin(), pixels.end(), m.begin());
  // The bottom-right corner of the 200 x 100 window must reach (1, -1) in device coordinates. The
  // z of 5 is flattened to 0, so depth cannot clip anything drawn in pixel mode.
  const pointxyz<double> corner = transform(m, pointxyz<double>(200, 100, 5));
  EXPECT_NEAR(corner.x, 1, 1e-12);
  EXPECT_NEAR(corner.y, -1, 1e-12);
  EXPECT_NEAR(corner.z, 0, 1e-12);
  const Matrix4 identity = identityMatrix();
  EXPECT_EQ(r.callsNamed("setModelviewMatrix")[0].numbers,
            std::vector<double>(identity.begin(), identity.end()));

  r.setPixelMode(true); // already on: nothing
  EXPECT_EQ(r.calls.size(), 2u);
  EXPECT_TRUE(r.isPixelMode());

  r.clearCalls();
  r.setPixelMode(false);
  EXPECT_EQ(r.callsNamed("setProjectionMatrix")[0].numbers,
            std::vector<double>(projection.begin(), projection.end()));
  EXPECT_EQ(r.callsNamed("setModelviewMatrix")[0].numbers,
            std::vector<double>(modelview.begin(), modelview.end()));
  // Pixel mode loads its matrices into the device only; the stored ones must survive it, since
  // they are what is restored.
  EXPECT_EQ(r.getProjection(), projection);
  EXPECT_EQ(r.getModelview(), modelview);
  r.setPixelMode(false);
  // Still the two calls from switching off: a repeated switch loads nothing.
  EXPECT_EQ(r.calls.size(), 2u);
}

TEST(RendererMatrices, FrustumBoxTest) {
  RecordingRenderer r(false, 100, 100);
  r.setPerspective(M_PI / 2, 1.0, 1.0, 100);
  r.lookAt(0, 0, 0, 0, 0, 1, 0, 1, 0);
  const Frustum f = r.getFrustum();
  // Unit normals make a plane's value at a point a true distance.
  for (const auto& plane : f.planes)
    EXPECT_NEAR(std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]), 1,
                1e-12);
  using P = pointxyz<double>;
  const struct {
    const char* name;
    P minimum, maximum;
    // With a 90 degree view and aspect 1, a point is inside the sides when |x| and |y| are at most
    // z. The box from x = 8 with z up to 6 is therefore outside, while the one from x = 4 at z = 5
    // reaches in. The box around the eye is far larger than the near end of the view and must
    // still count as visible.
    bool visible;
  } cases[] = {
      {"ahead", P(-1, -1, 9), P(1, 1, 10), true},
      {"straddles the side", P(4, -1, 5), P(20, 1, 6), true},
      {"wholly to one side", P(8, -1, 5), P(9, 1, 6), false},
      {"behind the eye", P(-1, -1, -10), P(1, 1, -2), false},
      {"between eye and near plane", P(-0.1, -0.1, 0.2), P(0.1, 0.1, 0.5), false},
      {"beyond far", P(-1, -1, 200), P(1, 1, 300), false},
      {"around the eye", P(-5, -5, -5), P(5, 5, 5), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(f.intersectsBox(c.minimum, c.maximum), c.visible) << c.name;
}

} // namespace
