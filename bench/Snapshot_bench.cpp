// kalvora-snapshot's work for a 1920 x 1080 picture of a cube with faces of 16384
// pixels at the start view: open the image, load every tile of the view, draw the
// frame on the software Direct3D 9 device in memory, read it back and write a PNG
// (as the tool does, in this process). Held against its floor: reading and decoding
// the same tiles (the six roots and the view's tiles of its level) on every core,
// plus one frame of the software device. Goal: at most 1.5 times the floor.
//
// The image is a folder of ZIP-compressed OpenEXR tile files on the local disk
// holding the levels up to the one the start view draws (a whole 16384-pixel cube,
// 9.6 GB of half floats, would take longer to write than every other benchmark
// takes to run); the finer levels have only the file that tells their number.
//
//   bench_snapshot [--repetitions N]

#include "Figures.h"
#include "QuietHost.h"
#include "QuietOutput.h"
#include "libimageio/ImageContainerRegistry.h"
#include "libimageio/ImageTileContainer.h"
#include "libimageio/PictureWriter.h"
#include "render/d3d/D3DRenderer.h"
#include "tests/support/TempFolder.h"
#include "viewer/CompleteViewDrawing.h"
#include "viewer/DemandLoader.h"
#include "viewer/KalvoraViewer.h"
#include "viewer/TilePixels.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int faceSide = 16384, tileSide = 512, levels = 6; // levels 0 to 5
constexpr unsigned width = 1920, height = 1080;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Tile files of levels 0 to `upTo` whole, and one file of every finer level.
void writeFolder(const std::string& folder, int upTo) {
  std::vector<half> pixels(static_cast<std::size_t>(tileSide) * tileSide * 3);
  const auto write = [&](int level, int face, int row, int column) {
    const int x0 = column * tileSide, y0 = row * tileSide;
    for (int y = 0; y < tileSide; ++y)
      for (int x = 0; x < tileSide; ++x)
        for (int c = 0; c < 3; ++c)
          pixels[(static_cast<std::size_t>(y) * tileSide + x) * 3 + c] =
              half(static_cast<float>(0.5 + 0.4 * std::sin((x0 + x) * 0.01 * (c + 1) + face) *
                                                std::cos((y0 + y) * 0.013 + level)));
    const Imath::Box2i area(Imath::V2i(x0, y0), Imath::V2i(x0 + tileSide - 1, y0 + tileSide - 1));
    Imf::Header header(area, area);
    header.compression() = Imf::ZIP_COMPRESSION;
    Imf::FrameBuffer frame;
    const char* names[] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c) {
      header.channels().insert(names[c], Imf::Channel(Imf::HALF));
      frame.insert(names[c], Imf::Slice::Make(Imf::HALF, &pixels[static_cast<std::size_t>(c)], area,
                                              6, static_cast<std::size_t>(tileSide) * 6));
    }
    char name[64];
    std::snprintf(name, sizeof name, "/%d_%d_%02d_%02d.exr", level, face, row, column);
    Imf::OutputFile file((folder + name).c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(tileSide);
  };
  for (int level = 0; level < levels; ++level) {
    const int tiles = level <= upTo ? 1 << level : 1;
    for (int face = 0; face < (level <= upTo ? 6 : 1); ++face)
      for (int row = 0; row < tiles; ++row)
        for (int column = 0; column < tiles; ++column)
          write(level, face, row, column);
  }
}

struct Snapshot {
  double seconds = 0;
  // Its two parts: up to the frame read back into memory, and the picture's
  // encoding and writing, which the floor does not hold.
  double frameInMemory = 0, writing = 0;
  int level = 0, tiles = 0;
  double frameSeconds = 0; // one more frame of the loaded view
};

