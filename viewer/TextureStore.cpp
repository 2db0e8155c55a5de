/*
 * Refills waiting textures before asking the renderer for new ones: acquire draws free textures
 * oldest first, through takeFree, until one fits. The mutex is held only for each list operation,
 * so the renderer is called without it.
 */
#include "viewer/TextureStore.h"

#include "viewer/Renderer.h"

TextureStore::TextureStore(IRenderer& renderer) : renderer(renderer) {}

TextureStore::~TextureStore() { releaseFree(); }

RendererTexture* TextureStore::acquire(const ImageData& pixels) {
  RendererTexture* recycled = nullptr;
  while ((recycled = takeFree()) && !recycled->fits(pixels))
    renderer.freeTexture(recycled);
  if (!recycled)
    return renderer.allocateTexture(pixels);
  try {
    // Off the free list, the texture has no owner yet; if the refill throws, it must be freed here
    // or nothing would refer to it.
    renderer.reloadTexture(recycled, pixels);
  } catch (...) {
    renderer.freeTexture(recycled);
    throw;
  }
  return recycled;
}

void TextureStore::recycle(RendererTexture* texture) {
  CLock lock(mutex);
  freeTextures.push_back(texture);
}

void TextureStore::release(RendererTexture* texture) { renderer.freeTexture(texture); }

void TextureStore::releaseFree() {
  while (RendererTexture* texture = takeFree())
    renderer.freeTexture(texture);
}

std::size_t TextureStore::freeCount() const {
  CLock lock(mutex);
  return freeTextures.size();
}

RendererTexture* TextureStore::takeFree() {
  CLock lock(mutex);
  if (freeTextures.empty())
    return nullptr;
  RendererTexture* texture = freeTextures.front();
  freeTextures.pop_front();
  return texture;
}
