/*
 * Reduces a tile of half-float RGB pixels to one value per channel, in two ways. Both functions
 * put the format through the same check and then read the pixels as packed triples. The plain
 * average lets bright pixels dominate, while the chromaticity divides each pixel by its own grey
 * first, so that dark and bright ones count alike.
 */
#include "viewer/ColourStatistics.h"

#include "libutil/Exceptions.h"

#include <Imath/half.h>

namespace {
// Integer formats carry no light values; they are taken as neutral.
bool hasLightValues(const PixelFormat& format) {
  KALVORA_CHECK(format.isRGB(), "colour statistics: pf.isRGB()");
  if (!format.isFloatingPoint())
    return false;
  KALVORA_CHECK(format.isHalf(), "colour statistics: pf.isHalf()");
  return true;
}
} // namespace

std::array<double, 3> tileAverageColour(const MemoryBlock<char>& pixels,
                                        const PixelFormat& format) {
  if (!hasLightValues(format))
    return {1, 1, 1};
  const auto* h = reinterpret_cast<const half*>(pixels.data());
  const int count = pixels.size() / (format.channels * format.channelSize);
  std::array<double, 3> sum{0, 0, 0};
  for (int i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c)
      sum[c] += static_cast<float>(h[3 * i + c]);
  for (double& s : sum)
    s /= count;
  return sum;
}

std::array<double, 3> tileChromaticity(const MemoryBlock<char>& pixels, const PixelFormat& format) {
  if (!hasLightValues(format))
    return {1, 1, 1};
  const auto* h = reinterpret_cast<const half*>(pixels.data());
  const int count = pixels.size() / (format.channels * format.channelSize);
  std::array<double, 3> v{0, 0, 0};
  for (int i = 0; i < count; ++i) {
    const float r = h[3 * i], g = h[3 * i + 1], b = h[3 * i + 2];
    const float m = static_cast<float>(half((r + g + b) / 3));
    // Black pixels would divide by zero and are left out. A pixel of (200, 100, 0) has grey 100
    // and adds (2, 1, 0).
    if (m > 0) {
      v[0] += r / m;
      v[1] += g / m;
      v[2] += b / m;
    }
  }
  const double mean = (v[0] + v[1] + v[2]) / 3;
  // A tile without a single lit pixel says nothing about the light's colour.
  if (!(mean > 0))
    return {1, 1, 1};
  // Scaling to a mean of 1 also cancels the number of pixels summed.
  for (double& c : v)
    c /= mean;
  return v;
}
