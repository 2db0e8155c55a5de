#pragma once
// A tile source in memory: every tile's pixels encode its address, reads are
// counted and recorded, and a chosen tile can fail or wait at a gate.

#include "libimageio/ImageTileContainer.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <tuple>
#include <vector>

class MemoryTileSource : public IImageTileSource {
public:
  using Address = std::tuple<int, int, int, int>; // column, row, level, face

  MemoryTileSource(const std::string& geometry, int width, int height, int tile,
                   const PixelFormat& pixelFormat = PixelFormat("R=16f G=16f B=16f"));

  void readTile(MemoryBlock<char>& tile, int column, int row, int level, int face) override;

  // The value every sample of a tile holds (as a half or a byte).
  static float sampleValue(int column, int row, int level, int face);

  std::vector<Address> reads() const;
  int readCount() const { return count.load(); }
  // Reads of `failing` throw EIosFailure with `failureText`.
  void failAt(const Address& failing, const std::string& failureText);
  // Reads of `gated` wait until openGate().
  void closeGateAt(const Address& gated);
  void openGate();
  // Called for every tile read instead of the address pattern, when set.
  std::function<void(MemoryBlock<char>&, const Address&)> fill;

private:
  mutable std::mutex mutex;
  std::condition_variable gateOpened;
  std::vector<Address> readLog;
  std::atomic<int> count{0};
  bool hasFailure = false;
  Address failure;
  std::string failureMessage;
  bool gateClosed = false;
  Address gate;
};
