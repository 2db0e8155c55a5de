#pragma once
// Tone mapping on the CPU: the parameters every renderer keeps (gamma, exposure,
// desaturation, white balance) with the gamma curve they give, and the copy of a
// tile that a texture keeps so that new parameters can be applied without the tile.

#include "libutil/ImageData.h"
#include "libutil/MemoryBlock.h"
#include "libutil/PixelFormat.h"

// The renderer's own copy of a tile, so that new tone-mapping parameters can be
// applied without the tile. The -1 values make the first check map the pixels.
struct ToneMapCache {
  ImageData source; // contiguous, interleaved
  PixelFormat pixelFormat;
  float appliedGamma = -1.0f;
  float appliedExposure = -1.0f;
  float appliedWhiteBalance[3] = {-1.0f, -1.0f, -1.0f};
};

class SoftwareImplementedToneMapper {
public:
  static constexpr int gammaTableSize = 10000;

  SoftwareImplementedToneMapper();
  SoftwareImplementedToneMapper(const SoftwareImplementedToneMapper&) = delete;
  SoftwareImplementedToneMapper& operator=(const SoftwareImplementedToneMapper&) = delete;
  virtual ~SoftwareImplementedToneMapper();

  virtual void setGamma(float gamma);
  virtual void setDesaturation(float desaturation);
  // In f-stops: the linear factor is 2^exposure.
  virtual void setExposure(float exposure);
  // Divisors of the red, green and blue channels.
  virtual void setWhiteBalance(const float& red, const float& green, const float& blue);

  float getGamma() const { return gamma; }
  float getDesaturation() const { return desaturation; }
  float getExposure() const { return exposure; }
  const float* getWhiteBalance() const { return whiteBalance; }
  const MemoryBlock<unsigned char>& getGammaTable() const { return gammaTable; }

protected:
  MemoryBlock<unsigned char> gammaTable;
  float gamma;
  float exposure;
  float desaturation;
  float whiteBalance[3];
};
