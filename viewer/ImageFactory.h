#pragma once
// The kind of image that shows a tile source.

#include "viewer/Image.h"

#include <memory>
#include <string>

// Opens the tile source of `url` and builds a Cube for cube containers, a Flat
// otherwise. The source's errors propagate unchanged.
IImage* createImage(const std::string& url);
// The second half of the above, for a source opened already.
IImage* createImage(std::shared_ptr<IImageTileSource> source);
