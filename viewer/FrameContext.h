#pragma once
// What drawing an image needs for one frame: the renderer to draw on, the store of
// that renderer's textures and the loader that fetches missing tiles. The viewer
// hands one down with every frame, so a frame may go to another renderer (a picture
// drawn off screen) with a store of its own.

class IRenderer;
class ITileLoader;
class TextureStore;
struct ViewCompleteness;

struct FrameContext {
  // `textures` serves the renderer that the frame draws on; `loader` may be null,
  // and then nothing missing is fetched. `counted`, when given, counts the tiles
  // of the level drawn and those of them that are loaded.
  FrameContext(TextureStore& textures, ITileLoader* loader, ViewCompleteness* counted = nullptr);

  IRenderer& renderer;
  TextureStore& textures;
  ITileLoader* loader;
  ViewCompleteness* counted;
};
