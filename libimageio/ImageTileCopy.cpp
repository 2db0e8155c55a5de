/*
 * Passes the tiles one at a time through a single reused buffer, so memory stays at one tile
 * however large the pyramid is.
 */
#include "libimageio/ImageTileCopy.h"

#include <algorithm>

void copyImageTiles(IImageTileSource& from, IImageTileSink& to) {
  const int top = from.maxLevel();
  MemoryBlock<char> tile(from.bytesPerTile());
  for (int level = 0; level <= top; ++level)
    for (int face = 0; face < from.faces(); ++face)
      for (int row = 0; row < from.tilesY(level); ++row)
        for (int column = 0; column < from.tilesX(level); ++column) {
          // An edge tile of a file fills only its top-left part.
          std::fill(tile.data(), tile.data() + tile.size(), 0);
          from.readTile(tile, column, row, level, face);
          to.writeTile(tile, column, row, level, face);
        }
  // Not reached when a read or write throws, so the sink is then never declared complete.
  to.finish();
}
