// From openImage to the first frame that shows a cube panorama with 16384-pixel faces,
// stored as a tiled OpenEXR file (ZIP, 512-pixel tiles, written once by our own
// sink into a temporary folder), against what a viewer that reads whole images does
// first: reading one full-resolution face of the same file into memory with the
// OpenEXR library.
//
// FirstFrame makes the GLX renderer in a new window (the X window exists already,
// as in the real program), then the viewer, resets its view (which initialises the
// renderer) and sizes it to the window as the window's first size event does. The
// clock starts as it opens the file; then it ticks like the window's 20 ms timer:
// onTimer, and a frame whenever the viewer asks for a repaint. The first tick comes
// right after openImage returns; the image is read on a thread of its own, which
// wakes the window once its roots are in, and joins the viewer at once, as the
// window's event loop does with the call that the wake-up queues. Every frame ends
// with an XSync, so it counts until the X server holds the picture.
//   detail:0  stops after the first frame drawn with the image (from the roots,
//             which the opening reads);
//   detail:1  stops after the first frame drawn once every tile of the viewer's
//             level inside the view had been loaded by the demand loader.
//   painted:0 opens the file in a window that has not drawn yet, as the program does
//             with the images named on its command line;
//   painted:1 opens it after the window has drawn one frame without an image, as
//             when the user opens a file from the running program. A software GL
//             pays for the first frame of a new context (its buffers, its shaders)
//             in whatever frame comes first.
// The counter renderer_ms is the time taken before the clock starts: making the
// renderer, and the empty frame of painted:1.
// After each start the window's centre must show the image, not black. One start
// before the measured ones sets Mesa up in the process (its own figure goes to
// standard error), so the measured starts compare alike.
//
// OpenEXRFaceRead opens the file and reads the face the viewer looks at first,
// level 0 (16384 x 16384 half RGB, 1.5 GiB), into one new block; threads:N is
// OpenEXR's global thread count (0, the library's default: decoding in the calling
// thread). The file is in the page cache for both.
//
// BareRootTiles opens the file and decodes the six root tiles openImage reads, one
// after the other on one thread: the least a first frame can cost.
//
// The program ends with the figures first frame / bare root tiles and sharp view / face
// read.

#include <benchmark/benchmark.h>

#include <Imath/ImathVec.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTiledInputFile.h>

#include "Figures.h"
#include "GlBench.h"
#include "PhotoImage.h"
#include "QuietOutput.h"
#include "libimageio/CubeFaces.h"
#include "libimageio/OpenEXRImage.h"
#include "tests/support/TempFolder.h"
#include "viewer/Cube.h"
#include "viewer/Image.h"
#include "viewer/KalvoraViewer.h"
#include "viewer/TileNode.h"

#include <Imath/half.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int faceSide = 16384;
constexpr int tileSide = 512;
constexpr auto timerPeriod = std::chrono::milliseconds(20);
constexpr auto giveUpAfter = std::chrono::seconds(60);

std::string imagePath;
const bench::FullHdDisplay* screen = nullptr;

// A smooth ramp over the tile in a colour of the face's own, used for every tile of
// the face at every level: ZIP takes it quickly, and a pixel tells the faces apart.
std::vector<half> facePattern(int face) {
  const float colours[6][3] = {{0.9f, 0.3f, 0.2f}, {0.3f, 0.8f, 0.3f}, {0.2f, 0.4f, 0.9f},
                               {0.8f, 0.8f, 0.3f}, {0.3f, 0.8f, 0.8f}, {0.8f, 0.3f, 0.8f}};
  std::vector<half> pixels(static_cast<std::size_t>(tileSide) * tileSide * 3);
  for (int y = 0; y < tileSide; ++y)
    for (int x = 0; x < tileSide; ++x)
      for (int c = 0; c < 3; ++c)
        pixels[(static_cast<std::size_t>(y) * tileSide + x) * 3 + c] =
            half(colours[face][c] * (0.25f + 0.75f * static_cast<float>(x + y) / (2 * tileSide)));
  return pixels;
}

