// The viewer's own frame (KalvoraViewer::render through the OpenGL renderer, Mesa's
// llvmpipe on a private Xvfb server) of a cube with 16384-pixel faces in 512-pixel
// tiles, at the level the viewer chooses for its start view, the view turning a
// little every frame (a slow pan to and fro over four degrees, every tile of the
// sweep loaded before timing). Against two limits drawn in the same window:
//   Quad   the screen covered once with a tile's texture at one texel per pixel
//          (tile-sized quads), through the same tone mapping: each pixel shaded
//          once, which no frame of an image can beat;
//   Floor  a frame that only clears and swaps.
// Each frame ends with glFinish and an XSync, so it counts until the X server holds
// the picture.
//
//   bench_view_frame [--size=WIDTHxHEIGHT] [--without-float-textures]
// The size defaults to 1920x1080. Without float textures (MESA_EXTENSION_OVERRIDE,
// read when Mesa makes the first context) tiles take the CPU tone mapper.

#include <benchmark/benchmark.h>

#include "Figures.h"
#include "GlBench.h"
#include "QuietHost.h"
#include "SmoothCube.h"
#include "libutil/Executor.h"
#include "tests/support/MemoryTileSource.h"
#include "viewer/DemandLoader.h"
#include "viewer/KalvoraViewer.h"

#include <GL/gl.h>
#include <Imath/half.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int faceSide = 16384;
constexpr unsigned tileSide = 512;
constexpr double sweepDegrees = 4.0;
constexpr double stepDegrees = 0.05;
constexpr const char* imageUrl = "bench-cube:";

class ViewScene {
public:
  ViewScene(const bench::ScreenDisplay& x, bool floatTextures) : x(x), window(x) {
    auto* renderer = new GLXOpenGLRenderer(x.display, window.id(), x.config);
    gl = renderer;
    viewer = std::make_unique<KalvoraViewer>(&host, renderer, nullptr);
    setGuiExecutor(&executor);
    std::streambuf* out = std::cout.rdbuf(nullptr); // the renderer's and image's log lines
    try {
      viewer->resetView();
      viewer->resize(x.width, x.height);
      viewer->openImageAndWait(imageUrl, bench::openingPatienceMs);
    } catch (...) {
      std::cout.rdbuf(out);
      throw;
    }
    std::cout.rdbuf(out);
    bench::checkToneMappingPath(*gl, floatTextures);
    startPhi = viewer->getPhi();
    // The views at both ends of the sweep and in its middle, each until its tiles
    // are in: the sweep is narrow beside the field of view, so what any view of it
    // shows lies in those.
    for (int at = 0; at <= stepsPerSweep(); ++at) {
      turn();
      if (at % (stepsPerSweep() / 2) == 0)
        settle();
    }
    loadsBefore = viewer->getLoader()->getLoadedBytes();
    const std::vector<half> pattern = bench::smoothTile(tileSide);
    ImageData tile(const_cast<half*>(pattern.data()), tileSide, tileSide,
                   PixelFormat("R=16f G=16f B=16f"));
    quadTexture = gl->allocateTexture(tile);
    host.throwErrors();
  }

  ~ViewScene() {
    gl->freeTexture(quadTexture);
    viewer.reset();
    setGuiExecutor(nullptr);
  }

  // The next view of the sweep, drawn as the viewer draws it.
  void frame() {
    turn();
    viewer->render();
    finish();
    executor.runPending();
  }

  // The screen covered once, one texel per pixel, with the tone mapping the frames use.
  void quad() {
    gl->beginFrame();
    gl->setPixelMode(true);
    gl->setExposure(static_cast<float>(viewer->getFStop()));
    gl->setWhiteBalance(1, 1, 1);
    gl->setColor(1, 1, 1, 1);
    gl->setTexture(quadTexture);
    for (unsigned top = 0; top < x.height; top += tileSide)
      for (unsigned left = 0; left < x.width; left += tileSide) {
        const double right = std::min(left + tileSide, x.width);
        const double bottom = std::min(top + tileSide, x.height);
        gl->renderQuad(pointxyz<double>(left, top, 0), pointxyz<double>(right, top, 0),
                       pointxyz<double>(right, bottom, 0), pointxyz<double>(left, bottom, 0), 0, 0,
                       static_cast<float>((right - left) / tileSide),
                       static_cast<float>((bottom - top) / tileSide));
      }
    gl->endFrame();
    finish();
  }

  void clearAndSwap() {
    gl->beginFrame();
    gl->endFrame();
    finish();
  }

