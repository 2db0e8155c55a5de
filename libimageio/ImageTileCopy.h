#pragma once

#include "libimageio/ImageTileSink.h"
#include "libimageio/ImageTileSource.h"

// Copies every tile of every level and face of `from` into `to`, coarsest level
// first, then finishes `to`; both must have the same geometry, sizes and pixel
// format.
void copyImageTiles(IImageTileSource& from, IImageTileSink& to);
