// The Direct3D renderer on the software device drawing into memory: no X server.
// Frames are read back through the renderer's readFrame.

#include "render/d3d/D3DRenderer.h"
#include "render/d3d/D3DTexturer.h"

#include "tests/support/FrameContents.h"
#include "tests/support/InternalError.h"

#include <gtest/gtest.h>

#include <half.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The viewport each fixture test starts with. Tests that index pixels by width directly rely on
// it; those that call setViewport must go by frameWidth and frameHeight.
constexpr unsigned width = 160, height = 120;
constexpr double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Fills an image from value(x, y, c). A channel size of 2 makes half floats; otherwise one byte
// per channel is written, so value must then stay within 0 to 255.
template <typename Value>
ImageData makeImage(int w, int h, int channels, int channelSize, Value value) {
  const PixelFormat format(channels, channelSize,
                           channelSize == 2 ? PixelFormat::floatingPoint
                                            : PixelFormat::unsignedInteger);
  ImageData image(w, h, format);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        if (channelSize == 2)
          image.as<half>()(x, y, c) = half(static_cast<float>(value(x, y, c)));
        else
          image(x, y, c, 0) = static_cast<unsigned char>(value(x, y, c));
      }
  return image;
}

// Each test gets a fresh renderer, so texture slots, exposure and viewport do not carry over from
// one test to the next.
class D3DRendererTest : public ::testing::Test {
protected:
  void SetUp() override {
    renderer = std::make_unique<D3DRenderer>(nullptr, width, height, KALVORA_D3D9_LIBRARY);
    renderer->init();
    // Gamma 1 and a neutral white balance leave exposure as the only thing that changes a half
    // tile's values, which keeps the expected bytes easy to work out.
    renderer->setGamma(1.0f);
    const float one = 1.0f;
    renderer->setWhiteBalance(one, one, one);
  }

  // The last frame as 0xRRGGBB per pixel, row by row from the top.
  std::vector<std::uint32_t> frame() {
    // Every call reads the whole frame back and updates frameWidth and frameHeight. Tests that
    // look at many pixels therefore keep the returned vector instead of calling pixel in a loop.
    const ImageData read = renderer->readFrame();
    frameWidth = static_cast<unsigned>(read.width());
    frameHeight = static_cast<unsigned>(read.height());
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < read.height(); ++y)
      for (int x = 0; x < read.width(); ++x)
        pixels.push_back(static_cast<std::uint32_t>(read(x, y, 0, 0)) << 16 |
                         static_cast<std::uint32_t>(read(x, y, 1, 0)) << 8 | read(x, y, 2, 0));
    return pixels;
  }
  // C++17 evaluates frame() before the subscript, so frameWidth already belongs to the frame just
  // read.
  std::uint32_t pixel(unsigned x, unsigned y) { return frame()[y * frameWidth + x]; }
  std::size_t litCount() {
    std::size_t lit = 0;
    for (std::uint32_t p : frame())
      lit += p != 0;
    return lit;
  }

  // A camera at the origin looking down -z, without the mirrored look-at.
  void plainCamera() {
    // The angle is 45 degrees in radians. Only depths from 0.1 to 10 in front of the eye are
    // visible, which the clipping and text depth tests build on.
    renderer->setPerspective(0.785398, static_cast<double>(width) / height, 0.1, 10);
    renderer->setModelviewMatrix(identity);
  }

  // Draws the bound texture 1:1 at window pixel (x, y).
  void drawTexture(RendererTexture* texture, int x, int y) {
    // The corners are window pixels, so the caller must have switched pixel mode on. The quad is
    // exactly as large as the texture, so each texel covers one pixel and colours can be compared
    // exactly.
    renderer->setTexture(texture);
    const double x0 = x, y0 = y, x1 = x + texture->width, y1 = y + texture->height;
    renderer->renderQuad(pointxyz<double>(x0, y0, 0, 1), pointxyz<double>(x1, y0, 0, 1),
                         pointxyz<double>(x1, y1, 0, 1), pointxyz<double>(x0, y1, 0, 1), 0, 0, 1,
                         1);
  }

  std::unique_ptr<D3DRenderer> renderer;
  unsigned frameWidth = 0, frameHeight = 0;
};

