#pragma once
// What the tile pyramid needs of the viewer and of the demand loader.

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
  // A texture recycled from an evicted tile of any open image, whatever its size
  // and format, or null.
  virtual RendererTexture* takeFreeTexture() = 0;
  // Held by whoever draws tiles or evicts them.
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
