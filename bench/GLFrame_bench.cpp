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

// One tile of smooth light over about five stops; every tile gets the same pixels,
// which makes no difference to drawing.
std::vector<half> tilePattern() {
  std::vector<half> pixels(static_cast<std::size_t>(tileSide) * tileSide * 3);
  for (int y = 0; y < tileSide; ++y)
    for (int x = 0; x < tileSide; ++x) {
      const double u = x / (tileSide - 1.0), v = y / (tileSide - 1.0);
      half* p = &pixels[(static_cast<std::size_t>(y) * tileSide + x) * 3];
      p[0] = half(static_cast<float>(0.05 + 1.6 * u * u));
      p[1] = half(static_cast<float>(0.08 + 0.9 * v));
      p[2] = half(static_cast<float>(0.3 + 0.25 * std::sin(3.0 * (u + v))));
    }
  return pixels;
}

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
      checkPath(floatTextures);
      host = std::make_unique<BenchHost>(renderer.get());
      auto* source = new MemoryTileSource("CUBE", faceSide, faceSide, tileSide);
      source->fill = [pattern = tilePattern()](MemoryBlock<char>& tile,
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

  void checkPath(bool floatTextures) const {
    if (floatTextures && !renderer->supportsFullQuality())
      throw std::runtime_error("the driver offers no float textures or shaders, so half tiles "
                               "would not be tone mapped on the GPU");
    if (!floatTextures && (renderer->hasFloatTextures() || !renderer->areShadersReady()))
      throw std::runtime_error("the driver still offers float textures (or no shaders); "
                               "MESA_EXTENSION_OVERRIDE did not take effect");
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
  bool floatTextures = true;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--without-float-textures") == 0)
      floatTextures = false;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  // Read by Mesa when it makes the first context.
  if (!floatTextures)
    ::setenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_float", 1);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  try {
    bench::FullHdDisplay x;
    FrameScene scene(x, floatTextures);
    const std::string path = floatTextures ? "gpu" : "cpu";
    registerBenchmarks(scene, path);
    bench::RatioReporter reporter({{path + "/Frame/sharpen:0", path + "/Floor"},
                                   {path + "/Frame/sharpen:1", path + "/Floor"},
                                   {path + "/ExposureChange", path + "/Floor"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } catch (const std::exception& error) {
    std::cerr << "bench_gl_frame: " << error.what() << "\n";
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