// Runs the checks twice, with a viewport change in between that resets the device. A Direct3D 9
// reset puts render and sampler states back to their defaults, so the second round fails if the
// renderer does not set them again.
TEST_F(D3DRendererTest, InitMakesASoftwareDeviceWithTheDeviceState) {
  EXPECT_EQ(renderer->getCreationFlags(), static_cast<DWORD>(D3DCREATE_SOFTWARE_VERTEXPROCESSING));
  EXPECT_EQ(renderer->getDepthFormat(), D3DFMT_D24S8);
  EXPECT_FALSE(renderer->supportsFullQuality());
  // The same state after init and after every reset.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    IDirect3DDevice9* device = renderer->getDevice();
    const struct {
      D3DRENDERSTATETYPE state;
      DWORD value;
    } states[] = {{D3DRS_LIGHTING, 0},
                  {D3DRS_CULLMODE, D3DCULL_NONE},
                  {D3DRS_ALPHABLENDENABLE, 1},
                  {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
                  {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
                  {D3DRS_ZENABLE, 1},
                  {D3DRS_DITHERENABLE, 1},
                  {D3DRS_AMBIENT, 0xFFFFFFFF}};
    for (const auto& s : states) {
      // Starts at a value none of the states has, so a query that writes nothing cannot pass as
      // the expected 0 or 1.
      DWORD value = 12345;
      device->GetRenderState(s.state, &value);
      EXPECT_EQ(value, s.value) << "state " << s.state;
    }
    for (DWORD sampler = 0; sampler < 8; ++sampler) {
      DWORD filter = 0, address = 0;
      device->GetSamplerState(sampler, D3DSAMP_MAGFILTER, &filter);
      device->GetSamplerState(sampler, D3DSAMP_ADDRESSV, &address);
      EXPECT_EQ(filter, static_cast<DWORD>(D3DTEXF_LINEAR));
      EXPECT_EQ(address, static_cast<DWORD>(D3DTADDRESS_CLAMP));
    }
    renderer->setViewport(200, 100);
  }
}

// The call with height zero must be dropped as a whole: the width stays 200 and does not become
// 300. The frame read back shows that the back buffer agrees with what getViewport answers.
TEST_F(D3DRendererTest, SetViewportResizesTheBackBufferButIgnoresHeightZero) {
  renderer->setViewport(200, 100);
  renderer->setViewport(300, 0);
  unsigned w = 0, h = 0;
  renderer->getViewport(w, h);
  EXPECT_EQ(w, 200u);
  EXPECT_EQ(h, 100u);
  frame();
  EXPECT_EQ(frameWidth, 200u);
  EXPECT_EQ(frameHeight, 100u);
}

TEST_F(D3DRendererTest, ReadFrameGivesTheEndedFrameTopRowFirstAndOpaque) {
  // Sides that are not powers of two: a row stride or flip that is off shows.
  renderer->setViewport(97, 45);
  // The values run from 1 to 250 and are never 0, so each image pixel differs from the black
  // around it. For example x 22, y 10, c 2 gives 154 + 310 + 170 = 634, and 1 + 634 % 250 = 135.
  const ImageData image = makeImage(
      23, 11, 3, 1, [](int x, int y, int c) { return 1 + (x * 7 + y * 31 + c * 85) % 250; });
  RendererTexture* texture = renderer->allocateTexture(image);
  // Both places keep the 23 x 11 image inside the 97 x 45 viewport; the second ends at column 93
  // and row 41. Moving it also shows that the second frame keeps nothing of the first.
  for (const auto& [left, top] : {std::pair{5, 3}, std::pair{70, 30}}) {
    renderer->beginFrame();
    renderer->setPixelMode(true);
    drawTexture(texture, left, top);
    renderer->setPixelMode(false);
    renderer->endFrame();
    // Between frames, as often as asked.
    expectImageOnBlack(renderer->readFrame(), 97, 45, image, left, top);
    expectImageOnBlack(renderer->readFrame(), 97, 45, image, left, top);
  }
  renderer->freeTexture(texture);
}

// The loss comes in the middle of a frame. endFrame has to bring the device back to D3D_OK, and
// the texture allocated before the loss is then drawn without being loaded again.
TEST_F(D3DRendererTest, ALostDeviceIsResetByEndFrameAndKeepsItsTextures) {
  RendererTexture* texture =
      renderer->allocateTexture(makeImage(4, 4, 3, 1, [](int, int, int c) { return c * 100; }));
  renderer->beginFrame();
  ASSERT_EQ(KvD3D9LoseDevice(renderer->getDevice()), D3D_OK);
  renderer->endFrame();
  EXPECT_EQ(renderer->getDevice()->TestCooperativeLevel(), D3D_OK);
  renderer->beginFrame();
  renderer->setPixelMode(true);
  drawTexture(texture, 10, 10);
  renderer->endFrame();
  // The channel values are c * 100, so red 0, green 100 (0x64) and blue 200 (0xC8).
  EXPECT_EQ(pixel(11, 11), 0x0064C8u);
  renderer->freeTexture(texture);
}

TEST_F(D3DRendererTest, LineWidthIsOneMoreThanAskedFor) {
  renderer->setLineWidth(1);
  EXPECT_EQ(renderer->getLine()->GetWidth(), 2.0f);
  renderer->setLineWidth(3.5f);
  EXPECT_EQ(renderer->getLine()->GetWidth(), 4.5f);
}

TEST_F(D3DRendererTest, ASegmentBehindTheCameraIsClippedInFrontOfTheEye) {
  // From straight ahead to a point behind and to the right: clipped, the line
  // runs from the centre to the right edge. Unclipped, the point behind would
  // project to the left.
  struct Case {
    const char* name;
    // In the first case the segment reaches x 0.45 at depth 0.1, a slope of 4.5 that lies far past
    // the right edge. Its far end (1, 0, 1) divided by its negative depth would land at -1, on the
    // left.
    pointxyz<double> a, b;
    bool rightLit, leftLit;
  } cases[] = {
      {"one end behind", {0, 0, -1, 1}, {1, 0, 1, 1}, true, false},
      {"both in front", {0, 0, -1, 1}, {-1, 0, -1, 1}, false, true},
      {"both behind", {0.2, 0.1, 0.5, 1}, {-0.2, -0.1, 2, 1}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    renderer->beginFrame();
    plainCamera();
    renderer->setColor(1, 1, 1, 1);
    renderer->setLineWidth(1);
    renderer->renderLine(c.a, c.b);
    renderer->endFrame();
    const std::vector<std::uint32_t> pixels = frame();
    // Looks at the four rows around the middle, 58 to 61, because the segments with a visible part
    // have y 0 and project onto the centre line; the margin absorbs rounding and line width.
    const auto lit = [&](unsigned x0, unsigned x1) {
      for (unsigned y = height / 2 - 2; y < height / 2 + 2; ++y)
        for (unsigned x = x0; x < x1; ++x)
          if (pixels[y * width + x])
            return true;
      return false;
    };
    EXPECT_EQ(lit(width - 4, width), c.rightLit);
    // Stops four columns short of the centre, where both visible segments begin, so that the
    // thickness of a line going right does not count as lit on the left.
    EXPECT_EQ(lit(0, width / 2 - 4), c.leftLit);
    // The segment behind the camera has y values other than 0, so a wrongly projected one could
    // miss the middle rows; here the whole frame must be black.
    if (!c.rightLit && !c.leftLit) {
      EXPECT_EQ(litCount(), 0u);
    }
  }
}

// With the planes of plainCamera at 0.1 and 10, depths 1 and 9 are inside, 20 lies beyond the far
// plane and 0.05 in front of the near one. Text has to follow the same limits as geometry.
TEST_F(D3DRendererTest, TextOutsideTheDepthRangeIsNotDrawn) {
  struct Case {
    double z;
    bool drawn;
  } cases[] = {{-1, true}, {-9, true}, {-20, false}, {-0.05, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z);
    renderer->beginFrame();
    plainCamera();
    renderer->setColor(1, 1, 1, 1);
    renderer->renderText(0, 0, c.z, "Depth", 12, 0);
    renderer->endFrame();
    EXPECT_EQ(litCount() > 0, c.drawn);
  }
}

// Panels are sized by measureText: every pixel renderText lights must lie in the
// extent it answers, accents, descenders and the tab stop included.
TEST_F(D3DRendererTest, MeasuredTextHoldsEveryPixelDrawn) {
  // A hex escape swallows every hex digit after it, so the letter that follows one in the same
  // literal must not be a digit or a to f; the g here ends the escape.
  const std::string text = "\xC3\x84gj\tWy:\nQ|\xC3\xA9";
  for (const int fontHeight : {12, 18}) {
    SCOPED_TRACE(fontHeight);
    const TextExtent e = renderer->measureText(text, fontHeight, 60);
    renderer->beginFrame();
    renderer->setPixelMode(true);
    renderer->setColor(1, 1, 1, 1);
    renderer->renderText(20, 40, 0, text, fontHeight, 60);
    renderer->setPixelMode(false);
    renderer->endFrame();
    const std::vector<std::uint32_t> pixels = frame();
    // The extent is relative to the anchor at (20, 40), and its right and bottom are exclusive.
    std::size_t inside = 0, outside = 0;
    for (unsigned py = 0; py < height; ++py)
      for (unsigned px = 0; px < width; ++px)
        if (pixels[py * width + px])
          ++(px >= 20 + e.left && px < 20 + e.right && py >= 40 + e.top && py < 40 + e.bottom
                 ? inside
                 : outside);
    EXPECT_GT(inside, 0u);
    EXPECT_EQ(outside, 0u);
    // Without upper bounds an extent as large as the window would pass the check above. For height
    // 12 the limits are 96 x 38 and for 18 they are 114 x 50, so from the anchor the text also has
    // room inside the 160 x 120 frame and no ink is cut off unseen.
    EXPECT_LT(e.width(), 60 + 3 * fontHeight);
    EXPECT_LT(e.height(), 2 * fontHeight + 14);
  }
}

TEST_F(D3DRendererTest, TextStandsOnItsAnchorInEitherHeight) {
  // The anchor is the baseline's left end: the text's cell starts
  // font height - 4 pixels above it. Height 18 uses a bold font of 19.
  struct Case {
    int fontHeight;
  } cases[] = {{12}, {18}};
  int inkHeights[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].fontHeight);
    renderer->beginFrame();
    renderer->setPixelMode(true);
    renderer->setColor(1, 1, 1, 1);
    renderer->renderText(30, 60, 0, "HH", cases[i].fontHeight, 0);
    renderer->setPixelMode(false);
    renderer->endFrame();
    const std::vector<std::uint32_t> pixels = frame();
    // The scan runs from the top row down, so the first lit pixel fixes top and the last one
    // bottom, while left needs a comparison in every row. A top of -1 means nothing was drawn.
    int top = -1, bottom = -1, left = -1;
    for (unsigned y = 0; y < height; ++y)
      for (unsigned x = 0; x < width; ++x)
        if (pixels[y * width + x]) {
          if (top < 0)
            top = static_cast<int>(y);
          bottom = static_cast<int>(y);
          if (left < 0 || static_cast<int>(x) < left)
            left = static_cast<int>(x);
        }
    ASSERT_GE(top, 0);
    EXPECT_GE(left, 30);
    EXPECT_LE(left, 33);
    // The ink has to start below the first row of the cell: below row 52 for height 12 and below
    // row 46 for height 18.
    EXPECT_GT(top, 60 - cases[i].fontHeight + 4);
    // Capitals sit on the baseline near the anchor.
    EXPECT_NEAR(bottom, 60 + 4, 3);
    inkHeights[i] = bottom - top;
  }
  // Guards against both heights being drawn with the same font: the ink of the larger one must be
  // more than two rows taller.
  EXPECT_GT(inkHeights[1], inkHeights[0] + 2);
}

