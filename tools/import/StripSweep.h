#pragma once
// Makes the full-resolution tiles of one or more faces from one input picture
// read once from top to bottom in strips. Tiles are made as soon as the rows
// their filters reach have been read, several at once on every core, and rows
// that no tile still to come reaches make room for the next strip; so the input
// is held only as a band of rows, however large it is.

#include "tools/import/FaceSamplers.h"
#include "tools/import/MipAssembler.h"
#include "tools/import/PictureStrips.h"

#include <functional>
#include <vector>

struct SweepTile {
  int face, column, row;
  int firstRow, lastRow; // of the input
};

class StripSweep {
public:
  // The full-resolution tiles of `faces` of `sink`, and the band of input rows
  // they need at most (found by walking the sweep without doing the work).
  StripSweep(const IImageTileSink& sink, const FaceSampler& sampler, const std::vector<int>& faces,
             int inputHeight);

  // The most input rows held at once.
  int windowRows() const { return window; }

  // Reads `input` and hands every tile, sampled and scaled by `exposure`, to
  // `assembler`. `checkInterrupted` is called between pieces of work and ends the
  // sweep by throwing.
  void run(PictureStrips& input, double exposure, MipAssembler& assembler,
           const std::function<void()>& checkInterrupted);

  // How many input rows are read at a time, and how many tiles are made together.
  static constexpr int stripRows = 32;

private:
  // Calls step(readUntil, firstTile, endTile) for each step of the sweep: read
  // rows up to readUntil, then make tiles [firstTile, endTile).
  void walk(const std::function<void(int, std::size_t, std::size_t)>& step) const;

  const IImageTileSink& sink;
  const FaceSampler& sampler;
  int inputHeight;
  int tilesAtOnce;
  std::vector<SweepTile> tiles;         // by last row needed
  std::vector<int> firstRowStillNeeded; // [i]: min firstRow of tiles[i..]
  int window = 0;
};
