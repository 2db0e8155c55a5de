#pragma once
// How the light values of half-float tiles become screen bytes. The viewer owns the
// one value that the keys change and hands a copy, completed with the frame's
// exposure and white balance, to the renderer with every frame.

#include <array>

struct ToneSettings {
  float gamma = 1.0f;
  // In f-stops: the linear factor is 2^exposure.
  float exposure = 0.0f;
  // 0 keeps the colours, 1 leaves grey; the CPU path does not desaturate.
  float desaturation = 0.0f;
  // Divisors of the red, green and blue channels.
  std::array<float, 3> whiteBalance{0.0f, 0.0f, 0.0f};

  bool operator==(const ToneSettings& other) const {
    return gamma == other.gamma && exposure == other.exposure &&
           desaturation == other.desaturation && whiteBalance == other.whiteBalance;
  }
  bool operator!=(const ToneSettings& other) const { return !(*this == other); }
};
