#include "libutil/Executor.h"
#include "tests/support/Eventually.h"
#include "tests/support/MemoryTileSource.h"
#include "tests/support/TileFrame.h"
#include "viewer/DemandLoader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Address = MemoryTileSource::Address;

constexpr std::int64_t tileBytes = 512 * 512 * 6; // half RGB

// Grey tiles, or address patterns kept as they are in the textures.
enum class Pixels { grey, addresses };

// A flat image of `side` pixels in 512 tiles and a loader over it, looking along +z.
// One worker unless asked: the order in which one reader takes the queue.
struct LoaderFixture {
  explicit LoaderFixture(int side, std::int64_t budget = DemandLoader::defaultByteBudget,
                         Pixels pixels = Pixels::grey, int workers = 1)
      : loader(new DemandLoader(budget, workers)),
        screen(loader.get(), pixels == Pixels::addresses) {
    testing::internal::CaptureStdout();
    source = new MemoryTileSource("FLAT", side, side, 512);
    if (pixels == Pixels::addresses)
      source->useAddressPattern();
    image = std::make_unique<Flat>(source);
    testing::internal::GetCapturedStdout();
    loader->setViewDirection(pointxyz<double>(0, 0, 1));
    loader->setEyePosition(pointxyz<double>(0, 0, 0));
  }
  ~LoaderFixture() {
    source->openGate(); // the reads left behind end, and let go of the source
    loader->terminate();
    EXPECT_TRUE(loader->wait(5000)) << "the loader did not end";
    image.reset(); // after the loader: no list may refer to a destroyed node
  }
  TileNode* node(int level, int column, int row) {
    return findNode(image->getRoot(), level, column, row);
  }
  // The texture the store hands out for the next tile, released at once.
  RendererTexture* takeFreeTexture() {
    const ImageData tile(source->tileWidth, source->tileHeight, source->pixelFormat);
    RendererTexture* texture = screen.textures.acquire(tile);
    screen.textures.release(texture);
    return texture;
  }
  std::unique_ptr<DemandLoader> loader;
  TileFrame screen;
  MemoryTileSource* source;
  std::unique_ptr<Flat> image;
};

TEST(DemandLoader, EqualPrioritiesLoadInQueueOrder) {
  LoaderFixture f(2048); // levels 0..2
  f.loader->setTargetLevel(2);
  f.loader->setEyePosition(pointxyz<double>(0.5, 0, 0));
  TileNode* gate = f.node(2, 1, 3);
  // Mirror images about the eye: exactly equal priorities.
  TileNode* first = f.node(2, 3, 0);
  TileNode* second = f.node(2, 1, 0);
  EXPECT_EQ(DemandLoader::priority(*first, vec3(0.5, 0, 0), vec3(0, 0, 1), 2),
            DemandLoader::priority(*second, vec3(0.5, 0, 0), vec3(0, 0, 1), 2));
  f.source->closeGateAt(Address(1, 3, 2, 0));
  f.loader->request(gate);
  ASSERT_TRUE(eventually([&] { return f.source->readCount() == 2; }));
  f.loader->request(first);
  f.loader->request(second);
  f.loader->request(first); // already requested: ignored
  f.source->openGate();
  ASSERT_TRUE(eventually([&] { return second->isReady(); }));
  const auto reads = f.source->reads();
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_EQ(reads[2], Address(3, 0, 2, 0));
  EXPECT_EQ(reads[3], Address(1, 0, 2, 0));
  EXPECT_EQ(f.loader->getLoadedBytes(), 3 * 512 * 512 * 6);
  EXPECT_TRUE(f.loader->takeRefreshNeeded());
  EXPECT_FALSE(f.loader->takeRefreshNeeded());
}

TEST(DemandLoader, HigherPriorityFirstAndStaleRequestsDroppedWithoutReading) {
  LoaderFixture f(2048);
  f.loader->setTargetLevel(2);
  TileNode* gate = f.node(2, 0, 0);
  f.source->closeGateAt(Address(0, 0, 2, 0));
  f.loader->request(gate);
  ASSERT_TRUE(eventually([&] { return f.source->readCount() == 2; }));
  TileNode* stale = f.node(1, 0, 0); // not the target level
  TileNode* far = f.node(2, 3, 3);   // far from the view direction
  TileNode* near = f.node(2, 1, 1);  // close to it
  f.loader->request(stale);
  f.loader->request(far);
  f.loader->request(near);
  EXPECT_FALSE(f.loader->isQueueEmpty());
  f.source->openGate();
  ASSERT_TRUE(eventually([&] { return far->isReady() && f.loader->isQueueEmpty(); }));
  const auto reads = f.source->reads();
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_EQ(reads[2], Address(1, 1, 2, 0));
  EXPECT_EQ(reads[3], Address(3, 3, 2, 0));
  // The stale one was picked last and dropped: not read, free to be requested again.
  ASSERT_TRUE(eventually([&] { return !stale->imageTile.requested; }));
  EXPECT_FALSE(stale->isReady());
  EXPECT_TRUE(f.loader->takeRefreshNeeded());
}

