// One frame of a cube with 16384-pixel faces at its finest level, 90-degree view,
// through the recording renderer: the cost of walking, culling and drawing the
// pyramid, with only the roots loaded (the first frames) and with every visible
// tile holding a texture (the steady state).

#include "Figures.h"
#include "tests/support/MemoryTileSource.h"
#include "tests/support/TileFrame.h"
#include "viewer/Geometry.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>

namespace {

struct CubeScene {
  CubeScene() {
    screen.renderer.setViewport(1920, 1080);
    auto* source = new MemoryTileSource("CUBE", 16384, 16384, 512);
    source->fill = [](MemoryBlock<char>&, const MemoryTileSource::Address&) {};
    std::streambuf* out = std::cout.rdbuf(nullptr); // the image's size lines
    cube = std::make_unique<Cube>(source);
    std::cout.rdbuf(out);
    // The viewer's field of view is the window's diagonal one.
    screen.renderer.setPerspective(verticalFov(M_PI / 2, 1920, 1080), 1920.0 / 1080, 0.1, 10);
    screen.renderer.lookAt(0, 0, 0, 0.3, 0.1, 1, 0, 1, 0);
  }
  int frame() {
    RecordingRenderer& r = screen.renderer;
    r.clearCalls();
    r.beginFrame();
    cube->render(cube->getMaxLevel(), r.getFrustum(), screen.context());
    r.endFrame();
    return r.count("renderQuad");
  }
  FakeTileLoader loader;
  TileFrame screen{&loader};
  std::unique_ptr<Cube> cube;
};

// Marks every drawn tile of the finest level ready with a small texture of its own,
// so a frame draws each from its own texture without the pixels' memory.
void giveTextures(CubeScene& scene, TileNode* node, const Frustum& frustum, int level) {
  if (!node || !frustum.intersectsBox(node->boxMinimum, node->boxMaximum))
    return;
  if (node->level == level) {
    if (!node->texture) {
      node->texture =
          scene.screen.textures.acquire(ImageData(1, 1, PixelFormat("R=16f G=16f B=16f")));
      node->textureStore = &scene.screen.textures;
      node->imageTile.ready = true;
    }
    return;
  }
  node->makeChildren(); // as drawing would
  for (auto& child : node->children)
    giveTextures(scene, child.get(), frustum, level);
}

void BM_DrawFinestLevelFromRoots(benchmark::State& state) {
  CubeScene scene;
  int tiles = 0;
  for (auto _ : state)
    tiles = scene.frame();
  state.counters["tiles"] = tiles;
  state.counters["requests"] = static_cast<double>(scene.loader.requested.size());
}
BENCHMARK(BM_DrawFinestLevelFromRoots)->Unit(benchmark::kMicrosecond);

void BM_DrawFinestLevelAllLoaded(benchmark::State& state) {
  CubeScene scene;
  const Frustum frustum = scene.screen.renderer.getFrustum();
  for (int face = 0; face < 6; ++face)
    giveTextures(scene, scene.cube->getRoot(face), frustum, scene.cube->getMaxLevel());
  int tiles = 0;
  for (auto _ : state)
    tiles = scene.frame();
  state.counters["tiles"] = tiles;
}
BENCHMARK(BM_DrawFinestLevelAllLoaded)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv,
                              {{"pyramid walk, finest level from the roots",
                                "BM_DrawFinestLevelFromRoots", "", bench::Measure::time, ""},
                               {"pyramid walk, finest level all loaded",
                                "BM_DrawFinestLevelAllLoaded", "", bench::Measure::time, ""}});
}