  void setSharpening(bool on) { viewer->sharpenEnabled = on; }
  // False when tiles were loaded while frames were timed: the sweep was not all in.
  bool nothingLoaded() const { return viewer->getLoader()->getLoadedBytes() == loadsBefore; }
  int level() const { return viewer->getLoader()->getTargetLevel(); }
  double tilesLoaded() const {
    return static_cast<double>(viewer->getLoader()->getLoadedBytes()) / (tileSide * tileSide * 6);
  }

private:
  static int stepsPerSweep() { return static_cast<int>(std::lround(sweepDegrees / stepDegrees)); }

  // To and fro: phi runs up over the sweep, then back down.
  void turn() {
    const int period = 2 * stepsPerSweep();
    const int at = step++ % period;
    const int offset = at < stepsPerSweep() ? at : period - at;
    viewer->setPhi(startPhi + offset * stepDegrees * M_PI / 180);
  }

  // Draws until the loader has been idle for a few frames.
  void settle() {
    int idleFrames = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (idleFrames < 3) {
      if (std::chrono::steady_clock::now() > end)
        throw std::runtime_error("the tiles of a view did not arrive within a minute");
      viewer->render();
      finish();
      executor.runPendingFor(2);
      idleFrames = viewer->getLoader()->isQueueEmpty() ? idleFrames + 1 : 0;
    }
  }

  void finish() {
    glFinish();
    XSync(x.display, False);
  }

  const bench::ScreenDisplay& x;
  bench::ScreenWindow window;
  bench::QuietHost host;
  CQueueExecutor executor;
  GLXOpenGLRenderer* gl = nullptr; // owned by the viewer
  std::unique_ptr<KalvoraViewer> viewer;
  RendererTexture* quadTexture = nullptr;
  double startPhi = 0;
  std::int64_t loadsBefore = 0;
  int step = 0;
};

void registerBenchmarks(ViewScene& scene, const std::string& prefix) {
  auto timed = [](benchmark::internal::Benchmark* b) {
    b->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
  };
  timed(benchmark::RegisterBenchmark((prefix + "/Floor").c_str(), [&scene](benchmark::State& s) {
    for (auto _ : s)
      scene.clearAndSwap();
  }));
  timed(benchmark::RegisterBenchmark((prefix + "/Quad").c_str(), [&scene](benchmark::State& s) {
    scene.quad(); // maps the tile on the CPU path
    for (auto _ : s)
      scene.quad();
  }));
  // While the view moves under the pointer the viewer does not sharpen; a view that
  // has come to rest does.
  timed(benchmark::RegisterBenchmark((prefix + "/Frame").c_str(),
                                     [&scene](benchmark::State& s) {
                                       scene.setSharpening(s.range(0) != 0);
                                       for (auto _ : s)
                                         scene.frame();
                                       s.counters["level"] = scene.level();
                                       s.counters["tiles"] = scene.tilesLoaded();
                                       if (!scene.nothingLoaded())
                                         s.SkipWithError("tiles were loaded during the timed "
                                                         "frames");
                                     })
            ->ArgName("sharpen")
            ->Arg(0)
            ->Arg(1));
}

} // namespace

int main(int argc, char** argv) {
  const bool floatTextures = bench::takeFloatTexturesOption(argc, argv);
  unsigned width = bench::screenWidth, height = bench::screenHeight;
  int kept = 1;
  for (int i = 1; i < argc; ++i)
    if (std::sscanf(argv[i], "--size=%ux%u", &width, &height) != 2)
      argv[kept++] = argv[i];
  argc = kept;
  argv[argc] = nullptr;
  return bench::runBenchmarks(argc, argv, [&](const auto& run) {
    registerImageContainers();
    bench::registerSmoothCube(imageUrl, faceSide, static_cast<int>(tileSide));
    bench::ScreenDisplay x(width, height);
    ViewScene scene(x, floatTextures);
    const std::string prefix = std::string(floatTextures ? "gpu" : "cpu") + "/" +
                               std::to_string(width) + "x" + std::to_string(height);
    registerBenchmarks(scene, prefix);
    run({
        {"turning view " + prefix + " / quad", prefix + "/Frame/sharpen:0", prefix + "/Quad",
         bench::Measure::time, "<= 2"},
        {"turning view " + prefix + " / clear and swap", prefix + "/Frame/sharpen:0",
         prefix + "/Floor", bench::Measure::time, ""},
        {"sharpened view " + prefix + " / quad", prefix + "/Frame/sharpen:1", prefix + "/Quad",
         bench::Measure::time, ""},
    });
  });
}
