/*
 * Turns half-float pixels into bytes by table lookup. gammaCurve feeds toneMapTable, which works
 * out the byte for each possible half in each channel, and toneMap then only indexes that table
 * with the raw bits of the samples. The functions share no state, so a table can serve many images
 * as long as the settings stay the same.
 */
#include "viewer/ToneMapping.h"

#include "libutil/Exceptions.h"

#include <Imath/half.h>

#include <cmath>
#include <cstdint>

MemoryBlock<unsigned char> gammaCurve(float gamma) {
  MemoryBlock<unsigned char> curve;
  curve.allocate(gammaTableSize);
  const double exponent = 1.0 / gamma;
  for (int i = 0; i < gammaTableSize; ++i) {
    // The result is truncated: with gamma 2, entry 2500 gives 255 * 0.500025 = 127.5, stored as
    // 127. Comparing before the cast keeps infinity out of the conversion.
    const double value = 255.0 * std::pow(static_cast<double>(i) / (gammaTableSize - 1), exponent);
    curve.data()[i] = value < 255.0 ? static_cast<unsigned char>(value) : 255;
  }
  return curve;
}

bool sameCpuMapping(const ToneSettings& a, const ToneSettings& b) {
  return a.gamma == b.gamma && a.exposure == b.exposure && a.whiteBalance == b.whiteBalance;
}

std::vector<unsigned char> toneMapTable(const ToneSettings& settings) {
  return toneMapTable(settings, gammaCurve(settings.gamma));
}

std::vector<unsigned char> toneMapTable(const ToneSettings& settings,
                                        const MemoryBlock<unsigned char>& gamma) {
  // The lookup below indexes up to gammaTableSize - 1, so a shorter curve would be read past its
  // end.
  KALVORA_CHECK(gamma.size() == gammaTableSize, "toneMapTable");
  // A half has 65536 values: mapping each once per channel turns the per-sample
  // multiply, conversion and lookup into a single lookup.
  std::vector<unsigned char> table(3 * 65536);
  const unsigned char* curve = gamma.data();
  // The factor 10000 matches gammaTableSize and stretches light values 0..1 over the curve. With
  // exposure 1 and a divisor of 1, a sample of 0.25 scales to 5000, the middle of the curve; 0.5
  // reaches 10000 and saturates.
  const float k = std::pow(2.0f, settings.exposure) * 10000.0f;
  for (int c = 0; c < 3; ++c) {
    const float factor = k / settings.whiteBalance[c];
    for (unsigned bits = 0; bits < 65536; ++bits) {
      half sample;
      sample.setBits(static_cast<unsigned short>(bits));
      const float scaled = static_cast<float>(sample) * factor;
      // The comparisons catch NaN (not >= 0) and +infinity (>= the table) before the
      // integer conversion, which is undefined for them.
      table[c * 65536 + bits] = !(scaled >= 0.0f) ? 0
                                : scaled >= static_cast<float>(gammaTableSize)
                                    ? 255
                                    : curve[static_cast<int>(scaled)];
    }
  }
  return table;
}

ImageData toneMap(const ImageData& source, const std::vector<unsigned char>& table) {
  KALVORA_CHECK(table.size() == 3 * 65536, "toneMap");
  const PixelFormat& format = source.pixelFormat();
  // Left unfilled because the loops below write every byte.
  ImageData mapped(source.width(), source.height(), PixelFormat(format.channels, 1, 1),
                   ImageData::Fill::none);
  const MemoryBlockRef<half> h = source.asMemoryBlock<half>();
  const MemoryBlockRef<unsigned char> u = mapped.asMemoryBlock<unsigned char>();
  // One output byte per half: the loops use a single index for both blocks.
  KALVORA_CHECK(h.size() == u.size(), "toneMap");
  const std::uint16_t* in = reinterpret_cast<const std::uint16_t*>(h.data());
  const unsigned char* lookup = table.data();
  unsigned char* out = u.data();
  const int count = h.size();
  int i = 0;
  for (; i + 2 < count; i += 3) {
    out[i] = lookup[in[i]];
    out[i + 1] = lookup[65536 + in[i + 1]];
    out[i + 2] = lookup[2 * 65536 + in[i + 2]];
  }
  // Maps the one or two samples left when the count is no multiple of three. Of 8 samples, the
  // loop above takes 0 to 5, and 6 and 7 use the first and second channel tables.
  for (int c = 0; i < count; ++i, ++c)
    out[i] = lookup[c * 65536 + in[i]];
  return mapped;
}

// Builds all 196608 table entries for this one image; for several images under the same settings,
// make the table once and use the other overload.
ImageData toneMap(const ImageData& source, const ToneSettings& settings) {
  return toneMap(source, toneMapTable(settings));
}
