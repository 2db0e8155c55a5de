/*
 * Serves tiles whose samples are computed from their address, so a reader can tell which tile it
 * got. readTile logs the read, waits at a closed gate, throws if told to, and only then writes
 * pixels. One mutex guards log, gate and failure, so another thread can steer a waiting read.
 */
#include "MemoryTileSource.h"

#include <Imath/half.h>

#include <cstring>

MemoryTileSource::MemoryTileSource(const std::string& geometryName, int w, int h, int tile,
                                   const PixelFormat& format) {
  url = "memory:" + geometryName;
  geometry = geometryName;
  roundingMode = "UP";
  pixelFormat = format;
  compression = "NONE";
  tileWidth = tileHeight = tile;
  width = w;
  height = h;
}

// Column 1, row 2 at level 0 of face 0 gives 34 / 65536; the leading 1 keeps the first tile from
// being zero.
float MemoryTileSource::sampleValue(int column, int row, int level, int face) {
  return static_cast<float>(1 + column + 16 * row + 256 * level + 4096 * face) / 65536.0f;
}

void MemoryTileSource::readTile(MemoryBlock<char>& tile, int column, int row, int level, int face) {
  const Address address(column, row, level, face);
  {
    std::unique_lock<std::mutex> lock(mutex);
    readLog.push_back(address);
    ++count;
    // The wait releases the mutex, so reads() and openGate() can run meanwhile.
    if (gateClosed && address == gate)
      gateOpened.wait(lock, [&] { return !gateClosed; });
    if (hasFailure && address == failure)
      throw EIosFailure(std::ostringstream() << failureMessage);
  }
  if (fill) {
    fill(tile, address);
    return;
  }
  const float value = sampleValue(column, row, level, face);
  if (pixelFormat.isHalf()) {
    const half h(value);
    auto* samples = reinterpret_cast<half*>(tile.data());
    for (int i = 0; i < tile.size() / 2; ++i)
      samples[i] = h;
  } else {
    // Level and face add multiples of 256, which the mask drops: 290 at level 1 becomes 34.
    std::memset(tile.data(), static_cast<int>(value * 65536.0f) & 0xFF,
                static_cast<std::size_t>(tile.size()));
  }
}

std::vector<MemoryTileSource::Address> MemoryTileSource::reads() const {
  std::lock_guard<std::mutex> lock(mutex);
  return readLog;
}

void MemoryTileSource::failAt(const Address& failing, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex);
  hasFailure = true;
  failure = failing;
  failureMessage = text;
}

void MemoryTileSource::closeGateAt(const Address& gated) {
  std::lock_guard<std::mutex> lock(mutex);
  gateClosed = true;
  gate = gated;
}

void MemoryTileSource::openGate() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    gateClosed = false;
  }
  // Several reads can wait at the gate, so all are woken.
  gateOpened.notify_all();
}
