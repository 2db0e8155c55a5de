#include "viewer/TilePixels.h"

#include <cstring>

void readTilePixels(IImageTileSource& source, MemoryBlock<char>& pixels, int column, int row,
                    int level, int face) {
  const int bytes = source.bytesPerTile();
  // Tiles come and go by the hundred at one size: pooled memory serves the next
  // tile without the page faults of fresh memory, which cost as much as decoding.
  pixels.allocatePooled(bytes);
  // Edge tiles of a file fill only their top-left part; the rest must not be
  // left-over heap bytes that would reach the statistics or the texture border.
  std::memset(pixels.data(), 0, static_cast<std::size_t>(bytes));
  source.readTile(pixels, column, row, level, face);
}
