#pragma once
// The textures that tiles are drawn from, on one renderer, from their making to
// their release.
//
// A texture made here is in one of three states:
// - held: handed out by acquire; the one tile node that holds it draws from it and
//   alone decides where it goes next;
// - free: handed back by recycle; it waits on the free list, its pixels stale,
//   until acquire refills it for a tile of its own size and format;
// - released: given back to the renderer, by release, by acquire (a free texture
//   that does not fit the tile at hand), by releaseFree or by the store's end; it
//   no longer exists.
// Tiles of every open image share the free list, so it may hold several sizes and
// formats at once (a stereo pair from two sources): a texture of another size would
// show the tile cut or padded, one of another format would take the wrong
// tone-mapping path, so only a texture that fits is refilled.
//
// Threads: held -> free may happen on any thread (the loader evicts tiles on its
// own); every step that calls the renderer, and so every other step, on the GUI
// thread. The store's mutex guards the free list alone and is taken last, under
// any lock of the loader.
//
// The renderer must outlive the store, and the store every node that holds one of
// its textures.

#include "libutil/ImageData.h"
#include "libutil/Thread.h"

#include <cstddef>
#include <deque>

class IRenderer;
struct RendererTexture;

class TextureStore {
public:
  explicit TextureStore(IRenderer& renderer);
  TextureStore(const TextureStore&) = delete;
  TextureStore& operator=(const TextureStore&) = delete;
  // Releases the free list.
  ~TextureStore();

  IRenderer& getRenderer() const { return renderer; }
  // A texture holding `pixels`: a free one refilled when one fits, a new one
  // otherwise. Free textures that do not fit, met on the way, are released.
  RendererTexture* acquire(const ImageData& pixels);
  // Puts a held texture on the free list. Any thread.
  void recycle(RendererTexture* texture);
  // Gives a held texture back to the renderer.
  void release(RendererTexture* texture);
  // Gives every free texture back to the renderer.
  void releaseFree();
  // Textures on the free list. Any thread.
  std::size_t freeCount() const;

private:
  // The free texture recycled longest ago, or null.
  RendererTexture* takeFree();

  IRenderer& renderer;
  mutable CMutex mutex;
  std::deque<RendererTexture*> freeTextures;
};
