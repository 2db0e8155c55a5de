#pragma once
// Tile containers: parameters, sources and sinks, OpenEXR files and folders,
// tile compressions.

#include "libimageio/ImageTileContainer.h"
#include "libimageio/OpenEXRImage.h"
#include "libimageio/OpenEXRImageDirectory.h"
#include "libimageio/TileCompression.h"