void writeCube(const std::string& path) {
  std::unique_ptr<IImageTileSink> sink(openImageSinkForWriting(
      halfRGBParameters(path, ImageGeometry::cube, faceSide, faceSide, tileSide, "ZIP")));
  MemoryBlock<char> block(sink->bytesPerTile());
  for (int face = 0; face < 6; ++face) {
    const std::vector<half> pattern = facePattern(face);
    std::memcpy(block.data(), pattern.data(), pattern.size() * sizeof(half));
    for (int level = 0; level <= sink->maxLevel(); ++level)
      for (int row = 0; row < sink->tilesY(level); ++row)
        for (int column = 0; column < sink->tilesX(level); ++column)
          sink->writeTile(block, column, row, level, face);
  }
}

// The face whose centre lies straight ahead of the viewer's starting view.
int frontFace() {
  const vec3 ahead(sphericalToVector(0, halfPi, 1)); // resetView's phi and theta
  int best = 0;
  double bestCos = -2;
  for (int face = 0; face < 6; ++face) {
    const double c = dot(normalise(vec3(cubeFaceGeometry(face).imageToPoint(0.5, 0.5))), ahead);
    if (c > bestCos) {
      bestCos = c;
      best = face;
    }
  }
  return best;
}

// The window's side of the viewer: repaints asked for, errors from the loader and
// the opening, and the opening's wake-up, which the window's event loop takes as
// soon as it waits.
class WindowStandIn : public KalvoraViewer::IInternalEventHandler,
                      public KalvoraViewer::IEventHandler {
public:
  void refresh() override { repaint = true; }
  void updateCursor() override {}
  void showError(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex);
    error = message;
  }
  void openingEnded(const std::string&, const std::string& failure) override {
    if (!failure.empty())
      showError(failure);
  }
  void openingFinished() override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      woken = true;
    }
    wake.notify_all();
  }
  // Waits until `until` or a wake-up, whichever comes first; true for a wake-up.
  bool waitForWake(Clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex);
    const bool wokenUp = wake.wait_until(lock, until, [this] { return woken; });
    woken = false;
    return wokenUp;
  }
  bool takeRepaint() {
    const bool asked = repaint;
    repaint = false;
    return asked;
  }
  std::string getError() {
    std::lock_guard<std::mutex> lock(mutex);
    return error;
  }

private:
  bool repaint = false;
  std::mutex mutex;
  std::condition_variable wake;
  bool woken = false;
  std::string error;
};

// The tiles of one level inside a frustum, and how many of them are loaded.
struct Coverage {
  int visible = 0;
  int ready = 0;
};

void cover(const TileNode* node, int level, const Frustum& frustum, Coverage& coverage) {
  if (!node || !frustum.intersectsBox(node->boxMinimum, node->boxMaximum))
    return;
  if (node->level == level) {
    ++coverage.visible;
    coverage.ready += node->isReady() ? 1 : 0;
    return;
  }
  for (const auto& child : node->children)
    cover(child.get(), level, frustum, coverage);
}

// Of the level the viewer draws, in the view of its last frame.
Coverage viewCoverage(KalvoraViewer& viewer, int& level) {
  const auto* cube = dynamic_cast<const Cube*>(viewer.getCurrentImage());
  if (cube == nullptr)
    throw std::runtime_error("the viewer did not open the file as a cube");
  level = levelForZoom(viewer.fovToZoom(viewer.getFov()), cube->getMaxLevel());
  const Frustum frustum = viewer.getRenderer()->getFrustum();
  Coverage coverage;
  for (int face = 0; face < 6; ++face)
    cover(cube->getRoot(face), level, frustum, coverage);
  return coverage;
}

struct Start {
  Clock::duration total{}, renderer{}, open{};
  int frames = 0;
  int level = -1; // of the tiles waited for
  int tiles = 0;  // of that level inside the view
};

