// Which renderer the viewer window picks, with and without KALVORA_RENDERER.

#include "app/RendererChoice.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct Case {
  const char* name;
  bool openGLAccelerated;
  bool direct3DLoads;
  const char* requested;
  RendererBackend expected;
  bool complains;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const RendererBackend gl = RendererBackend::openGL;
const RendererBackend d3d = RendererBackend::direct3D9;

class RendererChoiceTest : public testing::TestWithParam<Case> {};

TEST_P(RendererChoiceTest, PicksTheBackend) {
  const Case& c = GetParam();
  const RendererChoice choice =
      chooseRenderer(c.openGLAccelerated, c.direct3DLoads, "libkvd3d9.so: not found", c.requested);
  EXPECT_EQ(choice.backend, c.expected);
  EXPECT_EQ(!choice.complaint.empty(), c.complains) << choice.complaint;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RendererChoiceTest,
    testing::Values(
        // Direct3D only where OpenGL has no hardware and the library is there.
        Case{"AcceleratedOpenGL", true, true, nullptr, gl, false},
        Case{"SoftwareOpenGLWithDirect3D", false, true, nullptr, d3d, false},
        Case{"NeitherFallsBackToSoftwareOpenGL", false, false, nullptr, gl, false},
        Case{"EmptyVariableIsUnset", false, true, "", d3d, false},
        // The variable overrides the test, in any case of letters.
        Case{"ForcedOpenGL", false, true, "opengl", gl, false},
        Case{"ForcedOpenGLUpperCase", false, true, "OpenGL", gl, false},
        Case{"ForcedDirect3D", true, true, "d3d9", d3d, false},
        Case{"ForcedDirect3DMissing", true, false, "d3d9", gl, true},
        Case{"UnknownValueKeepsTheUsualChoice", false, true, "vulkan", d3d, true},
        Case{"UnknownValueWithAcceleratedOpenGL", true, true, "vulkan", gl, true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RendererChoice, ComplaintsSayWhatHappened) {
  const RendererChoice missing = chooseRenderer(true, false, "libkvd3d9.so: not found", "d3d9");
  EXPECT_NE(missing.complaint.find("libkvd3d9.so: not found"), std::string::npos);
  EXPECT_NE(missing.complaint.find("OpenGL"), std::string::npos);
  const RendererChoice unknown = chooseRenderer(true, false, "", "vulkan");
  EXPECT_NE(unknown.complaint.find("'vulkan'"), std::string::npos);
}

} // namespace
