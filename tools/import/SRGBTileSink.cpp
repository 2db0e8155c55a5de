#include "tools/import/SRGBTileSink.h"

#include "libimageio/ImageContainerRegistry.h"
#include "libutil/Exceptions.h"

#include <Imath/half.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Every half float has its code here: 64 kB, made once, so a tile costs a look-up
// per sample instead of a power.
const std::vector<unsigned char>& codeTable() {
  static const std::vector<unsigned char> table = [] {
    std::vector<unsigned char> codes(65536);
    for (unsigned bits = 0; bits < 65536; ++bits) {
      half value;
      value.setBits(static_cast<unsigned short>(bits));
      const double linear = static_cast<float>(value);
      // The comparisons send NaN to 0 before any arithmetic.
      const double clamped = !(linear > 0) ? 0 : linear >= 1 ? 1 : linear;
      const double encoded =
          clamped <= 0.0031308 ? 12.92 * clamped : 1.055 * std::pow(clamped, 1 / 2.4) - 0.055;
      codes[bits] = static_cast<unsigned char>(std::lround(encoded * 255));
    }
    return codes;
  }();
  return table;
}

ImageTileContainerParameters eightBitParameters(const ImageTileContainerParameters& parameters) {
  ImageTileContainerParameters eightBit = parameters;
  eightBit.pixelFormat = PixelFormat("R=8u G=8u B=8u");
  return eightBit;
}

} // namespace

SRGBTileSink::SRGBTileSink(const ImageTileContainerParameters& parameters)
    : ImageTileContainerParameters(parameters),
      target(openImageSinkForWriting(eightBitParameters(parameters))) {
  KALVORA_CHECK(pixelFormat.isRGB() && pixelFormat.isHalf(), "SRGBTileSink");
  // What the image is stored as, so the summary and the messages tell the truth;
  // the pyramid writer sees half floats through writeTile's contract only.
  url = target->url;
  compression = target->compression;
}

SRGBTileSink::~SRGBTileSink() = default;

unsigned char SRGBTileSink::code(unsigned short halfBits) { return codeTable()[halfBits]; }

void SRGBTileSink::writeTile(const MemoryBlockRef<char>& tile, int column, int row, int level,
                             int face) {
  KALVORA_CHECK(tile.size() == bytesPerTile(), "SRGBTileSink::writeTile");
  const std::int32_t samples = tile.size() / 2;
  converted.allocate(samples);
  const auto* in = reinterpret_cast<const std::uint16_t*>(tile.data());
  auto* out = reinterpret_cast<unsigned char*>(converted.data());
  const unsigned char* codes = codeTable().data();
  for (std::int32_t i = 0; i < samples; ++i)
    out[i] = codes[in[i]];
  target->writeTile(converted, column, row, level, face);
}

void SRGBTileSink::finish() { target->finish(); }
