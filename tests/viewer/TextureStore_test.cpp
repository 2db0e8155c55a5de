#include "FlatFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The free list holds the textures of every open image: a stereo pair from two
// sources brings two tile sizes and maybe two formats. Only a texture made for the
// tile's size and format may take its pixels; the others are freed on the way.
TEST(TextureStore, RecycledTexturesFitTheTile) {
  const PixelFormat half("R=16f G=16f B=16f"), bytes("R=8u G=8u B=8u");
  struct Spare {
    int side;
    PixelFormat format;
  };
  const struct {
    const char* name;
    std::vector<Spare> freeList;
    int reused; // the spare the tile gets; -1 for a new texture
    int freed;
  } cases[] = {
      {"same size and format", {{512, half}}, 0, 0},
      {"smaller", {{256, half}}, -1, 1},
      {"larger", {{1024, half}}, -1, 1},
      {"8-bit", {{512, bytes}}, -1, 1},
      {"misfits before a fit", {{256, half}, {512, bytes}, {512, half}, {256, half}}, 2, 2},
  };
  for (const auto& c : cases) {
    FakeTileLoader loader;
    FlatFixture f(1024, 1024, 512, &loader);
    RecordingRenderer& r = f.screen.renderer;
    std::vector<RendererTexture*> spares;
    std::vector<unsigned> ids;
    for (const Spare& spare : c.freeList) {
      spares.push_back(r.allocateTexture(ImageData(spare.side, spare.side, spare.format)));
      ids.push_back(spares.back()->id);
      f.screen.textures.recycle(spares.back());
    }
    r.clearCalls();
    TileNode* child = f.node(1, 0, 0);
    child->loadTile();
    child->makeTexture(f.screen.textures);
    EXPECT_EQ(r.misuse, std::vector<std::string>{}) << c.name;
    if (c.reused >= 0) {
      EXPECT_EQ(child->texture, spares[static_cast<std::size_t>(c.reused)]) << c.name;
      EXPECT_EQ(r.count("allocateTexture"), 0) << c.name;
    } else {
      EXPECT_EQ(r.count("allocateTexture"), 1) << c.name;
      EXPECT_EQ(r.count("reloadTexture"), 0) << c.name;
    }
    EXPECT_EQ(r.count("freeTexture"), c.freed) << c.name;
    // Freed are the misfits met before the fit; the rest wait for another tile.
    for (const auto& call : r.callsNamed("freeTexture")) {
      const auto at = std::find(ids.begin(), ids.end(), call.texture) - ids.begin();
      EXPECT_TRUE(at < c.reused || c.reused < 0) << c.name << ": freed spare " << at;
    }
    EXPECT_EQ(f.screen.textures.freeCount(),
              c.freeList.size() - static_cast<std::size_t>(c.freed) - (c.reused >= 0))
        << c.name;
    const ImageData& held = r.textures[child->texture->id].pixels;
    EXPECT_EQ(held.width(), 512) << c.name;
    EXPECT_EQ(held.height(), 512) << c.name;
  }
}

// Every texture the store made is released once: a held one when its holder gives
// it back, a free one by releaseFree or when the store ends.
TEST(TextureStore, EveryTextureIsReleasedOnce) {
  const ImageData tile(64, 64, PixelFormat("R=16f G=16f B=16f"));
  RecordingRenderer r(true); // keeps the pixels as they are: no tone mapping
  {
    TextureStore store(r);
    RendererTexture* held = store.acquire(tile);
    RendererTexture* waiting = store.acquire(tile);
    RendererTexture* dropped = store.acquire(tile);
    EXPECT_EQ(r.liveTextures, 3);
    store.recycle(waiting);
    store.recycle(dropped);
    EXPECT_EQ(store.freeCount(), 2u);
    store.releaseFree();
    EXPECT_EQ(store.freeCount(), 0u);
    EXPECT_EQ(r.liveTextures, 1);
    store.recycle(held);
    EXPECT_EQ(r.liveTextures, 1); // free, not released
  }
  EXPECT_EQ(r.liveTextures, 0);
  EXPECT_EQ(r.count("freeTexture"), 3);
  EXPECT_EQ(r.misuse, std::vector<std::string>{});
}

// A texture that fails to refill is released, not left on the list or handed out.
TEST(TextureStore, ATextureThatFailsToRefillIsReleased) {
  const ImageData tile(64, 64, PixelFormat("R=16f G=16f B=16f"));
  RecordingRenderer r(true); // keeps the pixels as they are: no tone mapping
  TextureStore store(r);
  store.recycle(store.acquire(tile));
  r.observer = [](const RecordingRenderer::Call& call) {
    if (call.name == "reloadTexture")
      throw std::runtime_error("device lost");
  };
  EXPECT_THROW(store.acquire(tile), std::runtime_error);
  r.observer = nullptr;
  EXPECT_EQ(store.freeCount(), 0u);
  EXPECT_EQ(r.liveTextures, 0);
  EXPECT_EQ(r.misuse, std::vector<std::string>{});
}

// The loader hands textures back on its own thread while the GUI thread takes them.
TEST(TextureStore, TexturesComeBackFromAnotherThreadWhileTheGuiThreadTakesThem) {
  const ImageData tile(8, 8, PixelFormat("R=16f G=16f B=16f"));
  RecordingRenderer r(true); // keeps the pixels as they are: no tone mapping
  TextureStore store(r);
  constexpr int count = 200;
  std::vector<RendererTexture*> made;
  for (int i = 0; i < count; ++i)
    made.push_back(store.acquire(tile));
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (RendererTexture* texture : made)
      store.recycle(texture);
    done = true;
  });
  std::vector<RendererTexture*> taken;
  while (!done || store.freeCount() > 0) {
    if (store.freeCount() > 0)
      taken.push_back(store.acquire(tile));
    else
      std::this_thread::yield();
  }
  loader.join();
  EXPECT_EQ(taken.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(r.count("allocateTexture"), count); // none made anew
  EXPECT_EQ(r.liveTextures, count);
  for (RendererTexture* texture : taken)
    store.release(texture);
  EXPECT_EQ(r.misuse, std::vector<std::string>{});
}

} // namespace
