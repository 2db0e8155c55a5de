// Reading tiles of a tiled OpenEXR file through our source against a bare loop
// over OpenEXR's own TiledInputFile reading the same tiles into the same block.
// The source should cost nothing on top of the library: ours / bare >= 0.95.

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

constexpr int imageSide = 4096;
constexpr int tileSide = 512;
constexpr int tilesPerSide = imageSide / tileSide;

std::string imagePath;

// Smooth light falloff, soft structure, hard-edged blocks and sensor noise over a
// range of about six stops: close enough to a photograph for ZIP to work as usual.
float photoValue(int x, int y, int channel, int scale) {
  const double fx = static_cast<double>(x) * scale;
  const double fy = static_cast<double>(y) * scale;
  const double light = std::exp2(6.0 * (1.0 - fy / imageSide)) / 16.0;
  const double structure =
      0.5 + 0.3 * std::sin(fx * 0.004 + channel) * std::cos(fy * 0.003 - channel);
  const double block = (static_cast<int>(fx) / 300 + static_cast<int>(fy) / 170) % 3 * 0.1;
  std::uint32_t hash = static_cast<std::uint32_t>(x) * 73856093u ^
                       static_cast<std::uint32_t>(y) * 19349663u ^
                       static_cast<std::uint32_t>(channel) * 83492791u;
  hash ^= hash >> 13;
  hash *= 0x5bd1e995u;
  hash ^= hash >> 15;
  const double noise = (static_cast<double>(hash & 0xffff) / 65535.0 - 0.5) * 0.04;
  return static_cast<float>(light * (structure + block + noise));
}

void writeImage(const std::string& path) {
  ImageTileContainerParameters parameters;
  parameters.url = path;
  parameters.geometry = "FLAT";
  parameters.roundingMode = "UP";
  parameters.pixelFormat = PixelFormat("R=16f G=16f B=16f");
  parameters.compression = "ZIP";
  parameters.increasingY = true;
  parameters.tileWidth = parameters.tileHeight = tileSide;
  parameters.width = parameters.height = imageSide;
  std::unique_ptr<IImageTileSink> sink(openImageSinkForWriting(parameters));
  MemoryBlock<char> block(sink->bytesPerTile());
  half* pixels = reinterpret_cast<half*>(block.data());
  for (int level = 0; level <= sink->maxLevel(); ++level) {
    const int scale = 1 << (sink->maxLevel() - level);
    for (int row = 0; row < sink->numTilesY(level); ++row)
      for (int column = 0; column < sink->numTilesY(level); ++column) {
        for (int y = 0; y < tileSide; ++y)
          for (int x = 0; x < tileSide; ++x)
            for (int channel = 0; channel < 3; ++channel)
              pixels[(y * tileSide + x) * 3 + channel] =
                  half(photoValue(column * tileSide + x, row * tileSide + y, channel, scale));
        sink->writeTile(block, column, row, level, 0);
      }
  }
}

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

  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kalvora-bench-XXXXXX";
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  if (::mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  imagePath = std::string(folder.data()) + "/photo.exr";
  int status = 0;
  try {
    writeImage(imagePath);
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
  std::error_code ignored;
  std::filesystem::remove_all(folder.data(), ignored);
  benchmark::Shutdown();
  return status;
}
