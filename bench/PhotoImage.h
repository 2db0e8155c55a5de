#pragma once
// A photo-like tiled OpenEXR image for the benchmarks, written with our own sink
// into a private temporary folder.

#include "libimageio/ImageTileContainer.h"

#include <Imath/half.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench {

constexpr int imageSide = 4096;
constexpr int tileSide = 512;
constexpr int tilesPerSide = imageSide / tileSide;

// Smooth light falloff, soft structure, hard-edged blocks and sensor noise over a
// range of about six stops: close enough to a photograph for ZIP to work as usual.
inline float photoValue(int x, int y, int channel, int scale) {
  const double fx = static_cast<double>(x) * scale;
  const double fy = static_cast<double>(y) * scale;
  const double light = std::exp2(6.0 * (1.0 - fy / imageSide)) / 16.0;
  const double structure =
      0.5 + 0.3 * std::sin(fx * 0.004 + channel) * std::cos(fy * 0.003 - channel);
  const double block = (static_cast<int>(fx) / 300 + static_cast<int>(fy) / 170) % 3 * 0.1;
  std::uint32_t hash = static_cast<std::uint32_t>(x) * 73856093u ^
                       static_cast<std::uint32_t>(y) * 19349663u ^
                       static_cast<std::uint32_t>(channel) * 83492791u;
  hash ^= hash >> 13;
  hash *= 0x5bd1e995u;
  hash ^= hash >> 15;
  const double noise = (static_cast<double>(hash & 0xffff) / 65535.0 - 0.5) * 0.04;
  return static_cast<float>(light * (structure + block + noise));
}

inline void writePhotoImage(const std::string& path) {
  std::unique_ptr<IImageTileSink> sink(openImageSinkForWriting(
      halfRGBParameters(path, ImageGeometry::flat, imageSide, imageSide, tileSide, "ZIP")));
  MemoryBlock<char> block(sink->bytesPerTile());
  half* pixels = reinterpret_cast<half*>(block.data());
  for (int level = 0; level <= sink->maxLevel(); ++level) {
    const int scale = 1 << (sink->maxLevel() - level);
    for (int row = 0; row < sink->tilesY(level); ++row)
      for (int column = 0; column < sink->tilesX(level); ++column) {
        for (int y = 0; y < tileSide; ++y)
          for (int x = 0; x < tileSide; ++x)
            for (int channel = 0; channel < 3; ++channel)
              pixels[(y * tileSide + x) * 3 + channel] =
                  half(photoValue(column * tileSide + x, row * tileSide + y, channel, scale));
        sink->writeTile(block, column, row, level, 0);
      }
  }
}

} // namespace bench
