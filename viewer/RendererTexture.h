#pragma once
// The record of a texture on a renderer's device.

#include "libutil/ImageData.h"
#include "libutil/PixelFormat.h"
#include "viewer/ToneMapping.h"

#include <memory>

// A texture made by allocateTexture; the caller owns it until freeTexture.
struct RendererTexture {
  unsigned id = 0;
  // The image it was made for: the device holds that size, and the format chose
  // the tone-mapping path.
  int width = 0;
  int height = 0;
  PixelFormat pixelFormat;
  std::unique_ptr<ToneMapCache> toneMapCache; // null when the pixels went to the device as they are

  // Whether reloadTexture may refill it with `image`.
  bool fits(const ImageData& image) const {
    return image.width() == width && image.height() == height && image.pixelFormat() == pixelFormat;
  }
};
