// Which renderer the viewer window picks from what the OpenGL probe found, with
// and without KALVORA_RENDERER, and when the reduced-quality notice is due.

#include "app/RendererChoice.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

const RendererBackend gl = RendererBackend::openGL;
const RendererBackend d3d = RendererBackend::direct3D9;

const char* const noGlxReason = "The X server offers no GLX, so OpenGL cannot start.";
const char* const noContextReason = "OpenGL could not start: glXCreateNewContext failed.";
const char* const noFloatReason = "The OpenGL driver lacks the extension 'GL_ARB_texture_float'.";

OpenGLProbe probe(OpenGLSupport support, bool accelerated, const char* reason = "") {
  OpenGLProbe result;
  result.support = support;
  result.accelerated = accelerated;
  result.reason = reason;
  return result;
}

const OpenGLProbe glxMissing = probe(OpenGLSupport::glxMissing, false, noGlxReason);
const OpenGLProbe cannotStart = probe(OpenGLSupport::cannotStart, true, noContextReason);
const OpenGLProbe noShaderPath = probe(OpenGLSupport::noShaderPath, false, noFloatReason);
const OpenGLProbe softwareShaders = probe(OpenGLSupport::shaderPath, false);
const OpenGLProbe hardwareShaders = probe(OpenGLSupport::shaderPath, true);

struct Case {
  const char* name;
  OpenGLProbe openGL;
  bool direct3DLoads;
  const char* requested;
  RendererBackend expected;
  bool complains;
  bool notice;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RendererChoiceTest : public testing::TestWithParam<Case> {};

TEST_P(RendererChoiceTest, PicksTheBackendAndTheNotice) {
  const Case& c = GetParam();
  const RendererChoice choice =
      chooseRenderer(c.openGL, c.direct3DLoads, "libkvd3d9.so: not found", c.requested);
  EXPECT_EQ(choice.backend, c.expected);
  EXPECT_EQ(!choice.complaint.empty(), c.complains) << choice.complaint;
  EXPECT_EQ(!choice.notice.empty(), c.notice) << choice.notice;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RendererChoiceTest,
    testing::Values(
        // The shader path decides, not the hardware: llvmpipe draws saturation
        // and sharpening too, and the software device never does.
        Case{"ShaderPathOnHardware", hardwareShaders, true, nullptr, gl, false, false},
        Case{"ShaderPathInSoftware", softwareShaders, true, nullptr, gl, false, false},
        Case{"ShaderPathWithoutDirect3D", softwareShaders, false, nullptr, gl, false, false},
        // Without the path the software device takes over, with the notice.
        Case{"GlxMissing", glxMissing, true, nullptr, d3d, false, true},
        Case{"OpenGLCannotStart", cannotStart, true, nullptr, d3d, false, true},
        Case{"OpenGLLacksTheShaderPath", noShaderPath, true, nullptr, d3d, false, true},
        // Without the library OpenGL is all there is: on its CPU path, or failing
        // to start with its own error.
        Case{"NoShaderPathNoDirect3D", noShaderPath, false, nullptr, gl, false, true},
        Case{"GlxMissingNoDirect3D", glxMissing, false, nullptr, gl, false, true},
        Case{"EmptyVariableIsUnset", noShaderPath, true, "", d3d, false, true},
        // The variable overrides the probe, in any case of letters. The notice
        // follows what exists, not what was asked for.
        Case{"ForcedOpenGL", noShaderPath, true, "opengl", gl, false, true},
        Case{"ForcedOpenGLUpperCase", cannotStart, true, "OpenGL", gl, false, true},
        Case{"ForcedDirect3DOverShaders", softwareShaders, true, "d3d9", d3d, false, false},
        Case{"ForcedDirect3DOverHardware", hardwareShaders, true, "D3D9", d3d, false, false},
        Case{"ForcedDirect3DMissing", hardwareShaders, false, "d3d9", gl, true, false},
        Case{"ForcedDirect3DMissingNoShaders", noShaderPath, false, "d3d9", gl, true, true},
        Case{"UnknownValueKeepsTheUsualChoice", noShaderPath, true, "vulkan", d3d, true, true},
        Case{"UnknownValueWithShaders", softwareShaders, true, "vulkan", gl, true, false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RendererChoice, ComplaintsSayWhatHappened) {
  const RendererChoice missing =
      chooseRenderer(hardwareShaders, false, "libkvd3d9.so: not found", "d3d9");
  EXPECT_NE(missing.complaint.find("libkvd3d9.so: not found"), std::string::npos);
  EXPECT_NE(missing.complaint.find("OpenGL"), std::string::npos);
  const RendererChoice unknown = chooseRenderer(hardwareShaders, false, "", "vulkan");
  EXPECT_NE(unknown.complaint.find("'vulkan'"), std::string::npos);
}

// The notice names the features the user will miss and the probe's reason, so
// that it can be acted on.
TEST(RendererChoice, NoticeNamesTheMissingFeaturesAndTheReason) {
  for (const OpenGLProbe& openGL : {glxMissing, cannotStart, noShaderPath}) {
    const RendererChoice choice = chooseRenderer(openGL, true, "", nullptr);
    EXPECT_NE(choice.notice.find("saturation"), std::string::npos) << choice.notice;
    EXPECT_NE(choice.notice.find("sharpening"), std::string::npos) << choice.notice;
    EXPECT_NE(choice.notice.find(openGL.reason), std::string::npos) << choice.notice;
  }
}

// The probe's context started but the window's did not: the window draws with
// Direct3D 9 and tells why, keeping what it had to complain about the request.
TEST(RendererChoice, OpenGLFailingInTheWindowFallsBackWithTheNotice) {
  const RendererChoice usual = chooseRenderer(hardwareShaders, true, "", nullptr);
  ASSERT_EQ(usual.backend, gl);
  ASSERT_TRUE(usual.notice.empty());
  const RendererChoice fallen = afterOpenGLFailed(usual, noContextReason);
  EXPECT_EQ(fallen.backend, d3d);
  EXPECT_EQ(fallen.notice, chooseRenderer(cannotStart, true, "", nullptr).notice);
  EXPECT_NE(fallen.notice.find(noContextReason), std::string::npos) << fallen.notice;

  const RendererChoice unknown = chooseRenderer(hardwareShaders, true, "", "vulkan");
  EXPECT_EQ(afterOpenGLFailed(unknown, noContextReason).complaint, unknown.complaint);
}

} // namespace
