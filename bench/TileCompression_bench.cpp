// The tile compressions against the bare libraries underneath:
// ZIP on a 512 x 512 half RGB tile against zlib compress/uncompress of the same
// bytes (no byte planes, no differences), JPEG on a 512 x 512 8-bit RGB tile
// against libjpeg with the same settings (quality 100, baseline, RGB input,
// defaults) and libjpeg's own memory destination and source.
//
// Throughput is in raw tile bytes per second for both directions; the counter
// "ratio" is blob bytes / raw tile bytes.

#include "Figures.h"
#include "libimageio/TileCompression.h"

#include <benchmark/benchmark.h>

#include <Imath/half.h>
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Tiles, codecs and libjpeg row steps all take their size from here. One RGB tile has 512 * 512 *
// 3 = 786432 samples, which makes 1572864 bytes as halves and 786432 as 8-bit values.
constexpr int side = 512;

// A photograph-like HDR tile: a sky gradient with a brighter band, a horizon of
// darker texture, and mild sensor noise; values between about 0.02 and 4.
std::vector<float> photoLikeTile() {
  // A fixed seed gives every benchmark the same picture, so ours and the bare library compress
  // identical bytes and their times and ratios can be compared.
  std::mt19937 engine(42);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> rgb(static_cast<std::size_t>(side) * side * 3);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const float u = static_cast<float>(x) / side;
      const float v = static_cast<float>(y) / side;
      // The sky is brightest at the top edge on the band's centre: v = 0 and u = 0.7 give 0.4 +
      // 1.6 + 1.5 = 3.5, and the blue tint raises that to about 4.
      const float sky =
          0.4f + 1.6f * (1.0f - v) + 1.5f * std::exp(-40.0f * (u - 0.7f) * (u - 0.7f));
      // The product of sines lies between -1 and 1, so the ground stays between 0.05 and 0.21.
      const float ground =
          0.05f + 0.08f * (1.0f + std::sin(37.0f * u + 11.0f * v) * std::sin(23.0f * v - 5.0f * u));
      // Blends from sky to ground over an eighth of the height: v = 0.6 gives 0, v = 0.65 gives
      // 0.4, and from v = 0.725 down it is all ground.
      const float mix = v < 0.6f ? 0.0f : std::min(1.0f, (v - 0.6f) * 8.0f);
      const float base = (1.0f - mix) * sky + mix * ground;
      const float tint[3] = {0.85f, 0.95f, 1.15f};
      for (int c = 0; c < 3; ++c) {
        const float value = base * tint[c] * (1.0f + noise(engine));
        // Samples are interleaved RGB, row by row. The clamp at 0 also matters to byteTile, where
        // a negative sample would make pow with a fractional exponent return NaN.
        rgb[(static_cast<std::size_t>(y) * side + x) * 3 + c] = std::max(0.0f, value);
      }
    }
  return rgb;
}

// Lays the picture out as halfRgb describes it, three 16-bit samples per pixel. It runs outside
// the timed loops, as building the picture costs far more than copying it.
MemoryBlock<char> halfTile() {
  const std::vector<float> rgb = photoLikeTile();
  MemoryBlock<char> tile(static_cast<std::int32_t>(rgb.size() * 2));
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    const std::uint16_t bits = half(rgb[i]).bits();
    // The low byte goes first whatever the host's byte order: 1.0 has the bits 0x3C00 and is
    // stored as 00 3C.
    tile.data()[2 * i] = static_cast<char>(bits & 0xFF);
    tile.data()[2 * i + 1] = static_cast<char>(bits >> 8);
  }
  return tile;
}

// The same picture tone-mapped to 8-bit sRGB-like values, with the grain of an
// 8-bit photograph (about 1.5 levels).
MemoryBlock<char> byteTile() {
  const std::vector<float> rgb = photoLikeTile();
  std::mt19937 engine(7);
  std::normal_distribution<float> grain(0.0f, 1.5f);
  MemoryBlock<char> tile(static_cast<std::int32_t>(rgb.size()));
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    // x / (1 + x) brings any brightness below 1 before the gamma curve: a sample of 1.0 becomes
    // 0.5, then about 0.73, so about level 186 before grain.
    const float mapped = 255.0f * std::pow(rgb[i] / (1.0f + rgb[i]), 1.0f / 2.2f) + grain(engine);
    // Grain can push a level outside 0 to 255, so it is clamped before rounding; otherwise the
    // narrowing would wrap, turning 256 into 0. Levels above 127 may be negative as char but keep
    // their bits, and libjpeg reads them as unsigned.
    tile.data()[i] = static_cast<char>(std::lround(std::clamp(mapped, 0.0f, 255.0f)));
  }
  return tile;
}

