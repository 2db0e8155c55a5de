// Reading tiles of a tiled OpenEXR file through our source against a bare loop
// over OpenEXR's own TiledInputFile reading the same tiles into the same block.
// The source should cost nothing on top of the library: ours / bare >= 0.95.

#include "Figures.h"
#include "PhotoImage.h"
#include "libimageio/OpenEXRImage.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <Imath/half.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfTiledInputFile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using bench::imageSide;
using bench::tileSide;
using bench::tilesPerSide;

// Set in main's callback before the benchmarks run; both open this path when they start, so it
// must be filled by then.
std::string imagePath;

// Both loops read the full-resolution tiles in this order, one tile per iteration.
struct TileCursor {
  // Row-major index of the next tile, from 0 to 63 for the 8 x 8 tiles of the finest level.
  int next = 0;
  void advance(int& column, int& row) {
    column = next % tilesPerSide;
    row = next / tilesPerSide;
    // Wraps after the last tile, so any number of iterations stays in range: index 10 gives column
    // 2, row 1, and 63 is followed by 0.
    next = (next + 1) % (tilesPerSide * tilesPerSide);
  }
};

void BM_OurSourceReadTile(benchmark::State& state) {
  std::unique_ptr<IImageTileSource> source(openImageSourceForReading(imagePath));
  MemoryBlock<char> block(source->bytesPerTile());
  // Our levels count up to the finest, while OpenEXR's level 0 is the finest, so this reads the
  // same tiles as level 0 in the bare loop.
  const int level = source->maxLevel();
  TileCursor cursor;
  for (auto _ : state) {
    int column = 0;
    int row = 0;
    cursor.advance(column, row);
    source->readTile(block, column, row, level, 0);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("tiles");
}

void BM_BareOpenEXRReadTile(benchmark::State& state) {
  Imf::TiledInputFile file(imagePath.c_str());
  // Three half channels of 2 bytes each make 6 bytes a pixel, 1572864 bytes for a 512 x 512 tile.
  MemoryBlock<char> block(tileSide * tileSide * 6);
  Imf::FrameBuffer frameBuffer;
  const char* names[] = {"R", "G", "B"};
  // Channels interleave at byte offsets 0, 2 and 4, with 3072 bytes per row. The two closing true
  // flags make coordinates relative to each tile; without them, tiles beyond the first would be
  // written past the block.
  for (int channel = 0; channel < 3; ++channel)
    frameBuffer.insert(names[channel], Imf::Slice(Imf::HALF, block.data() + 2 * channel, 6,
                                                  6 * tileSide, 1, 1, 0.0, true, true));
  file.setFrameBuffer(frameBuffer);
  TileCursor cursor;
  for (auto _ : state) {
    int column = 0;
    int row = 0;
    cursor.advance(column, row);
    file.readTile(column, row, 0);
    benchmark::DoNotOptimize(block.data());
  }
  // One tile per iteration, so the item rate is tiles per second, as in the other benchmark.
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("tiles");
}

BENCHMARK(BM_OurSourceReadTile)->MinTime(0.5)->Repetitions(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareOpenEXRReadTile)->MinTime(0.5)->Repetitions(10)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv, [](const auto& run) {
    // Stays in scope until run returns, because the benchmarks read the file inside it.
    testsupport::TempFolder folder;
    imagePath = folder.file("photo.exr");
    bench::writePhotoImage(imagePath);
    std::printf("%d x %d flat, %d-pixel tiles, ZIP: %ju bytes\n", imageSide, imageSide, tileSide,
                static_cast<std::uintmax_t>(std::filesystem::file_size(imagePath)));
    run({{"OpenEXR tile reads: our source / bare library", "BM_OurSourceReadTile",
          "BM_BareOpenEXRReadTile", bench::Measure::rate, ">= 0.95"}});
  });
}
