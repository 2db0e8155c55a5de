/*
 * Works out how many leading bytes of a tiled OpenEXR file hold its header and tile offsets. The
 * given prefix is wrapped in a stream that throws when a read runs past it, so OpenEXR's own
 * header parser shows whether more bytes are needed. Once the header parses, its window, tile size
 * and level mode give the tile count, and eight bytes per tile are added to the stream position.
 * The offsets are not read and may lie beyond the prefix.
 */
#include "libimageio/OpenEXRMetadataExtent.h"

#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfTileDescription.h>
#include <OpenEXR/ImfVersion.h>
#include <OpenEXR/ImfXdr.h>

#include <algorithm>
#include <cstring>

namespace {

// Thrown by PrefixStream when the header needs bytes it does not have; derived from
// nothing the library catches.
struct PrefixEnded {};

class PrefixStream : public Imf::IStream {
public:
  // Keeps the pointer without copying, so the bytes must outlive the stream.
  PrefixStream(const char* bytes, std::size_t count)
      : Imf::IStream("prefix"), bytes(bytes), count(count) {}
  bool read(char c[], int n) override {
    // Reading up to the last byte is allowed: with 100 bytes and position 96, four more pass and
    // five throw.
    if (n < 0 || position + static_cast<std::uint64_t>(n) > count)
      throw PrefixEnded();
    std::memcpy(c, bytes + position, static_cast<std::size_t>(n));
    position += static_cast<std::uint64_t>(n);
    return true;
  }
  std::uint64_t tellg() override { return position; }
  void seekg(std::uint64_t at) override { position = at; }

private:
  const char* bytes;
  std::size_t count;
  std::uint64_t position = 0;
};

// For 5, rounding down gives 2 and rounding up gives 3; 0 and 1 both give 0.
int roundedLog2(std::uint64_t x, Imf::LevelRoundingMode mode) {
  int log = 0;
  if (mode == Imf::ROUND_DOWN) {
    while (x > 1) {
      x >>= 1;
      ++log;
    }
  } else {
    std::uint64_t power = 1;
    while (power < x) {
      power <<= 1;
      ++log;
    }
  }
  return log;
}

// A size of 5 at level 1 becomes 2 rounded down or 3 rounded up, and never less than 1.
std::uint64_t levelSize(std::uint64_t size, int level, Imf::LevelRoundingMode mode) {
  std::uint64_t result = size >> level;
  if (mode == Imf::ROUND_UP && (result << level) < size)
    ++result;
  return std::max<std::uint64_t>(result, 1);
}

std::uint64_t tilesAcross(std::uint64_t pixels, std::uint64_t tile) {
  return (pixels + tile - 1) / tile;
}

// The number of tiles of every level, as the library lays out its offset tables.
std::uint64_t tileCount(const Imf::Header& header) {
  const Imath::Box2i& window = header.dataWindow();
  // Widened before subtracting, since the difference of two ints can overflow; the window's
  // maximum is inclusive, hence the 1.
  const std::uint64_t width =
      static_cast<std::uint64_t>(static_cast<long long>(window.max.x) - window.min.x + 1);
  const std::uint64_t height =
      static_cast<std::uint64_t>(static_cast<long long>(window.max.y) - window.min.y + 1);
  const Imf::TileDescription& tiles = header.tileDescription();
  // Prevents a division by zero in tilesAcross; the caller takes 0 as a header it cannot size.
  if (tiles.xSize == 0 || tiles.ySize == 0)
    return 0;
  const auto levelTiles = [&](int lx, int ly) {
    return tilesAcross(levelSize(width, lx, tiles.roundingMode), tiles.xSize) *
           tilesAcross(levelSize(height, ly, tiles.roundingMode), tiles.ySize);
  };
  std::uint64_t count = 0;
  switch (tiles.mode) {
  case Imf::ONE_LEVEL: count = levelTiles(0, 0); break;
  case Imf::MIPMAP_LEVELS: {
    // The longer side sets the level count while the shorter stays at 1: an 8 x 2 window with
    // tiles of 4 has levels of 2, 1, 1 and 1 tiles, 5 in all.
    const int levels = roundedLog2(std::max(width, height), tiles.roundingMode) + 1;
    for (int l = 0; l < levels; ++l)
      count += levelTiles(l, l);
    break;
  }
  case Imf::RIPMAP_LEVELS: {
    const int xLevels = roundedLog2(width, tiles.roundingMode) + 1;
    const int yLevels = roundedLog2(height, tiles.roundingMode) + 1;
    for (int ly = 0; ly < yLevels; ++ly)
      for (int lx = 0; lx < xLevels; ++lx)
        count += levelTiles(lx, ly);
    break;
  }
  default: return 0;
  }
  return count;
}

} // namespace

OpenEXRMetadataExtent openEXRMetadataExtent(const char* bytes, std::size_t count) {
  OpenEXRMetadataExtent extent;
  try {
    PrefixStream stream(bytes, count);
    int magic = 0, version = 0;
    Imf::Xdr::read<Imf::StreamIO>(stream, magic);
    Imf::Xdr::read<Imf::StreamIO>(stream, version);
    // Multi-part files hold several headers before their offset tables, so the sum below would not
    // fit them.
    if (magic != Imf::MAGIC || !Imf::isTiled(version) || Imf::isMultiPart(version) ||
        Imf::isNonImage(version))
      return extent;
    Imf::Header header;
    header.readFrom(stream, version);
    const std::uint64_t tiles = tileCount(header);
    if (tiles == 0)
      return extent;
    extent.result = OpenEXRMetadataExtent::Result::found;
    // The stream now stands just after the header: one ending at byte 400 with 5 tiles gives 440.
    extent.end = stream.tellg() + tiles * sizeof(std::uint64_t);
  } catch (const PrefixEnded&) {
    extent.result = OpenEXRMetadataExtent::Result::needMore;
  } catch (...) {
    // A header the library cannot read is reported when a reader opens the file.
    extent.result = OpenEXRMetadataExtent::Result::unknown;
  }
  return extent;
}
