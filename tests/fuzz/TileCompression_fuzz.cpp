// libFuzzer target for the three tile decompressions: the first
// byte selects compression, pixel format and tile size (TileCompressionFuzzCase.h),
// the rest is the blob. Failures must be the documented exceptions; anything else
// (a sanitizer report, another exception, a broken property below) is a finding.
//
// Properties checked besides memory safety:
// - a failed ZIP uncompress leaves the tile as it was;
// - a NONE or ZIP blob that uncompresses is restored exactly by compress and
//   uncompress of its tile (NONE: the blob is the tile).

#include "TileCompressionFuzzCase.h"

#include "libimageio/TileCompression.h"
#include "libutil/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "tile compression fuzz: property broken: %s\n", what);
    std::abort();
  }
}

void fillMarker(MemoryBlock<char>& tile) {
  for (std::int32_t i = 0; i < tile.size(); ++i)
    tile.data()[i] = static_cast<char>(0xA5 ^ (i * 7));
}

bool isMarker(const MemoryBlock<char>& tile) {
  for (std::int32_t i = 0; i < tile.size(); ++i)
    if (tile.data()[i] != static_cast<char>(0xA5 ^ (i * 7)))
      return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size - 1 > 1u << 20)
    return 0;
  const TileCompressionFuzzCase c = tileCompressionFuzzCase(data[0]);
  const std::unique_ptr<IImageTileCompression> compression(
      makeTileCompression(c.name, c.format, c.tileWidth, c.tileHeight));

  MemoryBlock<char> blob(static_cast<std::int32_t>(size - 1));
  if (size > 1)
    std::memcpy(blob.data(), data + 1, size - 1);
  MemoryBlock<char> tile(c.tileWidth * c.tileHeight * c.format.bytesPerPixel());
  fillMarker(tile);

  try {
    compression->uncompress(tile, blob);
  } catch (const EIosFailure&) {
    // "ZIP uncompress failed" or "JPEG uncompress failed".
    if (c.name == "ZIP")
      require(isMarker(tile), "a failed ZIP uncompress wrote to the tile");
    return 0;
  } catch (const EInternalError&) {
    // NONE: a blob of another size than the tile.
    require(c.name == "NONE", "internal error from a compression other than NONE");
    require(isMarker(tile), "a refused NONE blob wrote to the tile");
    return 0;
  }

  if (c.name == "NONE") {
    require(blob.size() == tile.size() && std::memcmp(blob.data(), tile.data(), blob.size()) == 0,
            "NONE changed the bytes");
  } else if (c.name == "ZIP") {
    MemoryBlock<char> again;
    compression->compress(again, tile);
    MemoryBlock<char> restored(tile.size());
    compression->uncompress(restored, again);
    require(std::memcmp(restored.data(), tile.data(), static_cast<std::size_t>(tile.size())) == 0,
            "ZIP round trip of a decoded tile differs");
  }
  return 0;
}