// Aim counts for less than a level: of two queued tiles, the one on the target level
// is taken first even when the other, a level coarser, lies straight ahead.
TEST(DemandLoader, TheTargetLevelBeatsABetterAimedRequestALevelAway) {
  LoaderFixture f(2048); // levels 0..2
  f.loader->setTargetLevel(2);
  TileNode* gate = f.node(2, 0, 0);
  TileNode* ahead = f.node(1, 0, 0); // p0 (0, 0, 1): straight ahead, priority 1 - 2 = -1
  TileNode* aside = f.node(2, 3, 3); // p0 (0.75, -0.75, 1): 1 / sqrt(2.125) = 0.686
  f.source->closeGateAt(Address(0, 0, 2, 0));
  f.source->closeGateAt(Address(3, 3, 2, 0));
  f.loader->request(gate);
  ASSERT_TRUE(eventually([&] { return f.source->readCount() == 2; }));
  f.loader->request(ahead);
  f.loader->request(aside);
  f.source->openGate(Address(0, 0, 2, 0));
  // The loader waits in the read of `aside`: `ahead`, not picked yet, is still queued
  // (picked, it would have been dropped as off the target level).
  ASSERT_TRUE(eventually([&] { return f.source->readCount() == 3; }));
  EXPECT_EQ(f.source->reads()[2], Address(3, 3, 2, 0));
  EXPECT_TRUE(ahead->imageTile.requested);
  EXPECT_FALSE(f.loader->isQueueEmpty());
  f.source->openGate();
  ASSERT_TRUE(eventually([&] { return !ahead->imageTile.requested && aside->isReady(); }));
  EXPECT_EQ(f.source->readCount(), 3); // `ahead` was dropped without a read
}

TEST(DemandLoader, TilesBehindTheViewerAreDropped) {
  LoaderFixture f(1024);
  f.loader->setTargetLevel(1);
  f.loader->setViewDirection(pointxyz<double>(0, 0, -1));
  TileNode* node = f.node(1, 0, 0);
  f.loader->request(node);
  ASSERT_TRUE(eventually([&] { return !node->imageTile.requested; }));
  EXPECT_EQ(f.source->readCount(), 1);        // the root only
  EXPECT_TRUE(f.loader->takeRefreshNeeded()); // the queue ran empty
}

// 512 x 512 tiles of half RGB are 1.5 MiB: 171 of them reach the 256 MiB budget.
TEST(DemandLoader, TheBudgetEvictsOneTilePerLoadAndRecyclesItsTexture) {
  LoaderFixture f(8192); // level 4: 16 x 16 tiles
  f.loader->setTargetLevel(4);
  std::vector<TileNode*> nodes;
  for (int row = 0; row < 16; ++row)
    for (int column = 0; column < 16; ++column)
      nodes.push_back(f.node(4, column, row));
  // Look at the top-left corner: the far corner is the least important.
  f.loader->setViewDirection(vec3(normalise(vec3(0, 0, 1))).toPoint());
  for (int i = 0; i < 171; ++i)
    f.loader->request(nodes[i]);
  // 171 reads of 1.5 MB with a pause each: half a minute under ThreadSanitizer on a
  // busy machine.
  ASSERT_TRUE(eventually([&] { return f.loader->getLoadedBytes() == 171 * tileBytes; }, 120000));
  ASSERT_TRUE(eventually([&] { return f.loader->isQueueEmpty(); }));
  for (int i = 0; i < 171; ++i)
    ASSERT_TRUE(nodes[i]->isReady()) << i;

  // Give every loaded tile a texture, as drawing would (drawing itself would also
  // request the tiles not loaded yet).
  {
    CLock drawing(f.loader->getEvictionMutex());
    for (int i = 0; i < 171; ++i)
      nodes[i]->makeTexture(f.screen.textures);
  }

  // The least important loaded tile for a view along +z from the origin.
  const vec3 eye(0, 0, 0), direction(0, 0, 1);
  TileNode* victim = nodes[0];
  for (int i = 0; i < 171; ++i)
    if (DemandLoader::priority(*nodes[i], eye, direction, 4) <
        DemandLoader::priority(*victim, eye, direction, 4))
      victim = nodes[i];
  RendererTexture* victimTexture = victim->texture;
  ASSERT_NE(victimTexture, nullptr);

  f.loader->request(nodes[171]);
  ASSERT_TRUE(eventually([&] { return nodes[171]->isReady(); }));
  EXPECT_EQ(f.loader->getLoadedBytes(), 171 * tileBytes);
  EXPECT_FALSE(victim->isReady());
  EXPECT_FALSE(victim->imageTile.requested);
  EXPECT_EQ(victim->imageTile.pixels.size(), 0);
  EXPECT_EQ(victim->texture, nullptr);
  // Its texture waits on the free list, for the next tile of its size and format.
  EXPECT_EQ(f.screen.textures.freeCount(), 1u);
  EXPECT_EQ(f.takeFreeTexture(), victimTexture);
  EXPECT_EQ(f.screen.textures.freeCount(), 0u);
}

