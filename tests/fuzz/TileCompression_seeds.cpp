// Writes the seed corpus of fuzz_tile_compression into the folder given as the only
// argument: for every selector byte that the case table distinguishes, a valid
// blob of a smooth tile and, for NONE and ZIP, one of a noisy tile (JPEG only where
// the stream fits). Each file is the selector byte followed by the blob.

#include "TileCompressionFuzzCase.h"

#include "libimageio/TileCompression.h"
#include "libutil/Exceptions.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>

namespace {

void fillSmooth(MemoryBlock<char>& tile, int width, int channels, int channelSize) {
  const int pixelBytes = channels * channelSize;
  for (std::int32_t i = 0; i < tile.size(); ++i) {
    const int pixel = i / pixelBytes;
    const int x = pixel % width;
    const int y = pixel / width;
    const int channel = (i % pixelBytes) / channelSize;
    const double value = 0.5 + 0.45 * std::sin(0.1 * x * (channel + 1) + 0.07 * y);
    tile.data()[i] = static_cast<char>(std::lround(200.0 * value) + (i % channelSize) * 17);
  }
}

bool writeSeed(const std::string& folder, int selector, const char* kind,
               const MemoryBlock<char>& blob) {
  const std::string path = folder + "/seed-" + std::to_string(selector) + "-" + kind;
  std::ofstream file(path, std::ios::binary);
  const char byte = static_cast<char>(selector);
  file.write(&byte, 1);
  file.write(blob.data(), blob.size());
  return static_cast<bool>(file);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " FOLDER\n";
    return 2;
  }
  const std::string folder = argv[1];
  std::mt19937 engine(1);
  int written = 0;
  for (int selector = 0; selector < 96; ++selector) {
    const TileCompressionFuzzCase c = tileCompressionFuzzCase(static_cast<unsigned char>(selector));
    // The JPEG and square cases repeat with period 12 and 48; one of each is enough.
    if (c.name == "JPEG" && selector % 48 >= 12)
      continue;
    const std::unique_ptr<IImageTileCompression> compression(
        makeTileCompression(c.name, c.format, c.tileWidth, c.tileHeight));
    MemoryBlock<char> tile(c.tileWidth * c.tileHeight * c.format.bytesPerPixel());
    MemoryBlock<char> blob;

    fillSmooth(tile, c.tileWidth, c.format.channels, c.format.channelSize);
    try {
      compression->compress(blob, tile);
      written += writeSeed(folder, selector, "smooth", blob) ? 1 : 0;
    } catch (const EIosFailure&) {
      // A JPEG stream larger than the raw tile (tiny tiles): no seed.
    }
    if (c.name != "JPEG") {
      for (std::int32_t i = 0; i < tile.size(); ++i)
        tile.data()[i] = static_cast<char>(engine());
      compression->compress(blob, tile);
      written += writeSeed(folder, selector, "noise", blob) ? 1 : 0;
    }
  }
  std::cout << written << " seeds written to " << folder << "\n";
  return written > 0 ? 0 : 1;
}
