#pragma once
// Tile containers: parameters, sources and sinks, OpenEXR files and folders,
// tile compressions, PostgreSQL databases and ODBC data sources.

#include "libimageio/DatabaseUrl.h"
#include "libimageio/ImageTileContainer.h"
#include "libimageio/ODBCImageTileSource.h"
#include "libimageio/OpenEXRImage.h"
#include "libimageio/OpenEXRImageDirectory.h"
#include "libimageio/PostgreSQLImageTileContainer.h"
#include "libimageio/QueryWatchdog.h"
#include "libimageio/TileCompression.h"
