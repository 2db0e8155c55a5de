#pragma once
// The tile-container contract in one include: parameters and their level
// arithmetic, sources, sinks, the blob layer, the factory lists and registry, the
// copy and the pyramid writer. Concrete containers stay private to this library.

#include "libimageio/ImageContainerRegistry.h"
#include "libimageio/ImageTileBlob.h"
#include "libimageio/ImageTileContainerParameters.h"
#include "libimageio/ImageTileCopy.h"
#include "libimageio/ImageTileSink.h"
#include "libimageio/ImageTileSource.h"
#include "libutil/UrlForDisplay.h"
