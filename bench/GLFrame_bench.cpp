// Frame time of the real OpenGL renderer at 1920 x 1080 in a GLX window on a private
// Xvfb server (Mesa's llvmpipe): a 90-degree view of a cube with 16384-pixel faces
// (512-pixel tiles) drawn at its finest level, every visible tile loaded with
// half-float pixels and uploaded as a texture of its own. Each frame ends with
// glFinish, the swap and an XSync, so it counts until the X server holds the
// picture. Three figures, all in the same window:
//   Floor           a frame that only clears and swaps;
//   Frame           the image as the viewer draws it at rest, without and with the
//                   sharpening pass;
//   ExposureChange  a frame right after every f-stop change (each frame changes it).
// The program ends with the ratios Frame / Floor and ExposureChange / Floor.
//
// Two runs cover the two tone-mapping paths; Mesa decides which extensions a
// context offers once per process, so the path is chosen on the command line:
//   bench_gl_frame                            half-float textures, tone mapped by
//                                             the fragment program ("gpu/...");
//   bench_gl_frame --without-float-textures   the driver without float textures
//                                             (MESA_EXTENSION_OVERRIDE), so tiles
//                                             take the CPU tone mapper ("cpu/...")
//                                             and an exposure change re-maps every
//                                             visible tile.
// The program refuses to run when the driver does not take the chosen path.

#include <benchmark/benchmark.h>

#include "CubeScene.h"
#include "Figures.h"
#include "GlBench.h"

#include <GL/gl.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// The viewer's exposure step for one key press.
constexpr float exposureStep = 0.5f;

class FrameScene {
public:
  FrameScene(const bench::FullHdDisplay& x, bool floatTextures) : x(x), window(x) {
    renderer = std::make_unique<GLXOpenGLRenderer>(x.display, window.id(), x.config);
    std::streambuf* out = std::cout.rdbuf(nullptr); // the renderer's log lines
    try {
      // As the viewer's resetView leaves the renderer.
      renderer->init();
      renderer->setGamma(2.0f);
      renderer->setDesaturation(0.3f);
      renderer->setViewport(bench::screenWidth, bench::screenHeight);
      bench::checkToneMappingPath(*renderer, floatTextures);
    } catch (...) {
      std::cout.rdbuf(out);
      throw;
    }
    std::cout.rdbuf(out);
    cube = std::make_unique<bench::CubeScene>(*renderer);
    // The first frame makes every texture; the second is the first steady one.
    frame(0.0f, false);
    frame(0.0f, false);
    cube->checkTextures(!floatTextures);
    if (!window.isLit(bench::screenWidth / 2, bench::screenHeight / 2))
      throw std::runtime_error("the window's centre is black after a frame");
  }

  // The image part of the viewer's frame at the finest level.
  void frame(float exposure, bool sharpen) {
    renderer->beginFrame();
    cube->draw(exposure);
    if (sharpen)
      renderer->sharpen(1.8f, 1.0f); // the viewer's amount, at a zoom below 1
    finish();
  }

  void clearAndSwap() {
    renderer->beginFrame();
    finish();
  }

  int tiles() const { return cube->tiles(); }

private:
  void finish() {
    glFinish();
    renderer->endFrame();
    XSync(x.display, False);
  }

  const bench::FullHdDisplay& x;
  bench::ScreenWindow window;
  std::unique_ptr<GLXOpenGLRenderer> renderer;
  std::unique_ptr<bench::CubeScene> cube;
};

void registerBenchmarks(FrameScene& scene, const std::string& path) {
  benchmark::RegisterBenchmark((path + "/Floor").c_str(),
                               [&scene](benchmark::State& state) {
                                 for (auto _ : state)
                                   scene.clearAndSwap();
                               })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);

  benchmark::RegisterBenchmark((path + "/Frame").c_str(),
                               [&scene](benchmark::State& state) {
                                 const bool sharpen = state.range(0) != 0;
                                 // Settles the tone mapping a run before may have left.
                                 scene.frame(0.0f, sharpen);
                                 for (auto _ : state)
                                   scene.frame(0.0f, sharpen);
                                 state.counters["tiles"] = scene.tiles();
                               })
      ->ArgName("sharpen")
      ->Arg(0)
      ->Arg(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);

  benchmark::RegisterBenchmark((path + "/ExposureChange").c_str(),
                               [&scene](benchmark::State& state) {
                                 float exposure = 0.0f;
                                 scene.frame(exposure, false);
                                 for (auto _ : state) {
                                   exposure = exposure == 0.0f ? exposureStep : 0.0f;
                                   scene.frame(exposure, false);
                                 }
                                 state.counters["tiles"] = scene.tiles();
                               })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
}

} // namespace

int main(int argc, char** argv) {
  const bool floatTextures = bench::takeFloatTexturesOption(argc, argv);
  return bench::runBenchmarks(argc, argv, [floatTextures](const auto& run) {
    bench::FullHdDisplay x;
    FrameScene scene(x, floatTextures);
    const std::string path = floatTextures ? "gpu" : "cpu";
    registerBenchmarks(scene, path);
    const std::string name = "finest level " + path;
    run({{name + " frame / clear and swap", path + "/Frame/sharpen:0", path + "/Floor",
          bench::Measure::time, ""},
         {name + " sharpened / clear and swap", path + "/Frame/sharpen:1", path + "/Floor",
          bench::Measure::time, ""},
         {name + " exposure change / clear and swap", path + "/ExposureChange", path + "/Floor",
          bench::Measure::time, ""}});
  });
}
