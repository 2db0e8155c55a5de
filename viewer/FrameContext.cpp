/*
 * Takes the renderer from the texture store, so the two belong together.
 */
#include "viewer/FrameContext.h"

#include "viewer/TextureStore.h"

FrameContext::FrameContext(TextureStore& textures, ITileLoader* loader, ViewCompleteness* counted)
    : renderer(textures.getRenderer()), textures(textures), loader(loader), counted(counted) {}
