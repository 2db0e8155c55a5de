#pragma once
// A cube panorama in memory for the benchmarks that open one through the viewer:
// tiles made on request, each with bench::smoothTile's pixels, as cheap to "decode"
// as uncompressed ones.

#include "GlBench.h"
#include "tests/support/MemoryTileSource.h"

#include <cstring>
#include <string>

namespace bench {

// Makes `url` open as a cube of `faceSide`-pixel faces in `tileSide`-pixel tiles.
inline void registerSmoothCube(const std::string& url, int faceSide, int tileSide) {
  IImageTileSource::factories().push_back(
      [url, faceSide, tileSide](const std::string& asked) -> IImageTileSource* {
        if (asked != url)
          return nullptr;
        auto* source = new MemoryTileSource("CUBE", faceSide, faceSide, tileSide);
        source->fill = [pattern = smoothTile(tileSide)](MemoryBlock<char>& tile,
                                                        const MemoryTileSource::Address&) {
          std::memcpy(tile.data(), pattern.data(), pattern.size() * sizeof(half));
        };
        return source;
      });
}

} // namespace bench
