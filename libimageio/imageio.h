#pragma once
// The tile-container contract: parameters and their level arithmetic, sources and
// sinks, the blob layer and compressions, the factory lists and registry that open
// a container by path or URL, the cube faces, the copy, the pyramid writer and the
// picture writer. The concrete containers (OpenEXR files and folders, PostgreSQL,
// ODBC) are private to the library.

#include "libimageio/CubeFaces.h"
#include "libimageio/ImageContainerFactories.h"
#include "libimageio/ImageContainerRegistry.h"
#include "libimageio/ImagePyramidWriter.h"
#include "libimageio/ImageTileBlob.h"
#include "libimageio/ImageTileCompression.h"
#include "libimageio/ImageTileContainer.h"
#include "libimageio/ImageTileContainerParameters.h"
#include "libimageio/ImageTileCopy.h"
#include "libimageio/ImageTileSink.h"
#include "libimageio/ImageTileSource.h"
#include "libimageio/Noncopyable.h"
#include "libimageio/PictureWriter.h"
#include "libimageio/TransferCounters.h"
