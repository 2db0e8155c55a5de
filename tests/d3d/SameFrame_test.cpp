// One frame drawn by both backends: the OpenGL renderer on a driver without float
// textures, where half tiles take the CPU tone mapper, and the Direct3D renderer
// on the software device. Both map the tile with the same shared code, so the
// frames may differ only by filtering and edge rounding.

#include "tests/gl/GlFixture.h"

#include "render/d3d/D3DRenderer.h"

#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

class SameFrameTest : public GlRendererTest {};

// Draws the frame on `r`: a tile seen at an angle, a second one beside it, a
// triangle and a line over them.
void setToneMapping(IRenderer& r) {
  ToneSettings tone = r.getToneSettings();
  tone.gamma = 2.2f;
  tone.exposure = 0.5f;
  tone.whiteBalance = {1.0f, 0.9f, 1.1f};
  r.setToneSettings(tone);
}

void drawScene(IRenderer& r, RendererTexture* tile) {
  r.setPixelMode(false);
  unsigned w = 0, h = 0;
  r.getViewport(w, h);
  r.setPerspective(0.9, static_cast<double>(w) / h, 0.01, 100);
  r.lookAt(0, 0, 0, 0.25, 0.1, -1, 0, 1, 0);
  r.setTexture(tile);
  r.renderQuad(pointxyz<double>(-1, -1, -1, 1), pointxyz<double>(1, -1, -1, 1),
               pointxyz<double>(1, 1, -1, 1), pointxyz<double>(-1, 1, -1, 1), 0, 0, 1, 1);
  r.renderQuad(pointxyz<double>(1, -1, -1, 1), pointxyz<double>(1, -1, 1, 1),
               pointxyz<double>(1, 1, 1, 1), pointxyz<double>(1, 1, -1, 1), 0, 0, 1, 1);
  r.setPixelMode(true);
  r.setColor(1.0f, 0.5f, 0.25f, 0.5f);
  r.renderTriangle(pointxyz<double>(10, 10, 0, 1), pointxyz<double>(60, 12, 0, 1),
                   pointxyz<double>(30, 50, 0, 1));
  r.setPixelMode(false);
}

ImageData sceneTile() {
  return makeHalfImage(64, 64, 3, [](int x, int y, int c) {
    const double fx = x / 63.0, fy = y / 63.0;
    return static_cast<float>(c == 0 ? 1.2 * fx : c == 1 ? fy : 0.5 + 0.4 * std::sin(6 * fx * fy));
  });
}

TEST_F(SameFrameTest, SoftwareDriverFramesOfBothBackendsAgree) {
  if (renderer->supportsFullQuality())
    GTEST_SKIP() << "half tiles are tone mapped on the GPU here; the run without float "
                    "textures compares the CPU paths";
  const ImageData tile = sceneTile();

  setToneMapping(*renderer);
  renderer->beginFrame();
  RendererTexture* glTile = renderer->allocateTexture(tile);
  drawScene(*renderer, glTile);
  const Pixels gl = readBack();
  renderer->freeTexture(glTile);
  renderer->endFrame();

  D3DRenderer d3d(nullptr, windowWidth, windowHeight, KALVORA_D3D9_LIBRARY);
  d3d.init();
  setToneMapping(d3d);
  RendererTexture* d3dTile = d3d.allocateTexture(tile);
  d3d.beginFrame();
  drawScene(d3d, d3dTile);
  d3d.endFrame();
  const ImageData back = d3d.readFrame();
  ASSERT_EQ(back.width(), static_cast<int>(windowWidth));
  ASSERT_EQ(back.height(), static_cast<int>(windowHeight));
  std::size_t lit = 0, far = 0;
  double total = 0;
  for (unsigned y = 0; y < windowHeight; ++y)
    for (unsigned x = 0; x < windowWidth; ++x) {
      const int px = static_cast<int>(x), py = static_cast<int>(y);
      const int mine[3] = {back(px, py, 0, 0), back(px, py, 1, 0), back(px, py, 2, 0)};
      int worst = 0;
      for (int c = 0; c < 3; ++c) {
        const int difference = std::abs(mine[c] - gl.at(x, y, c));
        total += difference;
        worst = std::max(worst, difference);
      }
      lit += gl.at(x, y, 0) + gl.at(x, y, 1) + gl.at(x, y, 2) > 0;
      far += worst > 6;
    }
  d3d.freeTexture(d3dTile);
  const std::size_t pixels = std::size_t{windowWidth} * windowHeight;
  EXPECT_GT(lit, pixels / 2);
  // Pixels on the edges of the quads may be drawn by one backend only.
  EXPECT_LT(far, pixels / 100) << "pixels that differ by more than 6";
  EXPECT_LT(total / (3.0 * pixels), 1.0) << "mean difference per channel";
}

} // namespace
