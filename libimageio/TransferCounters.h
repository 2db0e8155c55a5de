#pragma once
// How much a source has fetched over the network: bytes and requests so far, and
// what had been fetched when the viewer drew the image's first frame.
//
// Threads: every member may be called from any thread (the loader's workers count,
// the GUI thread reads and marks); one mutex guards the values.

#include <cstdint>
#include <mutex>

struct TransferFigures {
  std::uint64_t bytes = 0;
  std::uint64_t requests = 0;
};

class TransferCounters {
public:
  void addRequest();
  void addBytes(std::uint64_t count);
  TransferFigures sofar() const;
  // Keeps the figures of now as the first frame's; later calls change nothing.
  void markFirstFrame();
  // Whether markFirstFrame was called, and the figures it kept.
  bool firstFrame(TransferFigures& figures) const;

private:
  mutable std::mutex mutex;
  TransferFigures total;    // guarded by mutex
  TransferFigures first;    // guarded by mutex
  bool firstMarked = false; // guarded by mutex
};