Snapshot takeSnapshot(const std::string& url, const std::string& picture) {
  bench::QuietHost host;
  Snapshot result;
  const auto start = Clock::now();
  KalvoraViewer viewer(&host, new D3DRenderer(nullptr, width, height, KALVORA_D3D9_LIBRARY),
                       nullptr);
  viewer.resetView();
  viewer.resize(width, height);
  const auto made = Clock::now();
  viewer.openImageAndWait(url, 60000);
  const auto opened = Clock::now();
  // As the tool waits: one frame, then the next when the loader has read the view.
  int frames = 0;
  CompleteViewDrawing how;
  how.deadline = Clock::now() + std::chrono::minutes(1);
  how.onFrame = [&](const ViewCompleteness&) { ++frames; };
  const ViewCompleteness seen = drawCompleteView(viewer, how);
  if (seen.hasFailed())
    throw std::runtime_error(seen.failure);
  if (!seen.isComplete())
    throw std::runtime_error("the view did not load within a minute");
  result.tiles = seen.wantedTiles;
  const auto loaded = Clock::now();
  const ImageData frame = viewer.getRenderer()->readFrame();
  const auto read = Clock::now();
  writePicture(picture, frame, {{"Image", url}});
  result.seconds = seconds(Clock::now() - start);
  result.frameInMemory = seconds(read - start);
  result.writing = seconds(Clock::now() - read);
  std::cerr << "renderer " << seconds(made - start) << " s, opening " << seconds(opened - made)
            << " s, loading " << seconds(loaded - opened) << " s in " << frames
            << " frames, reading back " << seconds(read - loaded) << " s, writing "
            << seconds(Clock::now() - read) << " s\n";
  result.level = viewer.getLoader()->getTargetLevel();
  const auto frameStart = Clock::now();
  viewer.render();
  result.frameSeconds = seconds(Clock::now() - frameStart);
  return result;
}

// Reads and decodes the six roots and `count` tiles of `level` on one thread per core.
double readTiles(const std::string& url, int level, int count) {
  std::unique_ptr<IImageTileSource> source(openImageSourceForReading(url));
  struct Address {
    int column, row, level, face;
  };
  std::vector<Address> addresses;
  for (int face = 0; face < 6; ++face)
    addresses.push_back({0, 0, 0, face});
  const int across = 1 << level;
  for (int i = 0; i < count; ++i) {
    const int face = i / (across * across), inFace = i % (across * across);
    addresses.push_back({inFace % across, inFace / across, level, face % 6});
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::size_t> next{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < cores; ++t)
    threads.emplace_back([&] {
      MemoryBlock<char> pixels;
      for (std::size_t i = next++; i < addresses.size(); i = next++) {
        const Address& a = addresses[i];
        readTilePixels(*source, pixels, a.column, a.row, a.level, a.face);
      }
    });
  for (auto& thread : threads)
    thread.join();
  return seconds(Clock::now() - start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  int repetitions = 5;
  if (argc == 3 && std::string(argv[1]) == "--repetitions")
    repetitions = std::max(1, std::atoi(argv[2]));
  else if (argc != 1) {
    std::cerr << "usage: bench_snapshot [--repetitions N]\n";
    return 2;
  }
  try {
    registerImageContainers();
    testsupport::TempFolder folder;
    std::cerr << "writing the tile folder...\n";
    // The start view at 1920 x 1080 draws level 2 of this cube.
    writeFolder(folder.path(), 2);
    const std::string url = folder.path() + "/";
    std::vector<double> snapshots, reads, frames, inMemory, writings;
    Snapshot last;
    for (int i = 0; i < repetitions; ++i) {
      bench::QuietOutput quiet;
      last = takeSnapshot(url, folder.file("view.png"));
      snapshots.push_back(last.seconds);
      inMemory.push_back(last.frameInMemory);
      writings.push_back(last.writing);
      frames.push_back(last.frameSeconds);
      reads.push_back(readTiles(url, last.level, last.tiles));
    }
    const double snapshot = median(snapshots), read = median(reads), frame = median(frames);
    std::printf("start view: level %d, %d tiles of the view and 6 roots\n", last.level, last.tiles);
    std::printf("snapshot %.3f s; reading and decoding on %u cores %.3f s; one frame %.3f s\n",
                snapshot, std::max(1u, std::thread::hardware_concurrency()), read, frame);
    std::printf("Figures:\n");
    bench::printFigure(std::cout, "snapshot 1920x1080 of a 16384 cube vs read+decode+frame",
                       snapshot * 1000, (read + frame) * 1000, "ms", "<= 1.5");
    // Where the time goes: the tool's own waiting and drawing, and the picture's
    // encoding, which alone is a fixed cost of the picture's size.
    bench::printFigure(std::cout, "  its frame in memory vs read+decode+frame",
                       median(inMemory) * 1000, (read + frame) * 1000, "ms", "");
    bench::printFigure(std::cout, "  its PNG encoded and written vs read+decode+frame",
                       median(writings) * 1000, (read + frame) * 1000, "ms", "");
  } catch (const std::exception& error) {
    std::cerr << "bench_snapshot: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