// The budget is reached when the loaded bytes equal it: a budget of whole tiles is
// never exceeded, not even by the one tile a load may add.
TEST(DemandLoader, ABudgetOfWholeTilesIsNeverExceeded) {
  LoaderFixture f(2048, 3 * tileBytes);
  f.loader->setTargetLevel(2);
  TileNode* nodes[4] = {f.node(2, 0, 0), f.node(2, 1, 0), f.node(2, 0, 1), f.node(2, 1, 1)};
  for (TileNode* node : nodes) {
    f.loader->request(node);
    ASSERT_TRUE(eventually([&] { return node->isReady(); }));
    EXPECT_LE(f.loader->getLoadedBytes(), 3 * tileBytes);
  }
  EXPECT_EQ(f.loader->getLoadedBytes(), 3 * tileBytes);
  int ready = 0;
  for (const TileNode* node : nodes)
    ready += node->isReady();
  EXPECT_EQ(ready, 3);
}

// One frame of `image` at `level`.
void drawFrame(LoaderFixture& f, int level, const Frustum& frustum) {
  RecordingRenderer& r = f.screen.renderer;
  r.beginFrame();
  f.image->render(level, frustum, f.screen.context());
  r.endFrame();
}

// The loader may not release a tile while a frame draws it: with the budget reached,
// a request made in the middle of a frame waits with its eviction until the frame
// is over; by then every tile of the frame was drawn, so none is evicted. (A wrong
// answer here is a race that ThreadSanitizer would see only by luck.)
TEST(DemandLoader, NoEvictionWhileAFrameDraws) {
  LoaderFixture f(2048, 2 * tileBytes); // a budget of two tiles
  f.loader->setTargetLevel(2);
  TileNode* first = f.node(2, 1, 1);  // drawn first: under level-1 tile (0, 0)
  TileNode* second = f.node(2, 2, 1); // drawn next: under level-1 tile (1, 0)
  TileNode* next = f.node(2, 1, 2);
  f.loader->request(first);
  f.loader->request(second);
  ASSERT_TRUE(eventually([&] { return second->isReady() && f.loader->isQueueEmpty(); }));
  {
    CLock drawing(f.loader->getEvictionMutex());
    first->makeTexture(f.screen.textures);
  }
  const unsigned texture = first->texture->id;
  const auto nextRead = [&] { return f.source->readCount() == 4; };

  RecordingRenderer& r = f.screen.renderer;
  bool requested = false, evictedWhileDrawing = false;
  r.observer = [&](const RecordingRenderer::Call& call) {
    if (call.name != "renderQuad" || call.texture != texture || requested)
      return;
    requested = true;
    // `second`, not drawn yet in this frame, is the one tile the loader could evict.
    f.loader->request(next);
    // Nothing can tell a loader that waits for the frame from a slow one: give a
    // wrong one a second to show itself.
    evictedWhileDrawing = eventually([&] { return nextRead() || !second->isReady(); }, 1000);
  };
  // A narrow view of where the two tiles meet, so no other tile is requested.
  r.setPerspective(0.1, 1.0, 0.1, 10);
  r.lookAt(0, 0, 0, 0.5, -0.375, 1, 0, 1, 0);
  testing::internal::CaptureStdout();
  r.beginFrame();
  f.image->render(2, r.getFrustum(), f.screen.context());
  r.endFrame();
  r.observer = nullptr;
  ASSERT_TRUE(requested);
  EXPECT_FALSE(evictedWhileDrawing);
  EXPECT_EQ(r.count("renderQuad"), 2);

  // After the frame both tiles are on screen: the loader goes over the budget rather
  // than evict one of them, and says so.
  const bool read = eventually([&] { return nextRead() && next->isReady(); });
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(read);
  EXPECT_TRUE(first->isReady());
  EXPECT_TRUE(second->isReady());
  EXPECT_NE(first->texture, nullptr);
  EXPECT_EQ(f.loader->getLoadedBytes(), 3 * tileBytes);
  EXPECT_NE(log.find("WARNING: The tile memory budget of 3 MiB holds fewer tiles of 512 x 512 "
                     "pixels than the view shows; it is exceeded while they are shown.\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(r.misuse.empty());
}

// Tiles too large for the budget: the view needs more of them than it holds. Each
// tile is read once and stays while it is on screen, instead of being evicted as
// the next arrives and requested again by the next frame; the log says once that
// the budget is too small. Tiles that leave the screen are evicted again.
TEST(DemandLoader, AViewWhoseTilesExceedTheBudgetLoadsEachOnceAndSettles) {
  for (const int workers : {1, 3}) {
    SCOPED_TRACE(workers);
    LoaderFixture f(4096, 2 * tileBytes, Pixels::grey, workers); // levels 0..3
    f.loader->setTargetLevel(2);
    const auto readyAtLevel2 = [&] {
      int ready = 0;
      for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
          ready += f.node(2, column, row)->isReady();
      return ready;
    };
    testing::internal::CaptureStdout();
    // The viewer draws again whenever a tile arrives; here, every few milliseconds.
    const bool settled = eventually(
        [&] {
          drawFrame(f, 2, everything());
          return readyAtLevel2() == 16 && f.loader->isQueueEmpty();
        },
        120000);
    for (int frame = 0; frame < 50; ++frame) {
      drawFrame(f, 2, everything());
      IThread::sleep(2);
    }
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(settled) << f.source->readCount() << " reads";
    EXPECT_EQ(readyAtLevel2(), 16);
    EXPECT_EQ(f.source->readCount(), 1 + 16);
    EXPECT_EQ(f.loader->getLoadedBytes(), 16 * tileBytes);
    std::size_t warnings = 0;
    for (std::size_t at = 0; (at = log.find("WARNING", at)) != std::string::npos; ++at)
      ++warnings;
    EXPECT_EQ(warnings, 1u) << log;

    // A close view of the finest level, inside level-2 tile (0, 0): that tile is drawn
    // until its child arrives, which takes the place of a tile no longer shown.
    RecordingRenderer& r = f.screen.renderer;
    r.setPerspective(0.05, 1.0, 0.1, 10);
    r.lookAt(0, 0, 0, 0.0625, -0.0625, 1, 0, 1, 0);
    f.loader->setViewDirection(vec3(normalise(vec3(0.0625, -0.0625, 1))).toPoint());
    f.loader->setTargetLevel(3);
    TileNode* close = f.node(3, 0, 0);
    // One frame asks for the tile and the next comes when it has arrived, as in the
    // window. Frames drawn while waiting would, on a slow machine, reach the count after
    // which the parts of the tree the view left are dropped, and that is not this test.
    drawFrame(f, 3, r.getFrustum());
    ASSERT_TRUE(eventually([&] { return close->isReady(); }, 30000));
    drawFrame(f, 3, r.getFrustum());
    EXPECT_EQ(f.source->readCount(), 1 + 16 + 1);
    EXPECT_EQ(f.loader->getLoadedBytes(), 16 * tileBytes);
    EXPECT_TRUE(f.node(2, 0, 0)->isReady());
    EXPECT_EQ(readyAtLevel2(), 15);
  }
}

// A part of the image that drawing no longer reaches goes, with everything the loader
// holds of it: its loaded tiles leave the budget and their textures go to the free
// list, a queued request is withdrawn before it is read, and a read in progress ends
// without touching the node, which is gone.
TEST(DemandLoader, ASubtreeOutOfSightLeavesTheLoader) {
  LoaderFixture f(2048); // one worker
  f.loader->setTargetLevel(2);
  const std::shared_ptr<IImageTileSource> source = f.image->shareTileSource();
  // Three tiles under level-1 tile (0, 0).
  TileNode* shown = f.node(2, 0, 0);
  TileNode* beingRead = f.node(2, 1, 0);
  TileNode* queued = f.node(2, 0, 1);
  f.loader->request(shown);
  ASSERT_TRUE(eventually([&] { return shown->isReady() && f.loader->isQueueEmpty(); }));
  {
    CLock drawing(f.loader->getEvictionMutex());
    shown->makeTexture(f.screen.textures);
  }
  RendererTexture* texture = shown->texture;
  f.source->closeGateAt(Address(1, 0, 2, 0));
  f.loader->request(beingRead);
  ASSERT_TRUE(eventually([&] { return f.source->readCount() == 3; }));
  f.loader->request(queued); // waits for the only worker
  EXPECT_FALSE(f.loader->isQueueEmpty());
  EXPECT_EQ(f.loader->getLoadedBytes(), tileBytes);

  // Frames that reach nothing: after a while the root's children go.
  for (std::uint32_t i = 0; i < IImage::keptRenders + IImage::pruneInterval; ++i)
    drawFrame(f, 2, nothing());
  EXPECT_EQ(f.image->countNodes(), 1);
  EXPECT_EQ(f.loader->getLoadedBytes(), 0);
  EXPECT_TRUE(f.loader->isQueueEmpty());
  ASSERT_EQ(f.screen.textures.freeCount(), 1u);
  EXPECT_EQ(f.takeFreeTexture(), texture);

  // A new request takes the withdrawn one's place in the queue.
  TileNode* later = f.node(2, 3, 3);
  f.loader->request(later);
  // The read ends and lets go of the source; then only the new request is read.
  f.source->openGate();
  ASSERT_TRUE(eventually([&] { return later->isReady() && f.loader->isQueueEmpty(); }));
  EXPECT_TRUE(eventually([&] { return source.use_count() == 2; })); // the image's and ours
  IThread::sleep(200);
  const auto reads = f.source->reads();
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_EQ(reads[3], Address(3, 3, 2, 0));
  EXPECT_EQ(f.loader->getLoadedBytes(), tileBytes);
  EXPECT_EQ(f.loader->getState(), IThread::running) << f.loader->getMessage();
  EXPECT_TRUE(f.screen.renderer.misuse.empty());
}

TEST(DemandLoader, IdleLoaderTerminatesPromptly) {
  DemandLoader loader;
  IThread::sleep(50);
  const auto start = Clock::now();
  loader.terminate();
  ASSERT_TRUE(loader.wait(5000));
  // One wait of 100 ms for work plus one poll of wait().
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
            1000);
  EXPECT_EQ(loader.getState(), IThread::terminated);
  EXPECT_EQ(loader.getMessage(), "Task has been terminated.");
}

TEST(DemandLoader, ReadFailureEndsTheLoaderAndLeavesTheQueue) {
  LoaderFixture f(2048);
  f.loader->setTargetLevel(2);
  f.source->failAt(Address(0, 0, 2, 0), "Error reading file 'x': broken");
  TileNode* broken = f.node(2, 0, 0);
  f.loader->request(broken);
  ASSERT_TRUE(f.loader->wait(10000));
  EXPECT_EQ(f.loader->getState(), IThread::failed);
  EXPECT_EQ(f.loader->getMessage(), "Error reading file 'x': broken");
  EXPECT_TRUE(broken->imageTile.requested); // never requested again
  EXPECT_FALSE(broken->isReady());
  const int reads = f.source->readCount();
  f.loader->request(f.node(2, 1, 0));
  IThread::sleep(150);
  EXPECT_FALSE(f.loader->isQueueEmpty());
  EXPECT_EQ(f.source->readCount(), reads);
}

// What is wrong with a quad of a flat image with address patterns, or "": the
// texels under its first and third corners must be the image pixels at those
// corners and all of its texels must come from one tile. A texture made from
// another tile's pixels, from released memory, or drawn with the wrong part of its
// tile fails.
std::string quadProblem(const RecordingRenderer& r, const RecordingRenderer::Call& quad) {
  const ImageData& pixels = r.textures.at(quad.texture).pixels;
  const int tile = pixels.width();
  const auto texel = [&](double s, double t) {
    return MemoryTileSource::decode(pixels, static_cast<int>(std::lround(s * tile)),
                                    static_cast<int>(std::lround(t * tile)));
  };
  const double s0 = quad.numbers[16], t0 = quad.numbers[17];
  const double s1 = quad.numbers[18], t1 = quad.numbers[19];
  const double texelSize = 1.0 / tile;
  const MemoryTileSource::Texel first = texel(s0, t0);
  const MemoryTileSource::Texel last = texel(s1 - texelSize, t1 - texelSize);
  const MemoryTileSource::Texel middle = texel((s0 + s1) / 2, (t0 + t1) / 2);
  std::ostringstream problem;
  if (last.tile != first.tile || middle.tile != first.tile)
    problem << "texels of several tiles; ";
  // Image positions in the unit square; the flat plane has u = x and v = -y.
  const double side = tile * std::ldexp(1.0, std::get<2>(first.tile));
  const double left = std::get<0>(first.tile) * tile, top = std::get<1>(first.tile) * tile;
  const double corners[4][2] = {
      {(left + first.x) / side, quad.numbers[0]},
      {(top + first.y) / side, -quad.numbers[1]},
      {(left + last.x + 1) / side, quad.numbers[8]},
      {(top + last.y + 1) / side, -quad.numbers[9]},
  };
  for (const auto& c : corners)
    if (std::abs(c[0] - c[1]) > 1e-9)
      problem << "texel at " << c[0] << " drawn at " << c[1] << "; ";
  return problem.str();
}

// ---------------------------------------------------------------- several workers

// Each of `workers` readers waits at a gate in a tile of row 3 of level 2; the
// test opens the gates.
void occupyWorkers(LoaderFixture& f, int workers) {
  for (int column = 0; column < workers; ++column) {
    f.source->closeGateAt(Address(column, 3, 2, 0));
    f.loader->request(f.node(2, column, 3));
  }
  ASSERT_TRUE(eventually([&] { return f.source->readCount() == 1 + workers; }));
}

// Requests are picked when a worker is free, not when they are queued, so that the
// view's priorities decide the order however many workers read.
TEST(DemandLoaderWorkers, ReadInParallelAndPickInPriorityOrderWhenAWorkerIsFree) {
  for (const int workers : {2, 3}) {
    SCOPED_TRACE(workers);
    LoaderFixture f(2048, DemandLoader::defaultByteBudget, Pixels::grey, workers);
    f.loader->setTargetLevel(2);
    EXPECT_EQ(f.loader->getWorkerCount(), workers);
    // Every worker is in a read at once.
    occupyWorkers(f, workers);
    TileNode* far = f.node(2, 3, 2);  // queued first, alone
    TileNode* near = f.node(2, 0, 0); // straight ahead
    TileNode* middle = f.node(2, 1, 1);
    f.loader->request(far);
    IThread::sleep(50); // a loader that picked at once would have taken `far` now
    f.loader->request(near);
    f.loader->request(middle);
    IThread::sleep(50);
    EXPECT_EQ(f.source->readCount(), 1 + workers);
    f.source->openGate(Address(0, 3, 2, 0)); // one worker becomes free
    ASSERT_TRUE(eventually([&] { return far->isReady(); }));
    const auto reads = f.source->reads();
    ASSERT_EQ(reads.size(), static_cast<std::size_t>(1 + workers + 3));
    EXPECT_EQ(reads[1 + workers], Address(0, 0, 2, 0));
    EXPECT_EQ(reads[2 + workers], Address(1, 1, 2, 0));
    EXPECT_EQ(reads[3 + workers], Address(3, 2, 2, 0));
    f.source->openGate();
  }
}

// Tiles being read count against the budget: with room for two tiles and three
// workers, the third read waits for a tile to arrive and then evicts it, one
// eviction per load, and never more than two tiles are loaded.
TEST(DemandLoaderWorkers, TilesBeingReadCountAgainstTheBudget) {
  LoaderFixture f(2048, 2 * tileBytes, Pixels::grey, 3);
  f.loader->setTargetLevel(2);
  TileNode* nodes[4] = {f.node(2, 0, 0), f.node(2, 1, 0), f.node(2, 2, 0), f.node(2, 3, 0)};
  for (int column = 0; column < 3; ++column)
    f.source->closeGateAt(Address(column, 0, 2, 0));
  for (TileNode* node : nodes)
    f.loader->request(node);
  ASSERT_TRUE(eventually([&] { return f.source->readCount() == 3; }));
  // Give a loader that ignored the reads in progress time to start a third one.
  IThread::sleep(200);
  EXPECT_EQ(f.source->readCount(), 3);
  f.source->openGate(Address(0, 0, 2, 0));
  ASSERT_TRUE(eventually([&] { return f.source->readCount() == 4; }));
  // The third read began only after the first tile had arrived and been evicted.
  EXPECT_FALSE(nodes[0]->isReady());
  EXPECT_FALSE(nodes[0]->imageTile.requested);
  EXPECT_LE(f.loader->getLoadedBytes(), 2 * tileBytes);
  f.source->openGate();
  ASSERT_TRUE(eventually([&] { return f.source->readCount() == 5 && f.loader->isQueueEmpty(); }));
  ASSERT_TRUE(eventually([&] { return f.loader->getLoadedBytes() == 2 * tileBytes; }));
  int ready = 0;
  for (const TileNode* node : nodes)
    ready += node->isReady();
  EXPECT_EQ(ready, 2);
}

// What a picture taken without a window waits for between frames: the loader is
// idle only once every request has been read or dropped. A read in progress with
// nothing left in the queue is not idle, and once idle the tile read is there.
TEST(DemandLoaderWorkers, IdleOnlyOnceNothingIsQueuedOrBeingRead) {
  LoaderFixture f(2048, DemandLoader::defaultByteBudget, Pixels::grey, 2);
  f.loader->setTargetLevel(2);
  EXPECT_TRUE(f.loader->isIdle());
  TileNode* gated = f.node(2, 0, 0);
  TileNode* stale = f.node(1, 0, 0); // not the target level: dropped unread
  f.source->closeGateAt(Address(0, 0, 2, 0));
  f.loader->request(gated);
  f.loader->request(stale);
  EXPECT_FALSE(f.loader->isIdle());
  ASSERT_TRUE(eventually([&] { return f.loader->isQueueEmpty(); }));
  EXPECT_FALSE(f.loader->isIdle());
  IThread::sleep(50);
  EXPECT_FALSE(f.loader->isIdle());
  EXPECT_FALSE(gated->isReady());
  f.source->openGate();
  ASSERT_TRUE(eventually([&] { return f.loader->isIdle(); }));
  EXPECT_TRUE(gated->isReady());
  EXPECT_FALSE(stale->isReady());
  EXPECT_FALSE(stale->imageTile.requested);
}

// Counts the end callbacks of a thread.
struct CountingEnd : IThread::IOnTerminate {
  explicit CountingEnd(std::atomic<int>& calls) : calls(calls) {}
  void onTerminate(const IThread*) override { ++calls; }
  std::atomic<int>& calls;
};

// Two workers fail at once: the loader ends once, failed, with one of the two
// texts, after the read that was still going on has ended; nothing more loads.
TEST(DemandLoaderWorkers, FailuresOfSeveralWorkersEndTheLoaderOnce) {
  // The end callback runs only where a GUI executor is installed.
  CQueueExecutor executor;
  setGuiExecutor(&executor);
  LoaderFixture f(2048, DemandLoader::defaultByteBudget, Pixels::grey, 3);
  std::atomic<int> ends{0};
  f.loader->setOnTerminate(new CountingEnd(ends));
  f.loader->setTargetLevel(2);
  f.source->failAt(Address(0, 3, 2, 0), "Error reading file 'x': broken");
  f.source->failAt(Address(1, 3, 2, 0), "Error reading file 'y': broken");
  occupyWorkers(f, 3);
  f.source->openGate(Address(0, 3, 2, 0));
  f.source->openGate(Address(1, 3, 2, 0));
  // The third worker is still reading; the loader does not wait for it.
  ASSERT_TRUE(f.loader->wait(10000));
  EXPECT_EQ(f.loader->getState(), IThread::failed);
  const std::string message = f.loader->getMessage();
  EXPECT_TRUE(message == "Error reading file 'x': broken" ||
              message == "Error reading file 'y': broken")
      << message;
  EXPECT_EQ(ends.load(), 1);
  // The read left behind ends without loading anything.
  const std::shared_ptr<IImageTileSource> source = f.image->shareTileSource();
  f.source->openGate();
  EXPECT_TRUE(eventually([&] { return source.use_count() == 2; })); // the image's and ours
  EXPECT_FALSE(f.node(2, 2, 3)->isReady());
  EXPECT_EQ(f.loader->getLoadedBytes(), 0);
  const int reads = f.source->readCount();
  f.loader->request(f.node(2, 0, 0));
  IThread::sleep(150);
  EXPECT_FALSE(f.loader->isQueueEmpty());
  EXPECT_EQ(f.source->readCount(), reads);
  setGuiExecutor(nullptr);
}

// A read may never return (a stalled server that was not cancelled): terminate()
// still ends the loader within a bound, however many workers wait in reads. The
// reads left behind end when they end, and then touch nothing of the loader or the
// images: their results are dropped and they let go of the source.
TEST(DemandLoaderWorkers, TerminationDoesNotWaitForReadsThatDoNotEnd) {
  for (const int workers : {1, 2, 4}) {
    SCOPED_TRACE(workers);
    LoaderFixture f(2048, DemandLoader::defaultByteBudget, Pixels::grey, workers);
    f.loader->setTargetLevel(2);
    const std::shared_ptr<IImageTileSource> source = f.image->shareTileSource();
    occupyWorkers(f, workers);
    const auto start = Clock::now();
    f.loader->terminate();
    ASSERT_TRUE(f.loader->wait(5000));
    // The poll for termination, the grace period for the reads, one poll of wait().
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
              100 + DemandLoader::stopGraceMs + 100 + 500);
    EXPECT_EQ(f.loader->getState(), IThread::terminated);
    EXPECT_EQ(f.loader->getMessage(), "Task has been terminated.");
    EXPECT_GT(source.use_count(), 2); // the reads still hold it
    f.source->openGate();
    EXPECT_TRUE(eventually([&] { return source.use_count() == 2; })); // the image's and ours
    for (int column = 0; column < workers; ++column) {
      EXPECT_FALSE(f.node(2, column, 3)->isReady()) << column;
      EXPECT_EQ(f.node(2, column, 3)->imageTile.pixels.size(), 0) << column;
    }
    EXPECT_EQ(f.loader->getLoadedBytes(), 0);
  }
}