TEST_F(D3DRendererTest, TexturesOfBytesShowAsTheyAreAndBlendByTheirAlpha) {
  // Red grows with x and green with y, while blue is constant, so a flipped axis or swapped
  // channels change the pixel checked below: x 5 and y 2 give 150, 60, 77.
  RendererTexture* rgb = renderer->allocateTexture(makeImage(8, 8, 3, 1, [](int x, int y, int c) {
    return c == 0 ? x * 30 : c == 1 ? y * 30 : 77;
  }));
  RendererTexture* rgba = renderer->allocateTexture(
      makeImage(4, 4, 4, 1, [](int, int, int c) { return c == 3 ? 128 : 255; }));
  EXPECT_EQ(rgb->id, 0u);
  EXPECT_EQ(rgba->id, 1u);
  renderer->beginFrame();
  renderer->setPixelMode(true);
  drawTexture(rgb, 20, 30);
  drawTexture(rgba, 50, 30);
  renderer->endFrame();
  EXPECT_EQ(pixel(20 + 5, 30 + 2), (150u << 16) | (60u << 8) | 77u);
  // White with alpha 128 over black gives 255 * 128 / 255 = 128, or 0x80, in each channel.
  EXPECT_EQ(pixel(51, 31), 0x808080u);
  // A refill of the same size replaces the texels.
  renderer->reloadTexture(rgb, makeImage(8, 8, 3, 1, [](int, int, int) { return 9; }));
  renderer->beginFrame();
  renderer->setPixelMode(true);
  drawTexture(rgb, 20, 30);
  renderer->endFrame();
  EXPECT_EQ(pixel(25, 32), 0x090909u);
  renderer->freeTexture(rgb);
  renderer->freeTexture(rgba);
}

