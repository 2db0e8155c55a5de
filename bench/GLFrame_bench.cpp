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
// The program ends with the figures Frame / Floor and ExposureChange / Floor. The
// viewer never draws this level for such a view (bench_view_frame draws the level
// it chooses): this is the stress figure.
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

#include "Figures.h"
#include "GlBench.h"
#include "MemoryTileSource.h"
#include "viewer/Image.h"

#include <GL/gl.h>
#include <Imath/half.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int faceSide = 16384;
constexpr int tileSide = 512;
constexpr double diagonalFov = M_PI / 2;
// The viewer's exposure step for one key press.
constexpr float exposureStep = 0.5f;

class BenchHost : public IImageHost {
public:
  explicit BenchHost(IRenderer* renderer) : renderer(renderer) {}
  IRenderer* getRenderer() override { return renderer; }
  // No loader: every tile the view needs is loaded before the first frame.
  ITileLoader* getTileLoader() override { return nullptr; }

private:
  IRenderer* renderer;
};

class FrameScene {
public:
  FrameScene(const bench::FullHdDisplay& x, bool floatTextures) : x(x), window(x) {
    renderer = std::make_unique<GLXOpenGLRenderer>(x.display, window.id(), x.config);
    std::streambuf* out = std::cout.rdbuf(nullptr); // the renderer's and image's log lines
    try {
      // As the viewer's resetView leaves the renderer.
      renderer->init();
      renderer->setGamma(2.0f);
      renderer->setDesaturation(0.3f);
      renderer->setViewport(bench::screenWidth, bench::screenHeight);
      bench::checkToneMappingPath(*renderer, floatTextures);
      host = std::make_unique<BenchHost>(renderer.get());
      auto* source = new MemoryTileSource("CUBE", faceSide, faceSide, tileSide);
      source->fill = [pattern = bench::smoothTile(tileSide)](MemoryBlock<char>& tile,
                                                             const MemoryTileSource::Address&) {
        std::memcpy(tile.data(), pattern.data(), pattern.size() * sizeof(half));
      };
      cube = std::make_unique<Cube>(host.get(), source);
    } catch (...) {
      std::cout.rdbuf(out);
      throw;
    }
    std::cout.rdbuf(out);

    renderer->beginFrame();
    placeCamera();
    const Frustum frustum = renderer->getFrustum();
    for (int face = 0; face < 6; ++face)
      loadVisible(cube->getRoot(face), frustum);
    renderer->endFrame();
    // The first frame makes every texture; the second is the first steady one.
    frame(0.0f, false);
    frame(0.0f, false);
    checkFrame(floatTextures);
  }

  // The image part of the viewer's frame at the finest level.
  void frame(float exposure, bool sharpen) {
    renderer->beginFrame();
    placeCamera();
    renderer->setColor(0, 0, 0, 1);
    renderer->setPixelMode(false);
    renderer->setExposure(exposure);
    renderer->setWhiteBalance(1, 1, 1);
    cube->render(cube->getMaxLevel(), renderer->getFrustum());
    if (sharpen)
      renderer->sharpen(1.8f, 1.0f); // the viewer's amount, at a zoom below 1
    finish();
  }

  void clearAndSwap() {
    renderer->beginFrame();
    finish();
  }

  int tiles() const { return static_cast<int>(loaded.size()); }

private:
  void finish() {
    glFinish();
    renderer->endFrame();
    XSync(x.display, False);
  }

  // Off the face axes, so that the view spans three faces.
  void placeCamera() {
    const double w = bench::screenWidth, h = bench::screenHeight;
    renderer->setPerspective(verticalFov(diagonalFov, w, h), w / h, 0.01, 100);
    renderer->lookAt(0, 0, 0, 0.3, 0.1, 1, 0, 1, 0);
  }

  // Reads the pixels of every tile of the finest level that the frame will draw.
  void loadVisible(TileNode* node, const Frustum& frustum) {
    if (!node || !frustum.intersectsBox(node->boxMinimum, node->boxMaximum))
      return;
    if (node->level == cube->getMaxLevel()) {
      node->loadTile();
      loaded.push_back(node);
      return;
    }
    for (auto& child : node->children)
      loadVisible(child.get(), frustum);
  }

  // Every drawn tile has a texture of its own, mapped on the path asked for, and the
  // window shows the image.
  void checkFrame(bool floatTextures) const {
    for (const TileNode* node : loaded) {
      if (!node->texture)
        throw std::runtime_error("a visible tile of the finest level was not drawn");
      if ((node->texture->toneMapCache != nullptr) == floatTextures)
        throw std::runtime_error("a tile's texture took the other tone-mapping path");
    }
    if (!window.isLit(bench::screenWidth / 2, bench::screenHeight / 2))
      throw std::runtime_error("the window's centre is black after a frame");
  }

  const bench::FullHdDisplay& x;
  bench::ScreenWindow window;
  std::unique_ptr<GLXOpenGLRenderer> renderer;
  std::unique_ptr<BenchHost> host;
  std::unique_ptr<Cube> cube;
  std::vector<TileNode*> loaded;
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
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  try {
    bench::FullHdDisplay x;
    FrameScene scene(x, floatTextures);
    const std::string path = floatTextures ? "gpu" : "cpu";
    registerBenchmarks(scene, path);
    const std::string name = "finest level " + path;
    bench::FigureReporter reporter(
        {{name + " frame / clear and swap", path + "/Frame/sharpen:0", path + "/Floor",
          bench::Measure::time, ""},
         {name + " sharpened / clear and swap", path + "/Frame/sharpen:1", path + "/Floor",
          bench::Measure::time, ""},
         {name + " exposure change / clear and swap", path + "/ExposureChange", path + "/Floor",
          bench::Measure::time, ""}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } catch (const std::exception& error) {
    std::cerr << "bench_gl_frame: " << error.what() << "\n";
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
