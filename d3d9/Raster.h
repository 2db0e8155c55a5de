#pragma once
// The software rasteriser behind the device: drawing calls become commands in a
// queue, and a flush runs the queue over the target in bands of rows, one band per
// task, spread over a pool of worker threads. Every band runs every command in
// order, so each pixel sees the commands in the order they were given, and bands
// never share a pixel: no locks on the target.
//
// The queue is filled by the device's thread only; commands keep what they read
// (texture level 0, glyph masks) alive through shared pointers, and the device
// flushes before anything they read is changed.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kvd3d9 {

// Pixels of one texture level: 0xAARRGGBB per texel.
struct TexelLevel {
  int width = 0, height = 0;
  std::vector<std::uint32_t> texels;
};

// A vertex in window pixels: x, y with pixel centres at +0.5, depth z in [0, 1],
// and 1/w with the attributes divided by w for perspective-correct interpolation.
struct ScreenVertex {
  float x, y, z, invW;
  float uOverW, vOverW;
  float colourOverW[4]; // red, green, blue, alpha in [0, 255]
};

enum class Source { diffuse, texture };
enum class ColourOp { modulate, selectArg1, selectArg2, disable };

// The device state a triangle is drawn with, taken when it is queued.
struct TriangleState {
  std::shared_ptr<const TexelLevel> texture; // null: stage 0 has no texture
  bool textureHasAlpha = false;
  bool linearFilter = false;
  bool clampU = false, clampV = false;
  ColourOp colourOp = ColourOp::modulate;
  Source colourArg1 = Source::texture, colourArg2 = Source::diffuse;
  ColourOp alphaOp = ColourOp::selectArg1;
  Source alphaArg1 = Source::texture, alphaArg2 = Source::diffuse;
  bool blend = false;
  int sourceBlend = 2, destinationBlend = 1; // D3DBLEND values
  bool depthTest = false, depthWrite = false;
  int depthFunction = 4; // D3DCMP value
};

// An 8-bit coverage mask placed at window pixel (x, y), its top-left corner.
struct GlyphMask {
  int width = 0, height = 0;
  std::vector<std::uint8_t> coverage;
};
struct GlyphPlacement {
  int x, y;
  std::shared_ptr<const GlyphMask> mask;
};

struct Command {
  enum Kind { clear, triangle, line, glyphs } kind;
  explicit Command(Kind kind) : kind(kind) {}
  // clear
  bool clearColour = false, clearDepth = false;
  std::uint32_t colour = 0; // also the colour of lines and glyphs, 0xAARRGGBB
  std::uint32_t depthValue = 0;
  int left = 0, top = 0, right = 0, bottom = 0; // the cleared rectangle, exclusive
  // triangle
  ScreenVertex v[3]{};
  std::shared_ptr<const TriangleState> state;
  // line: from (x0, y0) to (x1, y1) in window pixels
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0, width = 1;
  bool antialias = false;
  // glyphs
  std::vector<GlyphPlacement> placements;
};

struct Target {
  std::uint32_t* colour = nullptr; // width * height, 0xAARRGGBB
  std::uint32_t* depth = nullptr;  // null without a depth buffer
  int width = 0, height = 0;
  std::uint32_t depthMaximum = 0; // 2^bits - 1
};

class Rasterizer {
public:
  // `threads` 0: one per core, or KVD3D9_THREADS when set.
  explicit Rasterizer(unsigned threads = 0);
  Rasterizer(const Rasterizer&) = delete;
  Rasterizer& operator=(const Rasterizer&) = delete;
  ~Rasterizer();

  void queue(Command&& command) { commands.push_back(std::move(command)); }
  bool empty() const { return commands.empty(); }
  // Runs every queued command over `target` and empties the queue.
  void flush(const Target& target);
  void discard() { commands.clear(); }
  unsigned threadCount() const { return static_cast<unsigned>(workers.size()) + 1; }

private:
  void work();
  void runBands();

  std::vector<Command> commands;
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable wake, done;
  // Guarded by mutex.
  unsigned generation = 0;
  unsigned busy = 0;
  bool stopping = false;
  // Set before a generation starts, read-only during it.
  const Target* target = nullptr;
  int bandCount = 0, bandHeight = 0;
  // Guarded by mutex: the next band to take.
  int nextBand = 0;
};

// Rasterises commands into the rows [top, bottom) of the target.
void runCommands(const std::vector<Command>& commands, const Target& target, int top, int bottom);

} // namespace kvd3d9
