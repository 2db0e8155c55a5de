#pragma once
// A tile source in memory: reads are counted and recorded, and chosen tiles can
// fail or wait at a gate. What the tiles hold is chosen before the image is built
// (its root tiles are read at once):
// - by default every sample of a tile holds one grey value that encodes the tile's
//   address (sampleValue);
// - with setColour every sample of every tile is that colour, so images of a set can
//   differ in colour and brightness;
// - with useAddressPattern every pixel names its tile and its own place in it
//   (decode), so a texture made from another tile's pixels, or drawn with the wrong
//   part of its tile, can be told apart.
// Threads: reads come from the loader's workers (the roots' from the image's
// constructor); gates and failures are set from the test's. A read may outlive the
// image and the loader (they do not wait for reads that do not end): a test that
// closes gates opens them again with an OpenGates guard, however it ends. A read
// that waits at a gate longer than gateLimitMs throws, so that a gate forgotten
// closed fails the test instead of hanging it. cancel() ends the reads waiting at
// gates, and every later read, with ETerminated, as a cancellable source would.
// A level gate (ReadGate) holds the reads of one level, the roots' included, on
// the opening's thread.

#include "ReadGate.h"
#include "libimageio/ImageTileContainer.h"
#include "libutil/ImageData.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

class MemoryTileSource : public IImageTileSource {
public:
  using Address = std::tuple<int, int, int, int>; // column, row, level, face

  // One pixel of an address pattern: the tile it was read for and its place there.
  struct Texel {
    Address tile;
    int x, y;
  };

  MemoryTileSource(const std::string& geometry, int width, int height, int tile,
                   const PixelFormat& pixelFormat = PixelFormat("R=16f G=16f B=16f"));

  static constexpr long gateLimitMs = 30000;

  void readTile(MemoryBlock<char>& tile, int column, int row, int level, int face) override;
  // Refuses later reads and wakes the reads waiting at the gates.
  void cancel() override;

  // The value every sample of a tile holds by default (as a half or a byte).
  static float sampleValue(int column, int row, int level, int face);

  // Every sample of every tile is (red, green, blue); half formats only.
  void setColour(float red, float green, float blue);
  // Pixel (x, y) of a tile holds red = the tile's index in its pyramid, green = x and
  // blue = y, all whole numbers that half floats hold exactly: tiles of at most 2048
  // pixels, levels up to 4. Half formats only.
  void useAddressPattern();
  // The pixel (x, y) of a half-float tile, or of a texture made from one, read back.
  static Texel decode(const ImageData& pixels, int x, int y);

  std::vector<Address> reads() const;
  int readCount() const { return count.load(); }
  // Reads of `failing` throw EIosFailure with `failureText`; several tiles can fail.
  void failAt(const Address& failing, const std::string& failureText);
  // Reads of `gated` wait until its gate opens; several gates can be closed at once.
  void closeGateAt(const Address& gated);
  void openGate(const Address& gated);
  void openGate(); // every gate
  // Reads of tiles of `level` also pass `gate` (level 0: the roots, read while the
  // image opens). Set before the reads begin.
  void gateLevel(int level, std::shared_ptr<ReadGate> gate);
  // Called for every tile read instead of the pattern, when set.
  std::function<void(MemoryBlock<char>&, const Address&)> fill;

private:
  enum class Pattern { grey, colour, addresses };
  void fillColour(MemoryBlock<char>& tile) const;
  void fillAddresses(MemoryBlock<char>& tile, const Address& address) const;

  Pattern pattern = Pattern::grey;
  float colour[3] = {0, 0, 0};
  mutable std::mutex mutex;
  std::condition_variable gateOpened;
  std::vector<Address> readLog;
  std::atomic<int> count{0};
  std::map<Address, std::string> failures; // tile, text
  std::set<Address> gates;
  int gatedLevel = -1;
  std::shared_ptr<ReadGate> levelGate;
};

// Opens every gate of a source when it goes, however the test ends. Declared after
// what keeps the source alive.
class OpenGates {
public:
  explicit OpenGates(MemoryTileSource& source) : source(source) {}
  OpenGates(const OpenGates&) = delete;
  OpenGates& operator=(const OpenGates&) = delete;
  ~OpenGates() { source.openGate(); }

private:
  MemoryTileSource& source;
};
