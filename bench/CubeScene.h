#pragma once
// The view the frame benchmarks draw: a cube with 16384-pixel faces (512-pixel
// tiles) seen through a 90-degree diagonal field of view at 1920 x 1080, off the
// face axes so that it spans three faces, at its finest level with every visible
// tile loaded. The tiles come from memory, each with the same smooth light over
// about five stops, which makes no difference to drawing. Any renderer draws it.

#include "GlBench.h"
#include "tests/support/MemoryTileSource.h"
#include "viewer/Cube.h"
#include "viewer/FrameContext.h"
#include "viewer/Image.h"
#include "viewer/TextureStore.h"
#include "viewer/TileNode.h"

#include <Imath/half.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace bench {

class CubeScene {
public:
  static constexpr int faceSide = 16384;
  static constexpr int tileSide = 512;
  static constexpr double diagonalFov = M_PI / 2;

  enum class Level {
    finest,  // far more texels than pixels: a stress figure
    viewers, // the level the viewer chooses for this view
  };

  // Makes the cube for `renderer`, which must be initialised, sized to the screen
  // and given its gamma; then draws a frame that loads every visible tile of the
  // level and a second one that gives each its texture.
  explicit CubeScene(IRenderer& renderer, Level which = Level::finest)
      : renderer(renderer), textures(renderer) {
    std::streambuf* out = std::cout.rdbuf(nullptr); // the image's log lines
    try {
      auto* source = new MemoryTileSource("CUBE", faceSide, faceSide, tileSide);
      source->fill = [pattern = smoothTile(tileSide)](MemoryBlock<char>& tile,
                                                      const MemoryTileSource::Address&) {
        std::memcpy(tile.data(), pattern.data(), pattern.size() * sizeof(half));
      };
      cube = std::make_unique<Cube>(source);
    } catch (...) {
      std::cout.rdbuf(out);
      throw;
    }
    std::cout.rdbuf(out);
    level = which == Level::finest
                ? cube->getMaxLevel()
                : levelForZoom(cube->fovToZoom(diagonalFov, screenWidth, screenHeight),
                               cube->getMaxLevel());
    renderer.beginFrame();
    placeCamera();
    const Frustum frustum = renderer.getFrustum();
    for (int face = 0; face < 6; ++face)
      loadVisible(cube->getRoot(face), frustum);
    renderer.endFrame();
  }

  // The image part of the viewer's frame at the scene's level, between beginFrame
  // and whatever ends the frame.
  void draw(float exposure) {
    placeCamera();
    renderer.setColor(0, 0, 0, 1);
    renderer.setPixelMode(false);
    ToneSettings tone = renderer.getToneSettings();
    tone.exposure = exposure;
    tone.whiteBalance = {1, 1, 1};
    renderer.setToneSettings(tone);
    // No loader: every tile the view needs is loaded before the first frame.
    cube->render(level, renderer.getFrustum(), FrameContext(textures, nullptr));
  }

  int tiles() const { return static_cast<int>(loaded.size()); }
  int getLevel() const { return level; }
  const std::vector<TileNode*>& loadedTiles() const { return loaded; }

  // Throws unless every drawn tile has a texture of its own, on the CPU path when
  // `cpuPath` and on the device's own otherwise.
  void checkTextures(bool cpuPath) const {
    for (const TileNode* node : loaded) {
      if (!node->texture)
        throw std::runtime_error("a visible tile of the level was not drawn");
      if ((node->texture->toneMapCache != nullptr) != cpuPath)
        throw std::runtime_error("a tile's texture took the other tone-mapping path");
    }
  }

private:
  void placeCamera() {
    const double w = screenWidth, h = screenHeight;
    renderer.setPerspective(verticalFov(diagonalFov, w, h), w / h, 0.01, 100);
    renderer.lookAt(0, 0, 0, 0.3, 0.1, 1, 0, 1, 0);
  }

  // Reads the pixels of every tile of the level that the frame will draw.
  void loadVisible(TileNode* node, const Frustum& frustum) {
    if (!node || !frustum.intersectsBox(node->boxMinimum, node->boxMaximum))
      return;
    if (node->level == level) {
      node->loadTile();
      loaded.push_back(node);
      return;
    }
    node->makeChildren(); // as drawing would
    for (auto& child : node->children)
      loadVisible(child.get(), frustum);
  }

  IRenderer& renderer;
  TextureStore textures;
  std::unique_ptr<Cube> cube;
  int level = 0;
  std::vector<TileNode*> loaded;
};

} // namespace bench
