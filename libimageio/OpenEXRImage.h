#pragma once
#include "libimageio/ImageTileContainer.h"

// Factories of the tiled OpenEXR file container (see ImageTileContainer.h).
IImageTileSource* openOpenEXRFileSource(const std::string& url);
IImageTileSink* openOpenEXRFileSink(const ImageTileContainerParameters& parameters);
