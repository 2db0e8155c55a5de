/*
 * Serves image tiles made up in memory, so that tests know each pixel in advance and can steer the
 * reads. readTile() logs the request, passes the level gate and the tile's own gate, throws a
 * planned failure if there is one, and only then fills the block. One mutex guards the log, the
 * gates and the failures, and gateOpened wakes readers held at a tile's gate. With the address
 * pattern, decode() recovers from a pixel the tile and position it came from.
 */
#include "MemoryTileSource.h"

#include <Imath/half.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {
// Tiles of the levels above `level` in one face's quadtree: 1 + 4 + ... + 4^(level-1).
int tilesAbove(int level) { return ((1 << (2 * level)) - 1) / 3; }

// Each face's quadtree up to level 4 has 341 tiles; so every tile of six faces has an
// index below 2048, the largest range of whole numbers halves hold exactly.
constexpr int deepestLevel = 4;
constexpr int tilesPerFace = 341;
constexpr int exactInHalf = 2048;
// Column 3, row 1, level 2 of face 1 gives 341 + 5 + 4 + 3 = 353.
int tileIndex(int column, int row, int level, int face) {
  return face * tilesPerFace + tilesAbove(level) + (row << level) + column;
}
} // namespace

MemoryTileSource::MemoryTileSource(const std::string& geometryName, int w, int h, int tile,
                                   const PixelFormat& format) {
  url = "memory:" + geometryName;
  geometry = geometryFromText(geometryName);
  roundingMode = RoundingMode::up;
  pixelFormat = format;
  compression = "NONE";
  tileWidth = tileHeight = tile;
  width = w;
  height = h;
}

// Values differ between tiles as long as column, row and level stay below 16, and the 1 keeps the
// first tile from being zero. Column 2, row 1, level 1, face 0 gives 275 / 65536.
float MemoryTileSource::sampleValue(int column, int row, int level, int face) {
  return static_cast<float>(1 + column + 16 * row + 256 * level + 4096 * face) / 65536.0f;
}

void MemoryTileSource::setColour(float red, float green, float blue) {
  if (!pixelFormat.isHalf())
    throw std::logic_error("coloured memory tiles need half floats");
  pattern = Pattern::colour;
  colour[0] = red;
  colour[1] = green;
  colour[2] = blue;
}

void MemoryTileSource::useAddressPattern() {
  if (!pixelFormat.isHalf() || tileWidth > exactInHalf)
    throw std::logic_error("address patterns need half floats and tiles of at most 2048 pixels");
  pattern = Pattern::addresses;
}

// Undoes tileIndex() step by step. 353 gives face 1 and rest 12; 12 lies between tilesAbove(2) = 5
// and tilesAbove(3) = 21, so the level is 2; the rest 7 splits into column 3 and row 1.
MemoryTileSource::Texel MemoryTileSource::decode(const ImageData& pixels, int x, int y) {
  const TypedImageView<half> view = pixels.as<half>();
  int index = static_cast<int>(static_cast<float>(view(x, y, 0)));
  const int face = index / tilesPerFace;
  index -= face * tilesPerFace;
  int level = 0;
  while (tilesAbove(level + 1) <= index)
    ++level;
  index -= tilesAbove(level);
  const Address tile(index & ((1 << level) - 1), index >> level, level, face);
  return Texel{tile, static_cast<int>(static_cast<float>(view(x, y, 1))),
               static_cast<int>(static_cast<float>(view(x, y, 2)))};
}

