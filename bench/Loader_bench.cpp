// Tiles loaded through the demand loader from a real tiled OpenEXR file (ZIP,
// 512-pixel tiles, the finest level of a 4096 x 4096 image), against the bare
// OpenEXR loop reading the same tiles into one block on one thread. The loader's
// 1 ms pause per request is part of what it costs.
//   LoaderFinestLevel/workers:N  every tile of a freshly requested view of the
//                                whole finest level (64 tiles) loaded by N
//                                workers, from the first request to the last
//                                tile's arrival.
// The program ends with the figures: one worker's tiles per second against the
// bare loop's, and the time to a complete view with the machine's own worker
// count against decoding it on one core.

#include <benchmark/benchmark.h>

#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfTiledInputFile.h>

#include "Figures.h"
#include "PhotoImage.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TileFrame.h"
#include "viewer/DemandLoader.h"

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

namespace {

std::string imagePath;

void BM_LoaderFinestLevel(benchmark::State& state) {
  const int tiles = bench::tilesPerSide * bench::tilesPerSide;
  const int workers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    DemandLoader loader(DemandLoader::defaultByteBudget, workers);
    TileFrame screen(&loader);
    std::streambuf* out = std::cout.rdbuf(nullptr); // the image's size lines
    std::unique_ptr<IImage> image(createImage(imagePath));
    std::cout.rdbuf(out);
    auto* flat = static_cast<Flat*>(image.get());
    const int level = image->getMaxLevel();
    loader.setTargetLevel(level);
    loader.setViewDirection(pointxyz<double>(0, 0, 1));
    state.ResumeTiming();
    for (int row = 0; row < bench::tilesPerSide; ++row)
      for (int column = 0; column < bench::tilesPerSide; ++column)
        loader.request(findNode(flat->getRoot(), level, column, row));
    const std::int64_t bytes =
        static_cast<std::int64_t>(tiles) * bench::tileSide * bench::tileSide * 6;
    while (loader.getLoadedBytes() < bytes)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.PauseTiming();
    loader.terminate();
    loader.wait(-1);
    image.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * tiles);
}
BENCHMARK(BM_LoaderFinestLevel)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(DemandLoader::defaultWorkerCount())
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_BareOpenEXRFinestLevel(benchmark::State& state) {
  const int tiles = bench::tilesPerSide * bench::tilesPerSide;
  Imf::TiledInputFile file(imagePath.c_str());
  MemoryBlock<char> block(bench::tileSide * bench::tileSide * 6);
  Imf::FrameBuffer frameBuffer;
  const char* names[] = {"R", "G", "B"};
  for (int channel = 0; channel < 3; ++channel)
    frameBuffer.insert(names[channel], Imf::Slice(Imf::HALF, block.data() + 2 * channel, 6,
                                                  6 * bench::tileSide, 1, 1, 0.0, true, true));
  file.setFrameBuffer(frameBuffer);
  for (auto _ : state) {
    for (int row = 0; row < bench::tilesPerSide; ++row)
      for (int column = 0; column < bench::tilesPerSide; ++column)
        file.readTile(column, row, 0);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * tiles);
}
BENCHMARK(BM_BareOpenEXRFinestLevel)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv, [](const auto& run) {
    testsupport::TempFolder folder;
    imagePath = folder.file("photo.exr");
    bench::writePhotoImage(imagePath);
    const std::string all =
        "BM_LoaderFinestLevel/workers:" + std::to_string(DemandLoader::defaultWorkerCount());
    run({{"loader, one reader / bare OpenEXR loop (tiles/s)", "BM_LoaderFinestLevel/workers:1",
          "BM_BareOpenEXRFinestLevel", bench::Measure::rate, ">= 0.9"},
         {"loader, every core: view loaded / bare decode", all, "BM_BareOpenEXRFinestLevel",
          bench::Measure::time, "<= 0.6"}});
  });
}
