#pragma once
// The record of a texture on a renderer's device.

#include "libutil/PixelFormat.h"
#include "viewer/ToneMapping.h"

#include <memory>

// A texture made by allocateTexture; the caller owns it until freeTexture.
struct RendererTexture {
  unsigned id = 0;
  PixelFormat pixelFormat;
  std::unique_ptr<ToneMapCache> toneMapCache; // null when the pixels went to the device as they are
};