const PixelFormat halfRgb("R=16f G=16f B=16f");
const PixelFormat byteRgb("R=8u G=8u B=8u");

// Call this after the timed loop, when the iteration count is final. A ratio of 0.25 means the
// blob takes a quarter of the raw tile, so smaller is better.
void report(benchmark::State& state, std::int64_t rawBytes, std::int64_t blobBytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * rawBytes);
  state.counters["ratio"] = static_cast<double>(blobBytes) / static_cast<double>(rawBytes);
}

// ---- ZIP

void BM_ZipCompress_Ours(benchmark::State& state) {
  const MemoryBlock<char> tile = halfTile();
  const std::unique_ptr<IImageTileCompression> zip(makeTileCompression("ZIP", halfRgb, side, side));
  // The blob is kept across iterations, and its size after the loop, that of the last compression,
  // goes into the ratio.
  MemoryBlock<char> blob;
  for (auto _ : state) {
    zip->compress(blob, tile);
    benchmark::DoNotOptimize(blob.data());
  }
  report(state, tile.size(), blob.size());
}

void BM_ZipCompress_Bare(benchmark::State& state) {
  const MemoryBlock<char> tile = halfTile();
  // compressBound gives zlib's worst case for this input, so compress cannot run out of room even
  // if the data does not shrink.
  std::vector<Bytef> blob(compressBound(static_cast<uLong>(tile.size())));
  uLongf length = 0;
  for (auto _ : state) {
    // compress reads length as the capacity and overwrites it with the compressed size. Without
    // this line the second iteration would offer only the first result's length as room.
    length = static_cast<uLongf>(blob.size());
    if (compress(blob.data(), &length, reinterpret_cast<const Bytef*>(tile.data()),
                 static_cast<uLong>(tile.size())) != Z_OK)
      state.SkipWithError("compress failed");
    benchmark::DoNotOptimize(blob.data());
  }
  report(state, tile.size(), static_cast<std::int64_t>(length));
}

void BM_ZipUncompress_Ours(benchmark::State& state) {
  const MemoryBlock<char> tile = halfTile();
  const std::unique_ptr<IImageTileCompression> zip(makeTileCompression("ZIP", halfRgb, side, side));
  MemoryBlock<char> blob;
  // The blob is made once before the loop, so only decompression is timed.
  zip->compress(blob, tile);
  MemoryBlock<char> restored(tile.size());
  for (auto _ : state) {
    zip->uncompress(restored, blob);
    benchmark::DoNotOptimize(restored.data());
  }
  // ZIP is lossless, so the last restored tile must equal the source byte for byte. The check
  // stands outside the loop so that it adds nothing to the time.
  if (std::memcmp(restored.data(), tile.data(), static_cast<std::size_t>(tile.size())) != 0)
    state.SkipWithError("round trip differs");
  report(state, tile.size(), blob.size());
}

void BM_ZipUncompress_Bare(benchmark::State& state) {
  const MemoryBlock<char> tile = halfTile();
  std::vector<Bytef> blob(compressBound(static_cast<uLong>(tile.size())));
  uLongf length = static_cast<uLongf>(blob.size());
  compress(blob.data(), &length, reinterpret_cast<const Bytef*>(tile.data()),
           static_cast<uLong>(tile.size()));
  std::vector<Bytef> restored(static_cast<std::size_t>(tile.size()));
  for (auto _ : state) {
    // Like length in compress, this is capacity on entry and the restored size on return, so it
    // starts fresh in each iteration.
    uLongf restoredLength = static_cast<uLongf>(restored.size());
    if (uncompress(restored.data(), &restoredLength, blob.data(), length) != Z_OK)
      state.SkipWithError("uncompress failed");
    benchmark::DoNotOptimize(restored.data());
  }
  report(state, tile.size(), static_cast<std::int64_t>(length));
}

// ---- JPEG

