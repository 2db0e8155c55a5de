/*
 * Checks which framebuffer config is chosen, what the OpenGL probe reports and when the renderer's
 * context is current. Most tests use the display, window and renderer that the fixture rebuilds or
 * shares, and compare returned values with what GLX itself says about the config. The case of a
 * server without GLX starts its own X server instead. Tests on failures destroy a window first and
 * then examine the exception's text.
 */
#include "GlFixture.h"

#include "libutil/Exceptions.h"

#include <GL/gl.h>

#include <memory>
#include <string>

namespace {

// A failed query marks the test as failed but lets it run on; value starts at 0 so that the caller
// never compares an uninitialised number.
int attribute(Display* display, GLXFBConfig config, int name) {
  int value = 0;
  EXPECT_EQ(glXGetFBConfigAttrib(display, config, name, &value), Success);
  return value;
}

TEST_F(GlRendererTest, SelectPixelFormatPicksADoubleBufferedRgbaWindowConfigWithDepth) {
  // These serve as both request and result: -1 leaves a size open, and the call overwrites them
  // with what it chose.
  int colorBits = -1, depthBits = -1, doubleBuffer = 1, accelerated = 1;
  const GLXFBConfig chosen =
      selectPixelFormat(display, screen, &colorBits, &depthBits, &doubleBuffer, &accelerated);
  ASSERT_NE(chosen, nullptr);
  EXPECT_TRUE(attribute(display, chosen, GLX_RENDER_TYPE) & GLX_RGBA_BIT);
  EXPECT_TRUE(attribute(display, chosen, GLX_DRAWABLE_TYPE) & GLX_WINDOW_BIT);
  EXPECT_EQ(attribute(display, chosen, GLX_DOUBLEBUFFER), True);
  EXPECT_GT(attribute(display, chosen, GLX_DEPTH_SIZE), 0);
  EXPECT_GE(attribute(display, chosen, GLX_BUFFER_SIZE), 16);
  // The arguments come back with what was chosen.
  EXPECT_EQ(colorBits, attribute(display, chosen, GLX_BUFFER_SIZE));
  EXPECT_EQ(depthBits, attribute(display, chosen, GLX_DEPTH_SIZE));
  EXPECT_EQ(doubleBuffer, 1);
  EXPECT_EQ(accelerated, 0) << "Mesa's llvmpipe is a software renderer";
}

TEST_F(GlRendererTest, SelectPixelFormatHonoursTheRequests) {
  const struct {
    const char* name;
    int colorBits, depthBits, doubleBuffer;
  } cases[] = {
      {"single buffered", -1, -1, 0},
      {"double buffered, depth 24", -1, 24, 1},
      {"32 colour bits, depth 16", 32, 16, -1},
      {"no depth wanted but 16 preferred by the bonus", -1, 16, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Work on copies, because the call writes its choice back and the checks below still need the
    // original request from the table.
    int colorBits = tc.colorBits, depthBits = tc.depthBits, doubleBuffer = tc.doubleBuffer;
    const GLXFBConfig chosen =
        selectPixelFormat(display, screen, &colorBits, &depthBits, &doubleBuffer, nullptr);
    ASSERT_NE(chosen, nullptr);
    // A request of -1 has no expected value, so it is not checked. The row {32, 16, -1}, for
    // example, checks both sizes but accepts either kind of buffering.
    if (tc.colorBits != -1) {
      EXPECT_EQ(attribute(display, chosen, GLX_BUFFER_SIZE), tc.colorBits);
    }
    if (tc.depthBits != -1) {
      EXPECT_EQ(attribute(display, chosen, GLX_DEPTH_SIZE), tc.depthBits);
    }
    if (tc.doubleBuffer != -1) {
      EXPECT_EQ(attribute(display, chosen, GLX_DOUBLEBUFFER), tc.doubleBuffer);
    }
    // Holds for open requests too: whatever was chosen, the returned flag must agree with the
    // config.
    EXPECT_EQ(doubleBuffer, attribute(display, chosen, GLX_DOUBLEBUFFER));
  }
}

TEST_F(GlRendererTest, SelectPixelFormatTakesAbsentArgumentsAsDefaults) {
  // Absent depth counts as 16, and the exact match outscores deeper buffers.
  const GLXFBConfig chosen = selectPixelFormat(display, screen, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(attribute(display, chosen, GLX_DEPTH_SIZE), 16);
  EXPECT_TRUE(attribute(display, chosen, GLX_DRAWABLE_TYPE) & GLX_WINDOW_BIT);
}

TEST_F(GlRendererTest, LlvmpipeIsNotAccelerated) {
  EXPECT_FALSE(isOpenGLAccelerated(display, screen));
}

// llvmpipe runs the full-quality path in software. The probe works on a context
// of its own and gives back the one that was current, mid-frame included.
TEST_F(GlRendererTest, ProbeFindsTheShaderPathInSoftwareAndKeepsTheCurrentContext) {
  // Beginning a frame makes the renderer's context current, which gives the probe something to
  // restore.
  renderer->beginFrame();
  const GLXContext current = glXGetCurrentContext();
  const OpenGLProbe probe = probeOpenGL(display, screen);
  // Both checks must come before endFrame, which releases the context. The drawable is compared as
  // well, since a context can be current on another window.
  EXPECT_EQ(glXGetCurrentContext(), current);
  EXPECT_EQ(glXGetCurrentDrawable(), window->id());
  renderer->endFrame();
  EXPECT_EQ(probe.support, OpenGLSupport::shaderPath) << probe.reason;
  EXPECT_FALSE(probe.accelerated);
  EXPECT_EQ(probe.reason, "");
}

TEST_F(GlRendererTest, SoftwareDriverProbeFindsNoShaderPath) {
  // The override has to be in the environment of the test process, so an ordinary run skips this
  // test.
  if (!floatTexturesHidden())
    GTEST_SKIP() << "runs with MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_float";
  const OpenGLProbe probe = probeOpenGL(display, screen);
  EXPECT_EQ(probe.support, OpenGLSupport::noShaderPath);
  EXPECT_NE(probe.reason.find("'GL_ARB_texture_float'"), std::string::npos) << probe.reason;
}

TEST(OpenGLProbeTest, AnXServerWithoutGlxHasNoOpenGL) {
  testsupport::Xvfb server("640x480x24", {"-extension", "GLX"});
  // Declared after the server, so the connection is closed before the server stops, even when an
  // assertion leaves the test early.
  const std::unique_ptr<Display, int (*)(Display*)> noGlx(
      XOpenDisplay(server.displayName().c_str()), XCloseDisplay);
  ASSERT_NE(noGlx, nullptr) << "can not open " << server.displayName();
  const OpenGLProbe probe = probeOpenGL(noGlx.get(), DefaultScreen(noGlx.get()));
  EXPECT_EQ(probe.support, OpenGLSupport::glxMissing);
  EXPECT_NE(probe.reason.find("GLX"), std::string::npos) << probe.reason;
}

TEST_F(GlRendererTest, TheContextBelongsToTheWindowAndIsCurrentOnlyInFrames) {
  // SetUp has already constructed and initialised the renderer, so this also shows that setting it
  // up leaves no context current.
  EXPECT_EQ(glXGetCurrentContext(), nullptr);
  renderer->beginFrame();
  EXPECT_NE(glXGetCurrentContext(), nullptr);
  EXPECT_EQ(glXGetCurrentDrawable(), window->id());
  EXPECT_TRUE(renderer->isInFrame());
  renderer->endFrame();
  EXPECT_EQ(glXGetCurrentContext(), nullptr);
  EXPECT_FALSE(renderer->isInFrame());
}

TEST_F(GlRendererTest, AContextSwitchOnAVanishedWindowFailsWithTheSystemsText) {
  // One complete frame first proves that the context works with this window, so the later failure
  // comes from the window's loss.
  renderer->beginFrame();
  renderer->endFrame();
  window->destroy();
  const std::string prefix = "Internal error: glXMakeCurrent failed: ";
  try {
    renderer->beginFrame();
    ADD_FAILURE() << "no exception";
  } catch (const EInternalError& e) {
    // The X server's own text of the error follows, then the full stop.
    const std::string message = e.what();
    EXPECT_EQ(message.substr(0, prefix.size()), prefix);
    EXPECT_NE(message.find("BadDrawable"), std::string::npos) << message;
    EXPECT_EQ(message.back(), '.');
  }
  // A beginFrame that throws must not count as an open frame, so no endFrame is owed.
  EXPECT_FALSE(renderer->isInFrame());
}

TEST_F(GlRendererTest, ContextCreationFailuresThrowTheirMessages) {
  try {
    // A null config makes context creation itself fail, before any window is involved.
    GLXOpenGLRenderer broken(display, window->id(), nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const Eyae& e) {
    EXPECT_STREQ(e.what(), "Internal Error: glXCreateNewContext failed.");
  }
  window->destroy();
  TestWindow gone(display, config, 16, 16);
  // The id is copied while the window still exists. With a valid config and a dead window, the
  // context can be created and the failure comes one step later, when it is made current.
  const ::Window id = gone.id();
  gone.destroy();
  try {
    GLXOpenGLRenderer broken(display, id, config);
    ADD_FAILURE() << "no exception";
  } catch (const Eyae& e) {
    EXPECT_STREQ(e.what(), "Internal Error: glXMakeCurrent failed.");
  }
}

} // namespace
