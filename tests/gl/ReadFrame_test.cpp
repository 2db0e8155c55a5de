// readFrame on the OpenGL renderer: the frame endFrame showed, pixel for pixel,
// top row first, on a window and on a pbuffer.

#include "GlFixture.h"

#include "render/gl/OpenGLRenderer.h"
#include "tests/support/FrameContents.h"

#include <GL/glx.h>

#include <memory>

namespace {

// Distinct bytes per pixel and channel, so that a row read upside down, a shift
// or a channel swap changes the frame.
ImageData patternImage(int width, int height) {
  return makeByteImage(width, height, 3,
                       [](int x, int y, int c) { return 1 + (x * 7 + y * 31 + c * 85) % 250; });
}

void drawFrame(OpenGLRenderer& renderer, RendererTexture* texture, int left, int top, int width,
               int height) {
  renderer.beginFrame();
  renderer.setPixelMode(true);
  renderer.setTexture(texture);
  renderer.renderQuad(pointxyz<double>(left, top, 0), pointxyz<double>(left + width, top, 0),
                      pointxyz<double>(left + width, top + height, 0),
                      pointxyz<double>(left, top + height, 0), 0, 0, 1, 1);
  renderer.setPixelMode(false);
  renderer.endFrame();
}

} // namespace

TEST_F(GlRendererTest, ReadFrameGivesTheEndedFrameTopRowFirst) {
  // Sides that are not powers of two: a row stride or flip that is off shows.
  reopen(100, 61);
  const ImageData image = patternImage(40, 23);
  RendererTexture* texture = renderer->allocateTexture(image);
  drawFrame(*renderer, texture, 9, 5, 40, 23);
  expectImageOnBlack(renderer->readFrame(), 100, 61, image, 9, 5);
  // Reading again between frames gives the same frame.
  expectImageOnBlack(renderer->readFrame(), 100, 61, image, 9, 5);

  // The next frame replaces it.
  drawFrame(*renderer, texture, 50, 30, 40, 23);
  expectImageOnBlack(renderer->readFrame(), 100, 61, image, 50, 30);
  renderer->freeTexture(texture);
  EXPECT_FALSE(renderer->isInFrame());
}

TEST_F(GlRendererTest, ReadFrameInsideAFrameGivesWhatItDrewSoFar) {
  const ImageData image = patternImage(16, 8);
  RendererTexture* texture = renderer->allocateTexture(image);
  drawFrame(*renderer, texture, 0, 0, 16, 8);
  renderer->beginFrame();
  renderer->setPixelMode(true);
  drawTexture(texture, 30, 20, 16, 8);
  expectImageOnBlack(renderer->readFrame(), static_cast<int>(windowWidth),
                     static_cast<int>(windowHeight), image, 30, 20);
  renderer->setPixelMode(false);
  renderer->endFrame();
  renderer->freeTexture(texture);
}

// Off screen: a pbuffer of its own, drawn by the same renderer class as a window.
TEST_F(GlRendererTest, ReadFrameWorksOnAPbufferWithoutAWindow) {
  const GLXFBConfig pbufferConfig = selectPbufferConfig(display, screen);
  if (pbufferConfig == nullptr)
    GTEST_SKIP() << "the display offers no single-buffered pbuffer config";
  const int size[] = {GLX_PBUFFER_WIDTH, 70, GLX_PBUFFER_HEIGHT, 33, None};
  const GLXPbuffer pbuffer = glXCreatePbuffer(display, pbufferConfig, size);
  ASSERT_NE(pbuffer, 0u);
  struct PbufferGuard {
    Display* display;
    GLXPbuffer pbuffer;
    ~PbufferGuard() { glXDestroyPbuffer(display, pbuffer); }
  } guard{display, pbuffer};
  {
    GLXOpenGLRenderer offScreen(display, pbuffer, pbufferConfig);
    offScreen.init();
    offScreen.setViewport(70, 33);
    const ImageData image = patternImage(21, 13);
    RendererTexture* texture = offScreen.allocateTexture(image);
    drawFrame(offScreen, texture, 44, 17, 21, 13);
    expectImageOnBlack(offScreen.readFrame(), 70, 33, image, 44, 17);
    offScreen.freeTexture(texture);
  }
}
