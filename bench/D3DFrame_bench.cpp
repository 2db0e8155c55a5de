// Frame time of the Direct3D renderer on the software device of libkvd3d9.so at
// 1920 x 1080, presenting into an X window of a private Xvfb server (MIT-SHM),
// against the OpenGL renderer on Mesa's llvmpipe with half tiles on the CPU tone
// mapper, the path the two backends share. The view is that of bench_gl_frame
// (CubeScene.h) at the level the viewer chooses for it, every visible tile loaded.
// Figures, each frame counted until the X server holds the picture:
//   d3d/Floor/threads:N   a frame that only clears and presents;
//   d3d/Frame/threads:N   the image as the viewer draws it at rest;
//   gl-cpu/Frame          the same frame through OpenGL's CPU path;
// with N = 1 and 2 rasteriser threads. The program ends with the ratios
// d3d/Frame / gl-cpu/Frame (goal: at most 1.5), one thread / two threads, and
// Frame / Floor.

#include <benchmark/benchmark.h>

#include "CubeScene.h"
#include "Figures.h"
#include "GlBench.h"
#include "QuietOutput.h"
#include "render/d3d/D3DRenderer.h"

#include <GL/gl.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Set up as the viewer sets up its renderer: initialised (its log line kept
// quiet), with the viewer's gamma and desaturation, over the whole screen.
void setUpLikeTheViewer(IRenderer& renderer) {
  {
    bench::QuietOutput quiet;
    renderer.init();
  }
  ToneSettings tone = renderer.getToneSettings();
  tone.gamma = 2.0f;
  tone.desaturation = 0.3f;
  renderer.setToneSettings(tone);
  renderer.setViewport(bench::screenWidth, bench::screenHeight);
}

class D3DScene {
public:
  D3DScene(const bench::FullHdDisplay& x, unsigned threads) : window(x) {
    // The device reads its thread count when it is made.
    ::setenv("KVD3D9_THREADS", std::to_string(threads).c_str(), 1);
    const KVD3D9_WINDOW handle{x.display, window.id()};
    renderer = std::make_unique<D3DRenderer>(&handle, bench::screenWidth, bench::screenHeight,
                                             KALVORA_D3D9_LIBRARY);
    setUpLikeTheViewer(*renderer);
    ::unsetenv("KVD3D9_THREADS");
    cube = std::make_unique<bench::CubeScene>(*renderer, bench::CubeScene::Level::viewers);
    frame();
    frame();
    cube->checkTextures(true);
    if (!window.isLit(bench::screenWidth / 2, bench::screenHeight / 2))
      throw std::runtime_error("the window's centre is black after a Direct3D frame");
  }

  // Present waits for the server: the frame is shown when it returns.
  void frame() {
    renderer->beginFrame();
    cube->draw(0.0f);
    renderer->endFrame();
  }
  void clearAndPresent() {
    renderer->beginFrame();
    renderer->endFrame();
  }
  int tiles() const { return cube->tiles(); }

private:
  bench::ScreenWindow window;
  std::unique_ptr<D3DRenderer> renderer;
  std::unique_ptr<bench::CubeScene> cube;
};

class OpenGLScene {
public:
  explicit OpenGLScene(const bench::FullHdDisplay& x) : x(x), window(x) {
    renderer = std::make_unique<GLXOpenGLRenderer>(x.display, window.id(), x.config);
    setUpLikeTheViewer(*renderer);
    bench::checkToneMappingPath(*renderer, false);
    cube = std::make_unique<bench::CubeScene>(*renderer, bench::CubeScene::Level::viewers);
    frame();
    frame();
    cube->checkTextures(true);
  }

  void frame() {
    renderer->beginFrame();
    cube->draw(0.0f);
    glFinish();
    renderer->endFrame();
    XSync(x.display, False);
  }

private:
  const bench::FullHdDisplay& x;
  bench::ScreenWindow window;
  std::unique_ptr<GLXOpenGLRenderer> renderer;
  std::unique_ptr<bench::CubeScene> cube;
};

void registerFrame(const char* name, std::function<void()> frame, int tiles) {
  benchmark::RegisterBenchmark(name,
                               [frame, tiles](benchmark::State& state) {
                                 frame();
                                 for (auto _ : state)
                                   frame();
                                 state.counters["tiles"] = tiles;
                               })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
}

} // namespace

int main(int argc, char** argv) {
  // Read by Mesa when it makes the first context: half tiles take the CPU path.
  ::setenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_float", 1);
  return bench::runBenchmarks(argc, argv, [](const auto& run) {
    bench::FullHdDisplay x;
    OpenGLScene openGL(x);
    D3DScene one(x, 1), two(x, 2);
    registerFrame(
        "gl-cpu/Frame", [&] { openGL.frame(); }, one.tiles());
    registerFrame(
        "d3d/Floor/threads:1", [&] { one.clearAndPresent(); }, 0);
    registerFrame(
        "d3d/Floor/threads:2", [&] { two.clearAndPresent(); }, 0);
    registerFrame(
        "d3d/Frame/threads:1", [&] { one.frame(); }, one.tiles());
    registerFrame(
        "d3d/Frame/threads:2", [&] { two.frame(); }, two.tiles());
    run({{"d3d frame, 2 threads / OpenGL CPU path", "d3d/Frame/threads:2", "gl-cpu/Frame",
          bench::Measure::time, "<= 1.5"},
         {"d3d frame, 1 thread / 2 threads", "d3d/Frame/threads:1", "d3d/Frame/threads:2",
          bench::Measure::time, ""},
         {"d3d frame / clear and present, 2 threads", "d3d/Frame/threads:2", "d3d/Floor/threads:2",
          bench::Measure::time, ""},
         {"d3d clear and present, 2 threads", "d3d/Floor/threads:2", "", bench::Measure::time,
          ""}});
  });
}