void MemoryTileSource::readTile(MemoryBlock<char>& tile, int column, int row, int level, int face) {
  const Address address(column, row, level, face);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Logged before anything can throw, so reads() also shows cancelled and failed reads.
    readLog.push_back(address);
    ++count;
  }
  throwIfCancelled();
  // Passed without holding the mutex, so that reads() and other tiles' reads are not blocked
  // meanwhile.
  if (levelGate && level == gatedLevel)
    levelGate->pass(*this);
  {
    std::unique_lock<std::mutex> lock(mutex);
    // A tile without a gate passes at once. The time limit turns a forgotten gate into an error
    // instead of a hang.
    if (!gateOpened.wait_for(lock, std::chrono::milliseconds(gateLimitMs),
                             [&] { return gates.count(address) == 0 || isCancelled(); }))
      throw std::logic_error("a test left the gate of a tile closed");
    // The wait also ends on cancellation, which takes precedence over a planned failure.
    throwIfCancelled();
    const auto failure = failures.find(address);
    if (failure != failures.end())
      throw EIosFailure(std::ostringstream() << failure->second);
  }
  if (fill) {
    fill(tile, address);
    return;
  }
  switch (pattern) {
  case Pattern::colour: fillColour(tile); return;
  case Pattern::addresses: fillAddresses(tile, address); return;
  case Pattern::grey: break;
  }
  const float value = sampleValue(column, row, level, face);
  if (pixelFormat.isHalf()) {
    const half h(value);
    auto* samples = reinterpret_cast<half*>(tile.data());
    for (int i = 0; i < tile.size() / 2; ++i)
      samples[i] = h;
  } else {
    // Only the low byte of the numerator fits: 275 becomes 19. Tiles that differ just in level or
    // face therefore look alike here.
    std::memset(tile.data(), static_cast<int>(value * 65536.0f) & 0xFF,
                static_cast<std::size_t>(tile.size()));
  }
}

void MemoryTileSource::fillColour(MemoryBlock<char>& tile) const {
  const half rgb[3] = {half(colour[0]), half(colour[1]), half(colour[2])};
  auto* samples = reinterpret_cast<half*>(tile.data());
  // The size is in bytes and a half takes two; samples are interleaved, three to a pixel.
  for (int i = 0; i < tile.size() / 2; ++i)
    samples[i] = rgb[i % 3];
}

void MemoryTileSource::fillAddresses(MemoryBlock<char>& tile, const Address& a) const {
  // Thrown on the loader thread, this ends the loader: a test cannot miss it.
  if (std::get<2>(a) > deepestLevel)
    throw std::logic_error("tile beyond the levels of address patterns");
  const int index = tileIndex(std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<3>(a));
  auto* samples = reinterpret_cast<half*>(tile.data());
  for (int y = 0; y < tileHeight; ++y)
    for (int x = 0; x < tileWidth; ++x) {
      half* pixel = samples + 3 * (y * tileWidth + x);
      pixel[0] = half(static_cast<float>(index));
      pixel[1] = half(static_cast<float>(x));
      pixel[2] = half(static_cast<float>(y));
    }
}

std::vector<MemoryTileSource::Address> MemoryTileSource::reads() const {
  std::lock_guard<std::mutex> lock(mutex);
  return readLog;
}

void MemoryTileSource::failAt(const Address& failing, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex);
  failures[failing] = text;
}

void MemoryTileSource::cancel() {
  {
    // The flag is set under the lock because a reader between its check and its sleep would
    // otherwise miss the wake-up.
    std::lock_guard<std::mutex> lock(mutex);
    IImageTileSource::cancel();
    gateOpened.notify_all();
  }
  if (levelGate)
    levelGate->cancelled();
}

void MemoryTileSource::closeGateAt(const Address& gated) {
  std::lock_guard<std::mutex> lock(mutex);
  gates.insert(gated);
}

// Notified under the lock: a reader that leaves the gate may end the last use of
// this source, which the test may then destroy.
void MemoryTileSource::openGate(const Address& gated) {
  std::lock_guard<std::mutex> lock(mutex);
  gates.erase(gated);
  gateOpened.notify_all();
}

void MemoryTileSource::openGate() {
  std::lock_guard<std::mutex> lock(mutex);
  gates.clear();
  gateOpened.notify_all();
}

// Neither field is guarded by the mutex, so set the gate before any thread reads.
void MemoryTileSource::gateLevel(int level, std::shared_ptr<ReadGate> gate) {
  gatedLevel = level;
  levelGate = std::move(gate);
}

