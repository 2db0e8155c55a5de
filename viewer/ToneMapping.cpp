#include "viewer/ToneMapping.h"

#include <cmath>

SoftwareImplementedToneMapper::SoftwareImplementedToneMapper()
    : gamma(1.0f), exposure(0.0f), desaturation(0.0f), whiteBalance{0.0f, 0.0f, 0.0f} {}

SoftwareImplementedToneMapper::~SoftwareImplementedToneMapper() = default;

void SoftwareImplementedToneMapper::setGamma(float newGamma) {
  gammaTable.allocate(gammaTableSize);
  const double exponent = 1.0 / newGamma;
  for (int i = 0; i < gammaTableSize; ++i)
    gammaTable.data()[i] = static_cast<unsigned char>(
        255.0 * std::pow(static_cast<double>(i) / (gammaTableSize - 1), exponent));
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