// One start of the viewer in a new window, up to the frame that `detailed` asks for,
// after an empty frame when `painted`. Throws when no such frame comes within a
// minute, when the loader reports an error, or when the window's centre is black
// after it.
Start startViewer(bool detailed, bool painted) {
  bench::ScreenWindow window(*screen);
  WindowStandIn standIn;
  std::unique_ptr<KalvoraViewer> viewer;
  Start result;
  {
    bench::QuietOutput quiet;
    const Clock::time_point start = Clock::now();
    viewer = std::make_unique<KalvoraViewer>(
        &standIn, new GLXOpenGLRenderer(screen->display, window.id(), screen->config), &standIn);
    viewer->resetView();
    viewer->resize(bench::screenWidth, bench::screenHeight);
    if (painted) {
      viewer->render();
      XSync(screen->display, False);
    }
    const Clock::time_point made = Clock::now();
    viewer->openImage(imagePath);
    Clock::time_point opened{};
    bool done = false;
    // One turn of the window's event loop: a timer tick, or the call that the
    // opening's wake-up queued; then a frame when the viewer asked for one.
    const auto turn = [&](bool tick) {
      if (tick)
        viewer->onTimer();
      else
        viewer->joinEndedOpenings();
      if (opened == Clock::time_point() && !viewer->isOpening()) {
        opened = Clock::now();
        const std::string error = standIn.getError();
        if (!error.empty())
          throw std::runtime_error(error);
      }
      // Frames drawn while the image opens show "loading..." only.
      if (opened != Clock::time_point() && standIn.takeRepaint()) {
        // Decided before the frame: every tile it needs was loaded when it began.
        // Before the first frame there is no view to know the tiles by.
        bool complete = !detailed;
        if (detailed && result.frames > 0) {
          const Coverage coverage = viewCoverage(*viewer, result.level);
          result.tiles = coverage.visible;
          complete = coverage.visible > 0 && coverage.ready == coverage.visible;
        }
        viewer->render();
        XSync(screen->display, False);
        ++result.frames;
        done = complete;
      }
    };
    // Like the toolkit's timer, the next tick falls a period after this one began;
    // ticks missed during a long frame are not made up.
    Clock::time_point nextTick = Clock::now();
    while (!done) {
      if (Clock::now() - made > giveUpAfter)
        throw std::runtime_error("no such frame within a minute");
      if (standIn.waitForWake(nextTick)) {
        turn(false);
        continue;
      }
      nextTick = Clock::now() + timerPeriod;
      turn(true);
    }
    const Clock::time_point end = Clock::now();
    result.total = end - made;
    result.renderer = made - start;
    result.open = opened - made;
  }
  if (!window.isLit(bench::screenWidth / 2, bench::screenHeight / 2))
    throw std::runtime_error("the window's centre is black after the frame");
  const std::string error = standIn.getError();
  if (!error.empty())
    throw std::runtime_error(error);
  return result;
}

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

void BM_FirstFrame(benchmark::State& state) {
  const bool detailed = state.range(0) != 0;
  const bool painted = state.range(1) != 0;
  for (auto _ : state) {
    try {
      const Start start = startViewer(detailed, painted);
      state.SetIterationTime(std::chrono::duration<double>(start.total).count());
      // Before the clock (making the renderer, and the empty frame), and the
      // opening, up to the tick that joins the image.
      state.counters["renderer_ms"] = milliseconds(start.renderer);
      state.counters["open_ms"] = milliseconds(start.open);
      state.counters["frames"] = start.frames;
      if (detailed) {
        state.counters["level"] = start.level;
        state.counters["tiles"] = start.tiles;
      }
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      break;
    }
  }
}
BENCHMARK(BM_FirstFrame)
    ->ArgNames({"detail", "painted"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// What the first frame needs at least: opening the file and decoding the six root
// tiles (one per face, the level at which one tile covers a face), one after the
// other on one thread, each into the same block.
void BM_BareRootTiles(benchmark::State& state) {
  const std::size_t samples = static_cast<std::size_t>(tileSide) * tileSide * 3;
  std::unique_ptr<half[]> pixels(new half[samples]);
  const int rootLevel = log2(faceSide / tileSide, true);
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    Imf::TiledInputFile file(imagePath.c_str());
    Imf::FrameBuffer frameBuffer;
    const char* const names[] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c)
      frameBuffer.insert(names[c], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(pixels.get() + c),
                                              3 * sizeof(half), 3 * sizeof(half) * tileSide, 1, 1,
                                              0.0, true, true));
    file.setFrameBuffer(frameBuffer);
    for (int row = 0; row < 6; ++row)
      file.readTile(0, row, rootLevel);
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    state.SetIterationTime(elapsed.count());
    benchmark::DoNotOptimize(pixels.get());
  }
}
BENCHMARK(BM_BareRootTiles)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

