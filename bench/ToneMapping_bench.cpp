// CPU tone mapping of one 512 x 512 half RGB tile against a loop that only turns
// the same halves into floats, the limit of this path.

#include "Figures.h"
#include "viewer/RendererBase.h"

#include <Imath/half.h>
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Draws nothing; keeps the mapped bytes so the work cannot be optimised away.
class UploadOnlyRenderer : public RendererBase {
public:
  // The mapped image arrives here. Passing its address to DoNotOptimize makes the compiler treat
  // the pixels as used, so the mapping that made them has to be done.
  void transferTexture(unsigned, const ImageData& image) override {
    benchmark::DoNotOptimize(image.data());
  }
  void init() override {}
  void release() override {}
  void setViewport(unsigned, unsigned) override {}
  void getViewport(unsigned& w, unsigned& h) override { w = h = 512; }
  void beginFrame() override {}
  void endFrame() override {}
  void renderQuad(const pointxyz<double>&, const pointxyz<double>&, const pointxyz<double>&,
                  const pointxyz<double>&, float, float, float, float) override {}
  void renderLine(const pointxyz<double>&, const pointxyz<double>&) override {}
  void renderTriangle(const pointxyz<double>&, const pointxyz<double>&,
                      const pointxyz<double>&) override {}
  RendererTexture* allocateTexture(const ImageData&) override { return nullptr; }
  void reloadTexture(RendererTexture*, const ImageData&) override {}
  void freeTexture(RendererTexture* texture) override { delete texture; }
  void setTexture(RendererTexture*) override {}
  void setColor(float, float, float, float) override {}
  void setLineWidth(float) override {}
  void renderText(double, double, double, const std::string&, int, int) override {}
  TextExtent measureText(const std::string&, int, int) override { return TextExtent(); }
  void setModelviewMatrix(const double*) override {}
  void setProjectionMatrix(const double*) override {}
  void sharpen(float, float) override {}
  bool supportsFullQuality() override { return false; }
  ImageData readFrame() override { return ImageData(); }
};

// A photo-like tile: smooth light with noise, a few highlights above 1.
ImageData photoTile() {
  ImageData tile(512, 512, PixelFormat("R=16f G=16f B=16f"));
  // h is a view of the tile's own memory, so writing through it fills the image that is returned.
  const MemoryBlockRef<half> h = tile.asMemoryBlock<half>();
  std::mt19937 random(1);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  for (int i = 0; i < h.size(); ++i) {
    // Turns a sample index into a pixel position: i = 1537 is pixel 512, so x = 0 and y = 1. The
    // three channels share the ramp but each draws its own noise.
    const int pixel = i / 3, x = pixel % 512, y = pixel / 512;
    // The ramp runs from 0.05 in the first corner to about 0.55 in the opposite one, so only the
    // highlight below goes above 1.
    float v = 0.05f + 0.5f * static_cast<float>(x + y) / 1024.0f + noise(random);
    // A disc of radius 20 around (300, 200) is set to 40, far above the ramp, so the mapping also
    // meets values it has to compress strongly.
    if ((x - 300) * (x - 300) + (y - 200) * (y - 200) < 400)
      v = 40.0f;
    h.data()[i] = half(v);
  }
  return tile;
}

// Must match the size and channel count of photoTile, as all three benchmarks report their
// throughput in samples through it.
constexpr int samplesPerTile = 512 * 512 * 3;

// The costly case: the exposure changes before each update, so nothing that depends on the
// parameters can be kept from one iteration to the next.
void BM_CpuToneMapTile(benchmark::State& state) {
  UploadOnlyRenderer renderer;
  renderer.setGamma(2.0f);
  renderer.setWhiteBalance(1.0f, 0.95f, 1.1f);
  RendererTexture texture;
  renderer.createToneMappedTexture(&texture, photoTile());
  float exposure = 0;
  for (auto _ : state) {
    // Alternates between 0.5 and 0, so no iteration sets the value already in force.
    exposure = exposure == 0 ? 0.5f : 0.0f; // a changed parameter maps again
    renderer.setExposure(exposure);
    renderer.updateToneMappedTexture(&texture);
  }
  state.SetItemsProcessed(state.iterations() * samplesPerTile);
}
BENCHMARK(BM_CpuToneMapTile)->Unit(benchmark::kMicrosecond);

// The usual case: one parameter change re-maps every tile drawn after it, so the
// per-value table is built once for many tiles.
void BM_CpuToneMapTileSameParameters(benchmark::State& state) {
  UploadOnlyRenderer renderer;
  renderer.setGamma(2.0f);
  renderer.setWhiteBalance(1.0f, 0.95f, 1.1f);
  RendererTexture texture;
  renderer.createToneMappedTexture(&texture, photoTile());
  for (auto _ : state) {
    // Clearing the flag makes the update map the pixels again while the parameters, and what was
    // computed from them, stay as they are. createToneMappedTexture has to come first, as the
    // cache is dereferenced here.
    texture.toneMapCache->mapped = false; // another tile, same parameters
    renderer.updateToneMappedTexture(&texture);
  }
  state.SetItemsProcessed(state.iterations() * samplesPerTile);
}
BENCHMARK(BM_CpuToneMapTileSameParameters)->Unit(benchmark::kMicrosecond);

// Does the one step tone mapping cannot avoid, reading each half as a float, and stores the result
// without any further arithmetic.
void BM_BareHalfToFloat(benchmark::State& state) {
  const ImageData tile = photoTile();
  const MemoryBlockRef<half> h = tile.asMemoryBlock<half>();
  std::vector<float> out(static_cast<std::size_t>(h.size()));
  for (auto _ : state) {
    for (int i = 0; i < h.size(); ++i)
      out[static_cast<std::size_t>(i)] = static_cast<float>(h.data()[i]);
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler assume that out is read after each pass; otherwise it could drop the
    // stores of all passes but the last.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * samplesPerTile);
}
BENCHMARK(BM_BareHalfToFloat)->Unit(benchmark::kMicrosecond);

} // namespace

// The figure uses the benchmark with changing parameters. The one with constant parameters belongs
// to no figure.
int main(int argc, char** argv) {
  return bench::runBenchmarks(
      argc, argv,
      {{"CPU tone mapping of a tile / halves to floats", "BM_CpuToneMapTile", "BM_BareHalfToFloat",
        bench::Measure::time, ""}});
}
