// Memory over a long session: the viewer (KalvoraViewer with its demand loader and
// the OpenGL renderer, Mesa's llvmpipe in a 1920 x 1080 window on a private Xvfb
// server) pans and zooms a generated cube of 32768-pixel faces in 512-pixel tiles
// (tiles made on request, as cheap to "decode" as uncompressed ones) for several
// minutes, the loader's budget at its default of 256 MiB. Reports resident memory
// over time and three figures:
//   peak resident memory against the memory at the start (program, display, root
//   tiles) plus the budget plus the renderer's copies of those tiles: llvmpipe
//   keeps every texture in system memory, where a graphics card would hold it;
//   the textures made against the tiles the budget holds: evicted tiles' textures
//   are reused, so no more are ever made (the count creeps up to that bound as
//   tiles loaded but never drawn leave the budget to drawn ones);
//   growth after the first minute: the highest resident memory after it less the
//   highest during it, both less the textures made so far (which only approach
//   their bound).
//
//   bench_soak [--minutes=M]     (default 4)

#include "ViewerWindow.h"

#include "Figures.h"
#include "tests/support/MemoryTileSource.h"
#include "viewer/DemandLoader.h"

#include <GL/gl.h>
#include <Imath/half.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int faceSide = 32768;
constexpr int tileSide = 512;
constexpr const char* imageUrl = "soak-cube:";
using bench::mebibyte;
using bench::residentMiB;
std::atomic<long> tilesRead{0}; // written by the loader thread

// Each tile a smooth ramp of its own, so that the textures differ.
void registerSoakCube() {
  IImageTileSource::factories().push_back([](const std::string& url) -> IImageTileSource* {
    if (url != imageUrl)
      return nullptr;
    auto* source = new MemoryTileSource("CUBE", faceSide, faceSide, tileSide);
    source->fill = [](MemoryBlock<char>& tile, const MemoryTileSource::Address& address) {
      ++tilesRead;
      auto* samples = reinterpret_cast<half*>(tile.data());
      const float base = 0.1f + 0.05f * static_cast<float>(std::get<2>(address));
      for (int y = 0; y < tileSide; ++y)
        for (int x = 0; x < tileSide; ++x) {
          half* p = samples + 3 * (y * tileSide + x);
          p[0] = half(base + x / 1024.0f);
          p[1] = half(base + y / 1024.0f);
          p[2] = half(base);
        }
    };
    return source;
  });
}

// Counts the textures the viewer makes.
class CountingRenderer : public GLXOpenGLRenderer {
public:
  using GLXOpenGLRenderer::GLXOpenGLRenderer;
  RendererTexture* allocateTexture(const ImageData& image) override {
    ++created;
    return GLXOpenGLRenderer::allocateTexture(image);
  }
  long created = 0;
};

// A triangle wave between 0 and 1 with the given period.
double triangle(long frame, long period) {
  const double phase = static_cast<double>(frame % period) / static_cast<double>(period);
  return phase < 0.5 ? 2 * phase : 2 - 2 * phase;
}

} // namespace

int main(int argc, char** argv) {
  double minutes = 4;
  for (int i = 1; i < argc; ++i)
    if (std::sscanf(argv[i], "--minutes=%lf", &minutes) != 1) {
      std::cerr << "usage: bench_soak [--minutes=M]\n";
      return 2;
    }
  try {
    registerImageContainers();
    registerSoakCube();
    bench::ViewerWindow<CountingRenderer> window;
    std::unique_ptr<KalvoraViewer>& viewer = window.viewer;
    CountingRenderer* renderer = window.renderer;
    window.open(imageUrl);
    viewer->sharpenEnabled = false; // the view never rests
    const double widest = viewer->getFov(), closest = viewer->getMinFov();
    const double startPhi = viewer->getPhi();
    viewer->render();
    glFinish();
    const double start = residentMiB();
    std::printf("resident memory at the start: %.1f MiB; textures: %ld\n", start,
                renderer->created);
    std::printf("%8s %10s %12s %10s %8s %6s\n", "seconds", "RSS MiB", "tiles MiB", "textures",
                "frames", "level");

    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    const double total = minutes * 60;
    // Resident memory less the renderer's copies of the tiles (llvmpipe keeps a
    // half-float RGB texture as RGBA, 8 bytes a texel): what must not grow once the
    // budget is full.
    const double textureMiB = tileSide * tileSide * 8 / mebibyte;
    auto withoutTextures = [&](double rss) {
      return rss - static_cast<double>(renderer->created) * textureMiB;
    };
    double peak = start, peakFirstMinute = withoutTextures(start), peakLater = 0;
    long texturesAtMinute = -1, texturesAtHalf = -1, frame = 0;
    double nextReport = 0;
    for (;;) {
      const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
      if (seconds >= total)
        break;
      // Round and round at a slowly changing height, zooming in to the finest
      // level and out again.
      viewer->setPhi(startPhi + frame * 0.004);
      viewer->setTheta(0.6 * std::sin(frame / 300.0));
      viewer->setFov(widest * std::pow(closest / widest, triangle(frame, 900)));
      window.frame();
      ++frame;
      const double rss = residentMiB();
      peak = std::max(peak, rss);
      if (texturesAtHalf < 0 && seconds >= total / 2)
        texturesAtHalf = renderer->created;
      if (seconds < 60) {
        peakFirstMinute = std::max(peakFirstMinute, withoutTextures(rss));
      } else {
        if (texturesAtMinute < 0)
          texturesAtMinute = renderer->created;
        peakLater = std::max(peakLater, withoutTextures(rss));
      }
      if (seconds >= nextReport) {
        std::printf("%8.0f %10.1f %12.1f %10ld %8ld %6d\n", seconds, rss,
                    static_cast<double>(viewer->getLoader()->getLoadedBytes()) / mebibyte,
                    renderer->created, frame, viewer->getLoader()->getTargetLevel());
        std::fflush(stdout);
        nextReport += 10;
      }
    }
    const long createdLater = texturesAtMinute < 0 ? 0 : renderer->created - texturesAtMinute;
    const long createdSecondHalf = renderer->created - texturesAtHalf;
    window.host.throwErrors();
    const double budget = static_cast<double>(DemandLoader::defaultByteBudget) / mebibyte;
    const double tileMiB = tileSide * tileSide * 6 / mebibyte;
    // Every tile the budget holds and the six roots may have a texture.
    const long textureBound = static_cast<long>(budget / tileMiB) + 6;
    std::printf("\ntiles read: %ld; textures made: %ld, %ld of them after the first minute, "
                "%ld in the second half\n",
                tilesRead.load(), renderer->created, createdLater, createdSecondHalf);
    std::printf("Figures:\n");
    bench::printFigure(std::cout, "soak: peak RSS / (start + budget + textures)", peak,
                       start + budget + static_cast<double>(textureBound) * textureMiB, "MiB",
                       "<= 1");
    bench::printFigure(std::cout, "soak: textures / (tiles in the budget + 6 roots)",
                       static_cast<double>(renderer->created), static_cast<double>(textureBound),
                       "", "<= 1");
    if (texturesAtMinute >= 0)
      bench::printFigure(std::cout, "soak: growth after minute 1 (less textures)",
                         std::max(0.0, peakLater - peakFirstMinute), 0, "MiB", "<= 8");
    std::cout.flush();
  } catch (const std::exception& error) {
    std::cerr << "bench_soak: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