// The dark texture stays bound while the triangles are drawn; if it still modulated them, the
// colours would come out far darker than the ones set.
TEST_F(D3DRendererTest, TrianglesTakeTheCurrentColourWhateverTextureIsBound) {
  RendererTexture* texture =
      renderer->allocateTexture(makeImage(2, 2, 3, 1, [](int, int, int) { return 40; }));
  renderer->beginFrame();
  renderer->setPixelMode(true);
  renderer->setTexture(texture);
  renderer->setColor(1.0f, 0.5f, 0.25f, 1.0f);
  renderer->renderTriangle(pointxyz<double>(10, 10, 0, 1), pointxyz<double>(60, 10, 0, 1),
                           pointxyz<double>(10, 60, 0, 1));
  renderer->setColor(1.0f, 1.0f, 1.0f, 0.5f);
  renderer->renderTriangle(pointxyz<double>(70, 10, 0, 1), pointxyz<double>(120, 10, 0, 1),
                           pointxyz<double>(70, 60, 0, 1));
  renderer->endFrame();
  // Channels are cut off and not rounded: 0.5 * 255 = 127.5 becomes 0x7F and 0.25 * 255 = 63.75
  // becomes 0x3F.
  EXPECT_EQ(pixel(20, 20), 0xFF7F3Fu);
  // Alpha 0.5 is kept as 127 of 255.
  EXPECT_EQ(pixel(80, 20), 0x7F7F7Fu);
  renderer->freeTexture(texture);
}