// libjpeg alone, with the settings of the JPEG tile compression; `buffer` is
// preallocated to the raw tile size, as ours is.
unsigned long bareJpegCompress(const MemoryBlock<char>& tile, std::vector<unsigned char>& buffer) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  // The error handler has to be in place before jpeg_create_compress, which may already report
  // errors through it. The standard handler ends the process on a fatal error.
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* out = buffer.data();
  unsigned long size = buffer.size();
  // libjpeg writes into the caller's buffer while the stream fits. If it does not, libjpeg
  // allocates a larger one and points out at it, which the test after jpeg_finish_compress
  // detects.
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = side;
  cinfo.image_height = side;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They also choose a quality of
  // their own, so jpeg_set_quality has to come after them.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // jpeg_write_scanlines advances next_scanline, which makes it both the loop counter and the
    // row index: row 2 begins at byte 2 * 512 * 3 = 3072.
    JSAMPROW row = reinterpret_cast<JSAMPROW>(tile.data()) +
                   static_cast<std::size_t>(cinfo.next_scanline) * side * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  if (out != buffer.data()) { // did not fit: libjpeg grew its own buffer
    std::free(out);
    return 0;
  }
  return size;
}

// Expects a blob made from a side x side RGB tile and a tile with room for side * side * 3 bytes,
// since the row step is fixed and not taken from the JPEG header.
void bareJpegUncompress(const std::vector<unsigned char>& blob, unsigned long size,
                        MemoryBlock<char>& tile) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, blob.data(), size);
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(tile.data()) +
                   static_cast<std::size_t>(cinfo.output_scanline) * side * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

void BM_JpegCompress_Ours(benchmark::State& state) {
  const MemoryBlock<char> tile = byteTile();
  const std::unique_ptr<IImageTileCompression> jpeg(
      makeTileCompression("JPEG", byteRgb, side, side));
  MemoryBlock<char> blob;
  for (auto _ : state) {
    jpeg->compress(blob, tile);
    benchmark::DoNotOptimize(blob.data());
  }
  report(state, tile.size(), blob.size());
}

void BM_JpegCompress_Bare(benchmark::State& state) {
  const MemoryBlock<char> tile = byteTile();
  std::vector<unsigned char> buffer(static_cast<std::size_t>(tile.size()));
  unsigned long size = 0;
  for (auto _ : state) {
    size = bareJpegCompress(tile, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  // bareJpegCompress returns 0 when the stream outgrew the buffer. Such a run also timed libjpeg's
  // own allocations, so it is reported as an error and not as a figure.
  if (size == 0)
    state.SkipWithError("stream did not fit");
  report(state, tile.size(), static_cast<std::int64_t>(size));
}

void BM_JpegUncompress_Ours(benchmark::State& state) {
  const MemoryBlock<char> tile = byteTile();
  const std::unique_ptr<IImageTileCompression> jpeg(
      makeTileCompression("JPEG", byteRgb, side, side));
  MemoryBlock<char> blob;
  jpeg->compress(blob, tile);
  // JPEG is lossy, so there is no comparison with the source as in the ZIP benchmark; only the
  // speed and the ratio are reported.
  MemoryBlock<char> restored(tile.size());
  for (auto _ : state) {
    jpeg->uncompress(restored, blob);
    benchmark::DoNotOptimize(restored.data());
  }
  report(state, tile.size(), blob.size());
}

void BM_JpegUncompress_Bare(benchmark::State& state) {
  const MemoryBlock<char> tile = byteTile();
  std::vector<unsigned char> buffer(static_cast<std::size_t>(tile.size()));
  const unsigned long size = bareJpegCompress(tile, buffer);
  MemoryBlock<char> restored(tile.size());
  for (auto _ : state) {
    bareJpegUncompress(buffer, size, restored);
    benchmark::DoNotOptimize(restored.data());
  }
  report(state, tile.size(), static_cast<std::int64_t>(size));
}

} // namespace

// main puts these function names together from strings, so a renamed benchmark must be renamed
// there too.
BENCHMARK(BM_ZipCompress_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipCompress_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipUncompress_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipUncompress_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegCompress_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegCompress_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegUncompress_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegUncompress_Bare)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  std::vector<bench::Figure> figures;
  for (const char* codec : {"Zip", "Jpeg"})
    for (const char* direction : {"Compress", "Uncompress"}) {
      // Yields BM_ZipCompress, BM_ZipUncompress, BM_JpegCompress and BM_JpegUncompress; each gets
      // _Ours and _Bare appended to name the two sides of one figure.
      const std::string name = std::string("BM_") + codec + direction;
      figures.push_back({std::string(codec) + " " + direction + " a tile: ours / bare library",
                         name + "_Ours", name + "_Bare", bench::Measure::time, ""});
    }
  return bench::runBenchmarks(argc, argv, figures);
}