// Reads that a cancelled source ends early are no failure: the loader, terminated
// as the viewer closes, ends as terminated, not failed, and its reads have ended
// within the grace period.
TEST(DemandLoaderWorkers, ReadsEndedByCancellingTheSourceAreNoFailure) {
  LoaderFixture f(2048, DemandLoader::defaultByteBudget, Pixels::grey, 2);
  f.loader->setTargetLevel(2);
  const std::shared_ptr<IImageTileSource> source = f.image->shareTileSource();
  occupyWorkers(f, 2);
  f.source->cancel();
  IThread::sleep(200);
  EXPECT_EQ(f.loader->getState(), IThread::running) << f.loader->getMessage();
  f.loader->terminate();
  ASSERT_TRUE(f.loader->wait(5000));
  EXPECT_EQ(f.loader->getState(), IThread::terminated);
  EXPECT_EQ(source.use_count(), 2); // no read was left behind
  EXPECT_FALSE(f.node(2, 0, 3)->isReady());
  EXPECT_FALSE(f.node(2, 1, 3)->isReady());
}

// The GUI thread draws, requests and recycles while the loader loads and evicts
// under a budget of a few tiles, which the finest level's views exceed. Grey tiles take the CPU
// tone mapping, re-mapped as they are bound; address patterns reach the textures as they are, so
// that every quad can be checked against its place in the image. Run under ThreadSanitizer in CI.
TEST(DemandLoader, DrawingAndEvictionStress) {
  for (const Pixels pixels : {Pixels::grey, Pixels::addresses}) {
    SCOPED_TRACE(pixels == Pixels::grey ? "grey" : "addresses");
    // More workers than cores: reads overlap evictions and each other.
    constexpr std::int64_t budget = 12 * tileBytes;
    LoaderFixture f(8192, budget, pixels, 3);
    RecordingRenderer& r = f.screen.renderer;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> angle(-0.6, 0.6);
    // Three seconds and 20 frames at least: a frame takes long under ThreadSanitizer.
    // On a busy machine the reads may lag so far behind that nothing has been evicted
    // by then, so the address run goes on until a recycled texture has been checked.
    const auto start = Clock::now();
    int frames = 0, quads = 0, recycled = 0, mostQuads = 0;
    const auto enoughSeen = [&] {
      return Clock::now() >= start + std::chrono::seconds(3) && frames >= 20 &&
             (pixels != Pixels::addresses || recycled > 0);
    };
    while (!enoughSeen() && Clock::now() < start + std::chrono::seconds(60)) {
      const double a = angle(random), b = angle(random);
      const vec3 direction = normalise(vec3(0.5 + a, -0.5 + b, 1));
      const int level = 2 + frames % 3;
      f.loader->setEyePosition(pointxyz<double>(0, 0, 0));
      f.loader->setViewDirection(direction.toPoint());
      f.loader->setTargetLevel(level);
      r.setExposure(static_cast<float>(frames % 4));
      r.setPerspective(0.25, 1.0, 0.1, 10);
      r.lookAt(0, 0, 0, direction.x, direction.y, direction.z, 0, 1, 0);
      r.beginFrame();
      f.image->render(level, r.getFrustum(), f.screen.context());
      r.endFrame();
      ++frames;
      ASSERT_TRUE(r.misuse.empty()) << r.misuse.front();
      ASSERT_EQ(f.loader->getState(), IThread::running) << f.loader->getMessage();
      // The budget gives way only to the tiles of the latest frame; each drawn tile
      // makes at least one quad.
      mostQuads = std::max(mostQuads, r.count("renderQuad"));
      ASSERT_LE(f.loader->getLoadedBytes(), budget + (mostQuads + 3 + 1) * tileBytes);
      // Each quad's texture holds what it was made from until the next frame.
      for (const auto& quad : r.callsNamed("renderQuad")) {
        if (pixels == Pixels::addresses) {
          ASSERT_EQ(quadProblem(r, quad), "") << "frame " << frames;
        }
        ++quads;
      }
      recycled += r.count("reloadTexture");
      r.clearCalls();
      // A window paints at most every few milliseconds; between frames the loader may evict.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(frames, 20);
    EXPECT_GT(quads, frames);
    EXPECT_GT(f.source->readCount(), 5);
    // Once the reads have settled, every byte counted belongs to a loaded tile.
    const auto countedBytesAreTheLoadedTiles = [&] {
      std::int64_t ready = 0;
      for (int level = 1; level <= f.image->getMaxLevel(); ++level)
        for (int row = 0; row < (1 << level); ++row)
          for (int column = 0; column < (1 << level); ++column)
            ready += f.node(level, column, row)->isReady() ? tileBytes : 0;
      return f.loader->isQueueEmpty() && f.loader->getLoadedBytes() == ready;
    };
    EXPECT_TRUE(eventually(countedBytesAreTheLoadedTiles, 60000));
    if (pixels == Pixels::addresses) {
      // The check above saw textures of evicted tiles refilled for others.
      EXPECT_GT(recycled, 0);
      continue;
    }
    // A grey tile holds one value in every sample, so every texture made from its
    // pixels is uniform; released or half-written memory would not be.
    int checked = 0;
    for (const auto& entry : r.textures) {
      if (!entry.second.alive)
        continue;
      const MemoryBlockRef<unsigned char> bytes =
          entry.second.pixels.asMemoryBlock<unsigned char>();
      ASSERT_GT(bytes.size(), 0);
      for (int i = 0; i < bytes.size(); i += 997)
        ASSERT_EQ(bytes.data()[i], bytes.data()[0]) << "texture " << entry.first;
      ++checked;
    }
    EXPECT_GT(checked, 0);
  }
}

} // namespace
