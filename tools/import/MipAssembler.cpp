/*
 * Builds the coarser levels of a pyramid on the callers' own threads. add() is a loop that writes
 * a tile, halves it and leaves the half in its parent; whichever call brings the last child
 * carries that parent up a level, down to level 0. One mutex guards writing and another the
 * waiting parents, and they are not held together, so halving can run in parallel.
 */
#include "tools/import/MipAssembler.h"

#include "libutil/Exceptions.h"

#include <algorithm>

MipAssembler::MipAssembler(IImageTileSink& target, TerminalProgress* bar)
    : sink(target), progress(bar), writer(target) {}

long long MipAssembler::tileCount() const {
  long long count = 0;
  for (int level = 0; level <= sink.maxLevel(); ++level)
    count += static_cast<long long>(sink.tilesX(level)) * sink.tilesY(level);
  return count * sink.faces();
}

bool MipAssembler::complete() const {
  std::lock_guard<std::mutex> lock(parentsMutex);
  return parents.empty();
}

std::size_t MipAssembler::mostTilesWaiting() const {
  std::lock_guard<std::mutex> lock(parentsMutex);
  return mostParents;
}

void MipAssembler::add(RgbImage tile, int column, int row, int face) {
  const int side = sink.tileSize();
  for (int level = sink.maxLevel();; --level) {
    {
      std::lock_guard<std::mutex> lock(sinkMutex);
      if (failure)
        std::rethrow_exception(failure);
      try {
        writer.writeTile(tile, 0, 0, column, row, level, face);
      } catch (...) {
        failure = std::current_exception();
        throw;
      }
      ++written;
    }
    if (progress)
      progress->advance();
    if (level == 0)
      return;
    // Each parent pixel is the mean of the 2 x 2 children it covers; on an odd
    // level's last column or row the edge pixel stands in for the missing one.
    const int parentLevel = level - 1;
    const int halfWidth = (tile.width + 1) / 2, halfHeight = (tile.height + 1) / 2;
    const RgbImage half = halveImage(tile, halfWidth, halfHeight);
    const Key key{face, parentLevel, row / 2, column / 2};
    RgbImage done;
    {
      std::lock_guard<std::mutex> lock(parentsMutex);
      auto found = parents.find(key);
      if (found == parents.end()) {
        Parent parent;
        const int pc = column / 2, pr = row / 2;
        parent.pixels = RgbImage(std::min(side, sink.levelWidth(parentLevel) - pc * side),
                                 std::min(side, sink.levelHeight(parentLevel) - pr * side));
        // A parent at the right or bottom edge may have fewer than four children: with 5 tiles
        // across, column 4 has pc = 2 and min(2, 5 - 4) = 1 child in that direction.
        parent.expected =
            (std::min(2, sink.tilesX(level) - 2 * pc)) * (std::min(2, sink.tilesY(level) - 2 * pr));
        found = parents.emplace(key, std::move(parent)).first;
        mostParents = std::max(mostParents, parents.size());
      }
      Parent& parent = found->second;
      const int ox = (column % 2) * side / 2, oy = (row % 2) * side / 2;
      KALVORA_CHECK(ox + half.width <= parent.pixels.width &&
                        oy + half.height <= parent.pixels.height,
                    "MipAssembler::add");
      for (int y = 0; y < half.height; ++y)
        std::copy_n(&half.at(0, y), half.width, &parent.pixels.at(ox, oy + y));
      // This counts arrivals without telling children apart, so each full-resolution tile must be
      // added exactly once.
      if (++parent.received < parent.expected)
        return;
      // Taken out of the map under the lock, the finished parent belongs to this thread alone and
      // can be written after the lock is released.
      done = std::move(parent.pixels);
      parents.erase(found);
    }
    tile = std::move(done);
    column /= 2;
    row /= 2;
  }
}