void BM_OpenEXRFaceRead(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int block = cubeFace(frontFace()).fileBlock;
  const std::vector<half> expected = facePattern(frontFace());
  Imf::setGlobalThreadCount(threads);
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    Imf::TiledInputFile file(imagePath.c_str(), threads);
    const std::size_t samples = static_cast<std::size_t>(faceSide) * faceSide * 3;
    std::unique_ptr<half[]> pixels(new half[samples]);
    Imf::FrameBuffer frameBuffer;
    const Imath::V2i origin(0, block * faceSide);
    const char* const names[] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c)
      frameBuffer.insert(names[c],
                         Imf::Slice::Make(Imf::HALF, pixels.get() + c, origin, faceSide, faceSide,
                                          3 * sizeof(half), 3 * sizeof(half) * faceSide));
    file.setFrameBuffer(frameBuffer);
    const int rows = faceSide / tileSide;
    file.readTiles(0, file.numXTiles(0) - 1, block * rows, block * rows + rows - 1, 0);
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    state.SetIterationTime(elapsed.count());
    // The face's own colour at the first and the last pixel of its first tile.
    const std::size_t last = (static_cast<std::size_t>(tileSide - 1) * faceSide + tileSide - 1) * 3;
    const std::size_t lastInTile = (static_cast<std::size_t>(tileSide) * tileSide - 1) * 3;
    if (pixels[0].bits() != expected[0].bits() ||
        pixels[last].bits() != expected[lastInTile].bits()) {
      state.SkipWithError("the face read holds other pixels than were written");
      break;
    }
  }
  Imf::setGlobalThreadCount(0);
}
BENCHMARK(BM_OpenEXRFaceRead)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv, [](const auto& run) {
    testsupport::TempFolder folder;
    imagePath = folder.file("cube.exr");
    const Clock::time_point start = Clock::now();
    writeCube(imagePath);
    const std::chrono::duration<double> writing = Clock::now() - start;
    std::cerr << "wrote the cube in " << writing.count() << " s\n";
    bench::FullHdDisplay display;
    screen = &display;
    // The process's first start also pays for setting up Mesa and compiling its
    // shaders; the measured starts come after it, so that they compare alike.
    const Start cold = startViewer(false, false);
    std::cerr << "the first start in this process: renderer " << milliseconds(cold.renderer)
              << " ms, then " << milliseconds(cold.total)
              << " ms from openImage to the first frame (opening " << milliseconds(cold.open)
              << " ms)\n";
    run({{"first frame, new window / bare decode of its six roots",
          "BM_FirstFrame/detail:0/painted:0", "BM_BareRootTiles", bench::Measure::time, "<= 2"},
         {"first frame, window drawn before / bare decode of its six roots",
          "BM_FirstFrame/detail:0/painted:1", "BM_BareRootTiles", bench::Measure::time, "<= 2"},
         {"view sharp at the level / one face read whole", "BM_FirstFrame/detail:1/painted:0",
          "BM_OpenEXRFaceRead/threads:2", bench::Measure::time, ""}});
    screen = nullptr;
  });
}
