#include "viewer/FrameContext.h"

#include "viewer/TextureStore.h"

FrameContext::FrameContext(TextureStore& textures, ITileLoader* loader)
    : renderer(textures.getRenderer()), textures(textures), loader(loader) {}
