// A cube panorama with 16384-pixel faces in one tiled OpenEXR file (ZIP, 512-pixel
// tiles, written once by our own sink), read from the disk and from nginx on
// 127.0.0.1 by HTTP range requests.
//
// FirstFrame/<where> opens the image and reads the six root tiles, which is what
// the opening does before the viewer draws the first frame (the drawing itself is
// the same for both). FullView/<where> reads every tile of one face at the level
// where a face is 4096 pixels wide (64 tiles), as the loader does for a full view,
// on 2 workers sharing one source: each worker reads over its own connection.
//
// The program also prints the bytes the range reads fetched before the first
// frame against the least they could: the header and tile-offset tables plus the
// six root tiles, as they lie in the file (found with the OpenEXR library's own
// reading of every tile's raw data, independently of the range stream).

#include "Figures.h"
#include "libimageio/ImageContainerRegistry.h"
#include "libimageio/TransferCounters.h"
#include "tests/support/HttpServers.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <Imath/half.h>
#include <OpenEXR/ImfTiledInputFile.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

constexpr int faceSide = 16384;
constexpr int tileSide = 512;
constexpr int workers = 2;

std::string localPath;
std::string remoteUrl;

void writeCube(const std::string& path) {
  std::unique_ptr<IImageTileSink> sink(openImageSinkForWriting(
      halfRGBParameters(path, ImageGeometry::cube, faceSide, faceSide, tileSide, "ZIP")));
  MemoryBlock<char> block(sink->bytesPerTile());
  std::vector<half> pixels(static_cast<std::size_t>(tileSide) * tileSide * 3);
  for (int face = 0; face < 6; ++face) {
    for (int y = 0; y < tileSide; ++y)
      for (int x = 0; x < tileSide; ++x)
        for (int c = 0; c < 3; ++c)
          pixels[(static_cast<std::size_t>(y) * tileSide + x) * 3 + c] =
              half(0.1f * static_cast<float>(face + c) + static_cast<float>(x + y) / tileSide);
    std::memcpy(block.data(), pixels.data(), pixels.size() * sizeof(half));
    for (int level = 0; level <= sink->maxLevel(); ++level)
      for (int row = 0; row < sink->tilesY(level); ++row)
        for (int column = 0; column < sink->tilesX(level); ++column)
          sink->writeTile(block, column, row, level, face);
  }
}

// Bytes of the header and offset tables (the file less every tile with its
// 20-byte head) and of the six root tiles with their heads.
struct LeastBytes {
  std::uint64_t metadata = 0;
  std::uint64_t roots = 0;
};

LeastBytes leastBytes(const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) != 0)
    throw std::runtime_error("can not stat " + path);
  Imf::TiledInputFile input(path.c_str());
  std::uint64_t tiles = 0;
  LeastBytes least;
  for (int level = 0; level < input.numLevels(); ++level)
    for (int y = 0; y < input.numYTiles(level); ++y)
      for (int x = 0; x < input.numXTiles(level); ++x) {
        const char* data = nullptr;
        int size = 0;
        int dx = x, dy = y, lx = level, ly = level;
        input.rawTileData(dx, dy, lx, ly, data, size);
        tiles += 20 + static_cast<std::uint64_t>(size);
        // The roots: the level whose face is one tile (six tile rows).
        if (input.numYTiles(level) == 6)
          least.roots += 20 + static_cast<std::uint64_t>(size);
      }
  least.metadata = static_cast<std::uint64_t>(file.st_size) - tiles;
  return least;
}

std::unique_ptr<IImageTileSource> openWhere(int remote) {
  return std::unique_ptr<IImageTileSource>(
      openImageSourceForReading(remote ? remoteUrl : localPath));
}

void readRoots(IImageTileSource& source) {
  MemoryBlock<char> block(source.bytesPerTile());
  for (int face = 0; face < 6; ++face)
    source.readTile(block, 0, 0, 0, face);
}

void FirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    auto source = openWhere(static_cast<int>(state.range(0)));
    readRoots(*source);
    benchmark::DoNotOptimize(source.get());
  }
}

void FullView(benchmark::State& state) {
  auto source = openWhere(static_cast<int>(state.range(0)));
  const int level = source->maxLevel() - 2; // faces of 4096 pixels: 8 x 8 tiles
  const int columns = source->tilesX(level), rows = source->tilesY(level);
  std::int64_t tiles = 0;
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
      threads.emplace_back([&] {
        MemoryBlock<char> block(source->bytesPerTile());
        for (int i; (i = next++) < columns * rows;)
          try {
            source->readTile(block, i % columns, i / columns, level, 1);
          } catch (const std::exception& e) {
            failed = true;
            std::cerr << e.what() << "\n";
          }
      });
    for (std::thread& thread : threads)
      thread.join();
    if (failed)
      state.SkipWithError("a tile could not be read");
    tiles += columns * rows;
  }
  state.SetItemsProcessed(tiles);
}

BENCHMARK(FirstFrame)
    ->ArgName("remote")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(FullView)
    ->ArgName("remote")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv, [](const auto& run) {
    registerImageContainers();
    testsupport::TempFolder folder;
    localPath = folder.file("cube.exr");
    writeCube(localPath);
    testsupport::NginxServer nginx(folder.path());
    remoteUrl = nginx.url("/cube.exr");

    // The bytes before the first frame, from a fresh source.
    const LeastBytes least = leastBytes(localPath);
    std::uint64_t fetched = 0, requests = 0;
    {
      auto source = openWhere(1);
      const auto report = [&](const char* step) {
        const TransferFigures figures = source->transferCounters()->sofar();
        std::cout << step << ": " << figures.bytes << " bytes in " << figures.requests
                  << " requests\n";
        fetched = figures.bytes;
        requests = figures.requests;
      };
      report("opened");
      MemoryBlock<char> block(source->bytesPerTile());
      for (int face = 0; face < 6; ++face) {
        source->readTile(block, 0, 0, 0, face);
        report(("root of face " + std::to_string(face)).c_str());
      }
    }
    std::cout << "header and offset tables " << least.metadata << " bytes, six roots "
              << least.roots << " bytes; range reads fetched " << fetched << " bytes in "
              << requests << " requests before the first frame\n";

    run({{"range reads: time to first frame, nginx / local", "FirstFrame/remote:1",
          "FirstFrame/remote:0", bench::Measure::time, "<= 1.5"},
         {"range reads: tiles/s of a full view, 2 workers, nginx / local",
          "FullView/remote:1", "FullView/remote:0", bench::Measure::rate,
          ">= 0.8"}});
    bench::printFigure(std::cout, "range reads: KiB before the first frame / least",
                       static_cast<double>(fetched) / 1024,
                       static_cast<double>(least.metadata + least.roots) / 1024, "KiB", "<= 1.2");
  });
}
