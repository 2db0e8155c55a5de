// Memory of an image whose source claims far more pixels than anyone will look at:
// a cube with faces of 16777216 pixels, the largest a container may claim (512-pixel
// tiles, level 15; its whole tile tree would hold 8.6 billion nodes), as a web
// folder that answers every path or a database row with a wrong width would make
// it. The viewer (KalvoraViewer with its demand loader and the OpenGL renderer,
// Mesa's llvmpipe in a 1920 x 1080 window on a private Xvfb server) draws a frame
// without an image, then opens the cube and draws until the view has every tile of
// its level, at the widest view and then at the closest (full resolution).
// Resident memory after each, against the viewer before the image: what opening
// the image and looking at it cost, tiles and llvmpipe's copies of their textures
// included. Tiles come from memory, made on request.
//
//   bench_huge_image

#include "GlBench.h"

#include "Figures.h"
#include "MemoryTileSource.h"
#include "QuietHost.h"
#include "libutil/Executor.h"
#include "viewer/DemandLoader.h"
#include "viewer/KalvoraViewer.h"

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr int faceSide = 16777216;
constexpr int tileSide = 512;
constexpr const char* imageUrl = "huge-cube:";
constexpr double mebibyte = 1024.0 * 1024.0;

double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / mebibyte;
}

void registerHugeCube() {
  IImageTileSource::factories().push_back([](const std::string& url) -> IImageTileSource* {
    if (url != imageUrl)
      return nullptr;
    auto* source = new MemoryTileSource("CUBE", faceSide, faceSide, tileSide);
    source->fill = [pattern = bench::smoothTile(tileSide)](MemoryBlock<char>& tile,
                                                           const MemoryTileSource::Address&) {
      std::memcpy(tile.data(), pattern.data(), pattern.size() * sizeof(half));
    };
    return source;
  });
}

// Draws like the window's 20 ms timer until the loader has nothing more to load for
// the view; returns the frames drawn. Throws after a minute.
int drawUntilLoaded(KalvoraViewer& viewer, bench::FullHdDisplay& x, CQueueExecutor& executor) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int frames = 0;
  for (int quiet = 0; quiet < 5;) {
    if (std::chrono::steady_clock::now() > giveUp)
      throw std::runtime_error("the view did not load within a minute");
    viewer.render();
    glFinish();
    XSync(x.display, False);
    executor.runPending();
    ++frames;
    // Loaded once the queue stays empty over a few frames.
    quiet = viewer.getLoader()->isQueueEmpty() ? quiet + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return frames;
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::cerr << "usage: bench_huge_image\n";
    return 2;
  }
  try {
    registerImageContainers();
    registerHugeCube();
    bench::FullHdDisplay x;
    bench::ScreenWindow window(x);
    auto* renderer = new GLXOpenGLRenderer(x.display, window.id(), x.config);
    bench::QuietHost host;
    CQueueExecutor executor;
    setGuiExecutor(&executor);
    auto viewer = std::make_unique<KalvoraViewer>(&host, renderer, nullptr);
    std::streambuf* out = std::cout.rdbuf(nullptr); // the renderer's and image's log lines
    viewer->resetView();
    viewer->resize(x.width, x.height);
    viewer->render();
    glFinish();
    const double empty = residentMiB();
    viewer->openImage(imageUrl);
    std::cout.rdbuf(out);
    viewer->sharpenEnabled = false;
    const int widestFrames = drawUntilLoaded(*viewer, x, executor);
    const double widest = residentMiB();
    const double widestTiles =
        static_cast<double>(viewer->getLoader()->getLoadedBytes()) / mebibyte;
    const int widestNodes = viewer->getCurrentImage()->countNodes();
    viewer->setFov(viewer->getMinFov());
    const int closestFrames = drawUntilLoaded(*viewer, x, executor);
    const double closest = residentMiB();
    const double closestTiles =
        static_cast<double>(viewer->getLoader()->getLoadedBytes()) / mebibyte;
    const int closestNodes = viewer->getCurrentImage()->countNodes();
    host.throwErrors();

    const double wholeTree = 6.0 * (std::ldexp(1.0, 2 * 16) - 1) / 3;
    std::printf("resident memory without an image: %.1f MiB\n", empty);
    std::printf("%-10s %8s %10s %10s %8s\n", "view", "frames", "RSS MiB", "tiles MiB", "nodes");
    std::printf("%-10s %8d %10.1f %10.1f %8d\n", "widest", widestFrames, widest, widestTiles,
                widestNodes);
    std::printf("%-10s %8d %10.1f %10.1f %8d\n", "closest", closestFrames, closest, closestTiles,
                closestNodes);
    std::printf("the whole tree would hold %.3g nodes of %zu bytes: %.0f GiB\n", wholeTree,
                sizeof(TileNode),
                wholeTree * static_cast<double>(sizeof(TileNode)) / 1024 / 1024 / 1024);
    std::printf("Figures:\n");
    bench::printFigure(std::cout, "huge image: RSS above an empty viewer, widest view",
                       widest - empty, 0, "MiB", "<= 300");
    bench::printFigure(std::cout, "huge image: RSS above an empty viewer, full resolution",
                       std::max(widest, closest) - empty, 0, "MiB", "<= 300");
    std::cout.flush();
    viewer.reset();
    setGuiExecutor(nullptr);
  } catch (const std::exception& error) {
    std::cerr << "bench_huge_image: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
