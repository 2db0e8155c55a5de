/*
 * Makes the full-resolution tiles in one pass down the input. The constructor finds the rows each
 * tile needs, orders the tiles by their last row and rehearses the pass through walk() to size the
 * row window. run() repeats that walk, reading rows into a ring, sampling each batch in parallel
 * and handing the tiles to the assembler. Both walks must cut the same batches, or the window
 * could be too small.
 */
#include "tools/import/StripSweep.h"

#include "libutil/Exceptions.h"
#include "viewer/ParallelFor.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {
// Half floats end at 65504; what cannot be stored becomes the nearest that can,
// and a value that is no number at all black.
float storable(float value) {
  // Tested first because std::min and std::max would let a NaN through here.
  if (std::isnan(value))
    return 0.0f;
  return std::min(std::max(value, -65504.0f), 65504.0f);
}
} // namespace

StripSweep::StripSweep(const IImageTileSink& target, const FaceSampler& faceSampler,
                       const std::vector<int>& faces, int height)
    : sink(target), sampler(faceSampler), inputHeight(height),
      tilesAtOnce(4 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))) {
  const int level = sink.maxLevel();
  const int side = sink.tileSize();
  for (int face : faces)
    for (int row = 0; row < sink.tilesY(level); ++row)
      for (int column = 0; column < sink.tilesX(level); ++column) {
        SweepTile tile{face, column, row, 0, 0};
        const int x0 = column * side, y0 = row * side;
        sampler.rowRange(face, x0, y0, std::min(side, sink.levelWidth(level) - x0),
                         std::min(side, sink.levelHeight(level) - y0), tile.firstRow, tile.lastRow);
        tiles.push_back(tile);
      }
  std::stable_sort(tiles.begin(), tiles.end(),
                   [](const SweepTile& a, const SweepTile& b) { return a.lastRow < b.lastRow; });
  // Holds the least first row of tile i and all after it, with inputHeight as the end mark: first
  // rows 40, 10 and 30 give 10, 10 and 30.
  firstRowStillNeeded.assign(tiles.size() + 1, inputHeight);
  for (std::size_t i = tiles.size(); i-- > 0;)
    firstRowStillNeeded[i] = std::min(firstRowStillNeeded[i + 1], tiles[i].firstRow);
  // A batch needs every row from the earliest still wanted up to readUntil: 300 wanted with 500
  // read means 200 rows held.
  walk([&](int readUntil, std::size_t first, std::size_t) {
    window = std::max(window, readUntil - std::min(firstRowStillNeeded[first], readUntil));
  });
}

void StripSweep::walk(const std::function<void(int, std::size_t, std::size_t)>& step) const {
  int read = 0;
  std::size_t next = 0;
  while (next < tiles.size()) {
    // Read on until a batch is ready that keeps every core busy, or the input ends.
    std::size_t end = next;
    do {
      read = std::min(inputHeight, read + stripRows);
      // Each lastRow must be below inputHeight, or the outer loop would not end.
      while (end < tiles.size() && tiles[end].lastRow < read)
        ++end;
    } while (read < inputHeight && end - next < static_cast<std::size_t>(tilesAtOnce));
    step(read, next, end);
    next = end;
  }
}

void StripSweep::run(PictureStrips& input, double exposure, MipAssembler& assembler,
                     const std::function<void()>& checkInterrupted) {
  RowWindow rows(input.width(), window);
  const int level = sink.maxLevel();
  const int side = sink.tileSize();
  int read = 0;
  walk([&](int readUntil, std::size_t first, std::size_t end) {
    while (read < readUntil) {
      checkInterrupted();
      // A strip never wraps round the ring's end in one read: it is cut there.
      const int count =
          std::min({stripRows, readUntil - read, rows.capacity() - read % rows.capacity()});
      // With a ring of 100 rows and 96 read, count is at most 4, so the rows land in one unbroken
      // block.
      input.read(read, count, rows.row(read));
      read += count;
    }
    // The whole batch must be done before the next strip is read, since that overwrites ring rows
    // these calls may still be sampling.
    forEachInParallel(static_cast<int>(end - first), [&](int i) {
      checkInterrupted();
      const SweepTile& at = tiles[first + static_cast<std::size_t>(i)];
      const int x0 = at.column * side, y0 = at.row * side;
      RgbImage tile(std::min(side, sink.levelWidth(level) - x0),
                    std::min(side, sink.levelHeight(level) - y0));
      sampler.sample(rows, at.face, x0, y0, tile);
      const auto scale = static_cast<float>(exposure);
      for (RgbPixel& p : tile.pixels)
        p = RgbPixel{storable(p.r * scale), storable(p.g * scale), storable(p.b * scale)};
      assembler.add(std::move(tile), at.column, at.row, at.face);
    });
  });
}
