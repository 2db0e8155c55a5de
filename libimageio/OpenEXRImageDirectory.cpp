#include "libimageio/OpenEXRImageDirectory.h"

IImageTileSource* openOpenEXRDirectorySource(const std::string&) { return nullptr; }
