// Reading tiles of a tiled OpenEXR file through our source against a bare loop
// over OpenEXR's own TiledInputFile reading the same tiles into the same block.
// The source should cost nothing on top of the library: ours / bare >= 0.95.

#include "PhotoImage.h"
#include "libimageio/OpenEXRImage.h"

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

std::string imagePath;

// Both loops read the full-resolution tiles in this order, one tile per iteration.
struct TileCursor {
  int next = 0;
  void advance(int& column, int& row) {
    column = next % tilesPerSide;
    row = next / tilesPerSide;
    next = (next + 1) % (tilesPerSide * tilesPerSide);
  }
};

void BM_OurSourceReadTile(benchmark::State& state) {
  std::unique_ptr<IImageTileSource> source(openImageSourceForReading(imagePath));
  MemoryBlock<char> block(source->bytesPerTile());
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
  MemoryBlock<char> block(tileSide * tileSide * 6);
  Imf::FrameBuffer frameBuffer;
  const char* names[] = {"R", "G", "B"};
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
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("tiles");
}

BENCHMARK(BM_OurSourceReadTile)->MinTime(0.5)->Repetitions(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareOpenEXRReadTile)->MinTime(0.5)->Repetitions(10)->Unit(benchmark::kMicrosecond);

// Prints the usual table, then ours / bare in tiles per second. With repetitions
// the medians are compared.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto rate = run.counters.find("items_per_second");
      if (rate == run.counters.end())
        continue;
      if (run.run_type == Run::RT_Iteration)
        lastRun[run.run_name.function_name] = rate->second.value;
      else if (run.aggregate_name == "median")
        median[run.run_name.function_name] = rate->second.value;
    }
  }

  void printRatio() const {
    const double ours = rate("BM_OurSourceReadTile");
    const double bare = rate("BM_BareOpenEXRReadTile");
    if (ours > 0.0 && bare > 0.0)
      std::printf("tiles/s: ours %.1f, bare %.1f, ratio ours / bare = %.3f (target >= 0.95)\n",
                  ours, bare, ours / bare);
  }

private:
  double rate(const std::string& name) const {
    const auto found = median.find(name);
    if (found != median.end())
      return found->second;
    const auto last = lastRun.find(name);
    return last != lastRun.end() ? last->second : 0.0;
  }

  std::map<std::string, double> lastRun;
  std::map<std::string, double> median;
};

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;

  bench::TemporaryFolder folder;
  imagePath = folder.path + "/photo.exr";
  int status = 0;
  try {
    bench::writePhotoImage(imagePath);
    std::printf("%d x %d flat, %d-pixel tiles, ZIP: %ju bytes\n", imageSide, imageSide, tileSide,
                static_cast<std::uintmax_t>(std::filesystem::file_size(imagePath)));
    // Colours only on a terminal, as the library's own reporter does.
    RatioReporter reporter(::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                   : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  benchmark::Shutdown();
  return status;
}
