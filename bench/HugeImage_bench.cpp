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

#include "ViewerWindow.h"

#include "Figures.h"
#include "SmoothCube.h"
#include "viewer/DemandLoader.h"
#include "viewer/Image.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

constexpr int faceSide = 16777216;
constexpr int tileSide = 512;
constexpr const char* imageUrl = "huge-cube:";

// Draws like the window's 20 ms timer until the loader has nothing more to load for
// the view; returns the frames drawn. Throws after a minute.
int drawUntilLoaded(bench::ViewerWindow<>& window) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int frames = 0;
  for (int quiet = 0; quiet < 5;) {
    if (std::chrono::steady_clock::now() > giveUp)
      throw std::runtime_error("the view did not load within a minute");
    window.frame();
    ++frames;
    // Loaded once the queue stays empty over a few frames.
    quiet = window.viewer->getLoader()->isQueueEmpty() ? quiet + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return frames;
}

struct Sample {
  int frames;
  double resident, tiles; // MiB
  int nodes;
};

Sample loadView(bench::ViewerWindow<>& window) {
  Sample sample;
  sample.frames = drawUntilLoaded(window);
  sample.resident = bench::residentMiB();
  sample.tiles =
      static_cast<double>(window.viewer->getLoader()->getLoadedBytes()) / bench::mebibyte;
  sample.nodes = window.viewer->getCurrentImage()->countNodes();
  return sample;
}

} // namespace

int main(int argc, char**) {
  if (argc > 1) {
    std::cerr << "usage: bench_huge_image\n";
    return 2;
  }
  try {
    registerImageContainers();
    bench::registerSmoothCube(imageUrl, faceSide, tileSide);
    bench::ViewerWindow<> window;
    window.frame();
    const double empty = bench::residentMiB();
    window.open(imageUrl);
    window.viewer->sharpenEnabled = false;
    const Sample widest = loadView(window);
    window.viewer->setFov(window.viewer->getMinFov());
    const Sample closest = loadView(window);
    window.host.throwErrors();

    const double wholeTree = 6.0 * (std::ldexp(1.0, 2 * 16) - 1) / 3;
    std::printf("resident memory without an image: %.1f MiB\n", empty);
    std::printf("%-10s %8s %10s %10s %8s\n", "view", "frames", "RSS MiB", "tiles MiB", "nodes");
    for (const auto& row : {std::make_pair("widest", widest), std::make_pair("closest", closest)})
      std::printf("%-10s %8d %10.1f %10.1f %8d\n", row.first, row.second.frames,
                  row.second.resident, row.second.tiles, row.second.nodes);
    std::printf("the whole tree would hold %.3g nodes of %zu bytes: %.0f GiB\n", wholeTree,
                sizeof(TileNode),
                wholeTree * static_cast<double>(sizeof(TileNode)) / 1024 / 1024 / 1024);
    std::printf("Figures:\n");
    bench::printFigure(std::cout, "huge image: RSS above an empty viewer, widest view",
                       widest.resident - empty, 0, "MiB", "<= 300");
    bench::printFigure(std::cout, "huge image: RSS above an empty viewer, then full resolution",
                       std::max(widest.resident, closest.resident) - empty, 0, "MiB", "<= 300");
    std::cout.flush();
  } catch (const std::exception& error) {
    std::cerr << "bench_huge_image: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