TEST_F(D3DRendererTest, HalfTilesAreToneMappedOnTheCpuAndAgainWhenTheExposureChanges) {
  // 0.5 at exposure 0 and gamma 1 is table entry 5000: 127; one stop more
  // reaches 10000: 255.
  RendererTexture* texture =
      renderer->allocateTexture(makeImage(4, 4, 3, 2, [](int, int, int) { return 0.5; }));
  ASSERT_NE(texture->toneMapCache, nullptr);
  // The texture is allocated once and only the exposure changes between the frames, so the second
  // value appears only if the tile is tone mapped again from its half floats.
  for (const auto& [exposure, expected] : {std::pair{0.0f, 127u}, std::pair{1.0f, 255u}}) {
    renderer->setExposure(exposure);
    renderer->beginFrame();
    renderer->setPixelMode(true);
    drawTexture(texture, 0, 0);
    renderer->endFrame();
    // The multiplication repeats the byte in all three channels: 127 becomes 0x7F7F7F.
    EXPECT_EQ(pixel(1, 1), expected * 0x010101u) << exposure;
  }
  renderer->freeTexture(texture);
}

TEST_F(D3DRendererTest, AHalfTileWithAlphaIsRefused) {
  const ImageData image = makeImage(4, 4, 4, 2, [](int, int, int) { return 1; });
  expectInternalError([&] { renderer->allocateTexture(image); }, "D3DRenderer::allocateTexture",
                      {"D3DRenderer.cpp"});
}

