/*
 * Fills the shared factory lists of tile sources, tile sinks and tile compressions. Nothing here
 * opens a container; the function only has to run before a lookup that relies on these entries.
 */
#include "libimageio/ImageContainerRegistry.h"
#include "libimageio/ODBCImageTileSource.h"
#include "libimageio/OpenEXRHttpImage.h"
#include "libimageio/OpenEXRImage.h"
#include "libimageio/OpenEXRImageDirectory.h"
#include "libimageio/OpenEXROutputImageDirectory.h"
#include "libimageio/PostgreSQLImageTileContainer.h"
#include "libimageio/TileCompression.h"

#include <mutex>

void registerImageContainers() {
  static std::once_flag once;
  // Repeated calls add nothing, and a thread that arrives during the first run waits until it has
  // finished.
  std::call_once(once, [] {
    // The order is the order in which the factories are tried.
    IImageTileSource::factories().push_back(&openOpenEXRFileSource);
    IImageTileSource::factories().push_back(&openOpenEXRHttpSource);
    IImageTileSource::factories().push_back(&openOpenEXRDirectorySource);
    IImageTileSource::factories().push_back(&openPostgreSQLSource);
    IImageTileSource::factories().push_back(&openODBCSource);

    IImageTileSink::factories().push_back(&openOpenEXRFileSink);
    IImageTileSink::factories().push_back(&openOpenEXRDirectorySink);
    IImageTileSink::factories().push_back(&openPostgreSQLSink);

    // Each of these returns null for a foreign name, so "jpeg" falls through the first two to the
    // third; an empty name is taken by the first.
    IImageTileCompression::factories().push_back(&makeNOPImageTileCompression);
    IImageTileCompression::factories().push_back(&makeZIPImageTileCompression);
    IImageTileCompression::factories().push_back(&makeJPEGImageTileCompression);
  });
}
