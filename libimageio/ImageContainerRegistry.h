#pragma once
// Opening containers and compressions by path, URL or name: the one way code
// outside this library reaches a concrete container.

#include "libimageio/ImageTileCompression.h"
#include "libimageio/ImageTileSink.h"
#include "libimageio/ImageTileSource.h"

#include <string>

// Fills the three factory lists once, in the order they are tried. Static
// registration objects would be dropped by the linker from a static library, so
// the open functions below call this themselves; calling it again does nothing.
void registerImageContainers();

// The first factory that takes `url`; the result belongs to the caller. The
// source's `url` and the messages hold urlForDisplay(url).
IImageTileSource* openImageSourceForReading(const std::string& url);
IImageTileSink* openImageSinkForWriting(const ImageTileContainerParameters& parameters);
IImageTileCompression* makeTileCompression(const std::string& name, const PixelFormat& pixelFormat,
                                           int tileWidth, int tileHeight);