// Fills every slot, frees two, takes them again and then asks for one too many. Slot 4000 is among
// those freed, so slotCount must stay above 4000 for this test.
TEST_F(D3DRendererTest, SlotsAreUsedInOrderThenReusedAndTheirEndIsAnInternalError) {
  const ImageData image = makeImage(1, 1, 3, 1, [](int, int, int) { return 1; });
  std::vector<RendererTexture*> textures;
  for (int i = 0; i < D3DTexturer::slotCount; ++i) {
    textures.push_back(renderer->allocateTexture(image));
    ASSERT_EQ(textures.back()->id, static_cast<unsigned>(i));
  }
  // The higher slot is freed first, so reuse in the order of freeing would hand out 4000 before 37
  // and fail.
  for (int freed : {4000, 37}) {
    renderer->freeTexture(textures[static_cast<std::size_t>(freed)]);
    // Cleared so that the vector holds no freed pointer; the loop below refills both entries
    // before the last loop frees each texture once.
    textures[static_cast<std::size_t>(freed)] = nullptr;
  }
  // The first free slot below the count, whatever the order of freeing.
  for (unsigned expected : {37u, 4000u}) {
    RendererTexture* texture = renderer->allocateTexture(image);
    EXPECT_EQ(texture->id, expected);
    textures[expected] = texture;
  }
  EXPECT_EQ(renderer->getTexturer()->getUsedCount(), D3DTexturer::slotCount);
  expectInternalError([&] { renderer->allocateTexture(image); }, "D3DTexturer::createTexture",
                      {"D3DTexturer.cpp"});
  for (RendererTexture* texture : textures)
    renderer->freeTexture(texture);
}

// Stands outside the fixture, whose SetUp would load the real library first. Construction has to
// succeed with a bad path and init has to throw, and the renderer is then destroyed without ever
// having had a device.
TEST(D3DRendererLoading, AMissingLibraryIsNamedInTheMessage) {
  D3DRenderer renderer(nullptr, 10, 10, "/nowhere/libkvd3d9.so");
  try {
    renderer.init();
    ADD_FAILURE() << "no exception";
  } catch (const EInternalError& e) {
    // The message gives the file name alone, without the directory of the path that was passed in.
    EXPECT_STREQ(e.what(), "Loading DirectX 9 failed ('libkvd3d9.so' missing).");
  }
}

} // namespace
