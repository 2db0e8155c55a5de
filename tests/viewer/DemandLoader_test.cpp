#include "ImageHost.h"
#include "MemoryTileSource.h"
#include "viewer/DemandLoader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Address = MemoryTileSource::Address;

bool eventually(const std::function<bool()>& condition, int ms = 10000) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (condition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

// A flat image of `side` pixels in 512 tiles and a loader over it, looking along +z.
struct LoaderFixture {
  explicit LoaderFixture(int side, std::int64_t budget = DemandLoader::defaultByteBudget)
      : loader(new DemandLoader(budget)), host(loader.get()) {
    testing::internal::CaptureStdout();
    source = new MemoryTileSource("FLAT", side, side, 512);
    image = std::make_unique<Flat>(&host, source);
    testing::internal::GetCapturedStdout();
    loader->setViewDirection(pointxyz<double>(0, 0, 1));
    loader->setEyePosition(pointxyz<double>(0, 0, 0));
  }
  ~LoaderFixture() {
    loader->terminate();
    loader->wait(-1);
    while (RendererTexture* t = loader->takeFreeTexture())
      host.renderer.freeTexture(t);
    image.reset(); // after the loader: no list may refer to a destroyed node
  }
  TileNode* node(int level, int column, int row) {
    return findNode(image->getRoot(), level, column, row);
  }
  std::unique_ptr<DemandLoader> loader;
  ImageHost host;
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
  const std::int64_t tileBytes = 512 * 512 * 6;
  std::vector<TileNode*> nodes;
  for (int row = 0; row < 16; ++row)
    for (int column = 0; column < 16; ++column)
      nodes.push_back(f.node(4, column, row));
  // Look at the top-left corner: the far corner is the least important.
  f.loader->setViewDirection(vec3(normalise(vec3(0, 0, 1))).toPoint());
  for (int i = 0; i < 171; ++i)
    f.loader->request(nodes[i]);
  ASSERT_TRUE(eventually([&] { return f.loader->getLoadedBytes() == 171 * tileBytes; }, 30000));
  ASSERT_TRUE(eventually([&] { return f.loader->isQueueEmpty(); }));
  for (int i = 0; i < 171; ++i)
    ASSERT_TRUE(nodes[i]->isReady()) << i;

  // Give every loaded tile a texture, as drawing would (drawing itself would also
  // request the tiles not loaded yet).
  {
    CLock drawing(f.loader->getEvictionMutex());
    for (int i = 0; i < 171; ++i)
      nodes[i]->makeTexture();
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
  // Its texture is the next one handed out for recycling.
  EXPECT_EQ(f.loader->takeFreeTexture(), victimTexture);
  EXPECT_EQ(f.loader->takeFreeTexture(), nullptr);
  f.host.renderer.freeTexture(victimTexture);
}

TEST(DemandLoader, IdleLoaderTerminatesPromptly) {
  DemandLoader loader;
  IThread::sleep(50);
  const auto start = Clock::now();
  loader.terminate();
  ASSERT_TRUE(loader.wait(-1));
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

// The GUI thread draws, requests and recycles while the loader loads and evicts
// under a budget of a few tiles. Run under ThreadSanitizer in CI.
TEST(DemandLoader, DrawingAndEvictionStress) {
  const std::int64_t tileBytes = 512 * 512 * 6;
  LoaderFixture f(8192, 6 * tileBytes);
  RecordingRenderer& r = f.host.renderer;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> angle(-0.6, 0.6);
  const auto end = Clock::now() + std::chrono::seconds(3);
  int frames = 0;
  while (Clock::now() < end) {
    const double a = angle(random), b = angle(random);
    const vec3 direction = normalise(vec3(0.5 + a, -0.5 + b, 1));
    const int level = 2 + frames % 3;
    f.loader->setEyePosition(pointxyz<double>(0, 0, 0));
    f.loader->setViewDirection(direction.toPoint());
    f.loader->setTargetLevel(level);
    r.setExposure(static_cast<float>(frames % 4)); // re-maps textures as they are bound
    r.setPerspective(0.4, 1.0, 0.1, 10);
    r.lookAt(0, 0, 0, direction.x, direction.y, direction.z, 0, 1, 0);
    r.beginFrame();
    f.image->render(level, r.getFrustum());
    r.endFrame();
    ++frames;
    ASSERT_TRUE(r.misuse.empty()) << r.misuse.front();
    ASSERT_EQ(f.loader->getState(), IThread::running) << f.loader->getMessage();
    ASSERT_LE(f.loader->getLoadedBytes(), 7 * tileBytes);
    r.clearCalls();
    // A window paints at most every few milliseconds; between frames the loader may evict.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GT(frames, 10);
  EXPECT_GT(f.source->readCount(), 5);
  // Every tile holds one value in every sample, so every texture made from a
  // tile's pixels is uniform; released or half-written memory would not be.
  int checked = 0;
  for (const auto& entry : r.textures) {
    if (!entry.second.alive)
      continue;
    const MemoryBlockRef<unsigned char> bytes = entry.second.pixels.asMemoryBlock<unsigned char>();
    ASSERT_GT(bytes.size(), 0);
    for (int i = 0; i < bytes.size(); i += 997)
      ASSERT_EQ(bytes.data()[i], bytes.data()[0]) << "texture " << entry.first;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

} // namespace
