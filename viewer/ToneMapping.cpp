#include "viewer/ToneMapping.h"

#include <cmath>

SoftwareImplementedToneMapper::SoftwareImplementedToneMapper()
    : gamma(1.0f), exposure(0.0f), desaturation(0.0f), whiteBalance{0.0f, 0.0f, 0.0f} {}

SoftwareImplementedToneMapper::~SoftwareImplementedToneMapper() = default;

void SoftwareImplementedToneMapper::setGamma(float newGamma) {
  gammaTable.allocate(gammaTableSize);
  const double exponent = 1.0 / newGamma;
  // The gamma keys have no lower limit: below 0 the curve climbs above 1 (to
  // infinity at 0), and such values saturate instead of overflowing a byte.
  for (int i = 0; i < gammaTableSize; ++i) {
    const double value = 255.0 * std::pow(static_cast<double>(i) / (gammaTableSize - 1), exponent);
    gammaTable.data()[i] = value < 255.0 ? static_cast<unsigned char>(value) : 255;
  }
  gamma = newGamma;
}

void SoftwareImplementedToneMapper::setDesaturation(float value) { desaturation = value; }

void SoftwareImplementedToneMapper::setExposure(float value) { exposure = value; }

void SoftwareImplementedToneMapper::setWhiteBalance(const float& red, const float& green,
                                                    const float& blue) {
  whiteBalance[0] = red;
  whiteBalance[1] = green;
  whiteBalance[2] = blue;
}
