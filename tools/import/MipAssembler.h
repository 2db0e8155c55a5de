#pragma once
// Writes a pyramid tile by tile as full-resolution tiles arrive in any order:
// each is written at once and halved into its parent, and a parent is written
// (and halved in turn) as soon as all its children have come. Only parents still
// waiting for children are held, so the memory follows the front of the work
// rather than the size of the image. Children may arrive from several threads.

#include "libimageio/ImagePyramidWriter.h"
#include "libutil/TerminalProgress.h"

#include <exception>
#include <map>
#include <mutex>
#include <tuple>

class MipAssembler {
public:
  // `progress` (may be null) advances by one for every tile written.
  MipAssembler(IImageTileSink& sink, TerminalProgress* progress);

  // A tile of the full-resolution level: `tile` holds its pixels, at most a
  // tile's side each way.
  void add(RgbImage tile, int column, int row, int face);
  // Every tile of every level; parents still waiting mean tiles never came.
  long long tileCount() const;
  bool complete() const;
  // The most coarser tiles held at once waiting for their parts: with the band of
  // input rows, what the memory a run needs follows.
  std::size_t mostTilesWaiting() const;

private:
  struct Parent {
    RgbImage pixels;
    int received = 0;
    int expected = 0;
  };
  using Key = std::tuple<int, int, int, int>; // face, level, row, column

  IImageTileSink& sink;
  TerminalProgress* progress;
  ImagePyramidWriter writer;
  std::mutex sinkMutex;
  mutable std::mutex parentsMutex;
  std::map<Key, Parent> parents;
  std::size_t mostParents = 0; // guarded by parentsMutex
  long long written = 0;       // guarded by sinkMutex
  // The sink's first failure, guarded by sinkMutex: every later write throws it
  // again instead of asking a broken sink once more, so the message the user
  // sees names the cause, whichever thread reports it.
  std::exception_ptr failure;
};
