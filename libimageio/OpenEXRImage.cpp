#include "libimageio/OpenEXRImage.h"

IImageTileSource* openOpenEXRFileSource(const std::string&) { return nullptr; }
IImageTileSink* openOpenEXRFileSink(const ImageTileContainerParameters&) { return nullptr; }
