#pragma once
// What the tile pyramid needs of the viewer and of the demand loader.

#include <cstdint>

class CMutex;
class IRenderer;
class TileNode;
struct RendererTexture;

// What the pyramid needs of the demand loader.
class ITileLoader {
public:
  virtual ~ITileLoader();
  // Queues a node that is not ready; a node already requested is ignored.
  virtual void request(TileNode* node) = 0;
  // A texture recycled from an evicted or dropped tile of any open image, whatever
  // its size and format, or null.
  virtual RendererTexture* takeFreeTexture() = 0;
  // Hands the texture of a tile that is being dropped to the free list.
  virtual void recycleTexture(RendererTexture* texture) = 0;
  // Called for a requested node before it is destroyed: afterwards no list of the
  // loader refers to it, its pixels no longer count against the budget, and a read
  // of it still in progress ends without touching it.
  virtual void forget(TileNode* node) = 0;
  // Called as a frame starts to draw; returns the frame's number, counted from 1.
  // Tiles drawn in the latest frame are on screen: the budget keeps them.
  virtual std::uint32_t startFrame() = 0;
  // Held by whoever draws tiles, drops them or evicts them.
  virtual CMutex& getEvictionMutex() = 0;
};

// What the pyramid needs of the viewer.
class IImageHost {
public:
  virtual ~IImageHost();
  virtual IRenderer* getRenderer() = 0;
  // Null until the viewer has a loader.
  virtual ITileLoader* getTileLoader() = 0;
};
