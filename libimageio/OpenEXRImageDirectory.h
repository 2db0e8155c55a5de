#pragma once
#include "libimageio/ImageTileContainer.h"

// Factory of the folder-of-tile-files container (see ImageTileContainer.h).
IImageTileSource* openOpenEXRDirectorySource(const std::string& url);
