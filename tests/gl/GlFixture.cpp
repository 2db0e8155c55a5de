/*
 * Gives the OpenGL tests one X server and display connection per suite, and a new window and
 * renderer per test. SetUp starts the server if needed and then calls reopen, which a test can
 * call again for another window size. That size is remembered so that readBack can cut the frame
 * down to the window.
 */
#include "GlFixture.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

// Looks only at the environment, not at the driver; the entry may stand anywhere in the override
// list, and an unset variable counts as not hidden.
bool floatTexturesHidden() {
  const char* value = std::getenv("MESA_EXTENSION_OVERRIDE");
  return value != nullptr && std::string(value).find("-GL_ARB_texture_float") != std::string::npos;
}

// The right and bottom bounds are exclusive, so an empty rectangle yields false. One non-zero
// channel is enough to count as lit.
bool Pixels::anyLit(unsigned x0, unsigned y0, unsigned x1, unsigned y1) const {
  for (unsigned y = y0; y < y1; ++y)
    for (unsigned x = x0; x < x1; ++x)
      if (at(x, y, 0) != 0 || at(x, y, 1) != 0 || at(x, y, 2) != 0)
        return true;
  return false;
}

Display* GlRendererTest::display = nullptr;
int GlRendererTest::screen = 0;
GLXFBConfig GlRendererTest::config = nullptr;
std::unique_ptr<testsupport::Xvfb> GlRendererTest::xvfb;

// Started by the first test rather than in SetUpTestSuite: a failure there would
// only mark the tests skipped.
void GlRendererTest::startDisplay() {
  if (display != nullptr)
    return;
  xvfb = std::make_unique<testsupport::Xvfb>();
  display = XOpenDisplay(xvfb->displayName().c_str());
  ASSERT_NE(display, nullptr) << "can not open " << xvfb->displayName();
  screen = DefaultScreen(display);
  int color = -1, depth = -1, doubleBuffer = 1, accelerated = 1;
  config = selectPixelFormat(display, screen, &color, &depth, &doubleBuffer, &accelerated);
  ASSERT_NE(config, nullptr);
}

void GlRendererTest::TearDownTestSuite() {
  if (display != nullptr)
    XCloseDisplay(display);
  // Cleared so that a later startDisplay opens a new connection rather than keeping the closed
  // one.
  display = nullptr;
  xvfb.reset();
}

void GlRendererTest::SetUp() {
  // A fatal assertion only leaves the function it is in; without this wrapper, reopen would run
  // with a null display.
  ASSERT_NO_FATAL_FAILURE(startDisplay());
  reopen(windowWidth, windowHeight);
}

void GlRendererTest::reopen(unsigned width, unsigned height) {
  // The renderer goes before the window its context is bound to, here and in TearDown.
  renderer.reset();
  window.reset();
  window = std::make_unique<TestWindow>(display, config, width, height);
  openWidth = width;
  openHeight = height;
  renderer = std::make_unique<GLXOpenGLRenderer>(display, window->id(), config);
  renderer->init();
  renderer->setViewport(width, height);
  renderer->setGamma(1.0f);
  renderer->setDesaturation(0.0f);
  renderer->setExposure(0.0f);
  renderer->setWhiteBalance(1.0f, 1.0f, 1.0f);
}

void GlRendererTest::TearDown() {
  renderer.reset();
  window.reset();
}

Pixels GlRendererTest::readBack() const {
  const ImageData frame = renderer->readFrame();
  // The window's part of the frame: a viewport wider than the window reaches past
  // its right edge, one taller past its top.
  Pixels pixels;
  pixels.width = std::min(openWidth, static_cast<unsigned>(frame.width()));
  pixels.height = std::min(openHeight, static_cast<unsigned>(frame.height()));
  // Skips the rows above the window. With a window 100 high and a frame 150 high, top is 50 and
  // rows 50 to 149 are kept.
  const int top = frame.height() - static_cast<int>(pixels.height);
  pixels.rgb.reserve(static_cast<std::size_t>(pixels.width) * pixels.height * 3);
  for (int y = top; y < frame.height(); ++y)
    for (int x = 0; x < static_cast<int>(pixels.width); ++x)
      for (int c = 0; c < 3; ++c)
        pixels.rgb.push_back(frame(x, y, c, 0));
  return pixels;
}

// Maps the whole texture onto the rectangle: x = 10 and width = 20 span 10 to 30. It opens no
// frame itself.
void GlRendererTest::drawTexture(RendererTexture* texture, int x, int y, int width, int height) {
  renderer->setTexture(texture);
  renderer->renderQuad(pointxyz<double>(x, y, 0), pointxyz<double>(x + width, y, 0),
                       pointxyz<double>(x + width, y + height, 0),
                       pointxyz<double>(x, y + height, 0), 0, 0, 1, 1);
}
