// Copies an image tile by tile from any container the program opens (a tiled
// OpenEXR file, a folder of tiles, a database URL) into a new container: an
// OpenEXR file or a pq:// database URL. The usual use is loading a panorama into
// a database:
//
//   copy_image --compression ZIP pano.exr pq://PASSWORD:USER@HOST/DB/panorama/ROWID
//
// which creates the image row, stores every tile and links row ROWID of the
// table panorama to the new image.

#include "libimageio/ImageTileContainer.h"

#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {
void printUsage(std::ostream& out) {
  out << "Usage: copy_image [--compression NAME] SOURCE DESTINATION\n"
         "Copies every tile of the image SOURCE (a path or URL the viewer opens) into a\n"
         "new image DESTINATION: an OpenEXR file (.exr) or a database URL\n"
         "pq://[PASSWORD:][USER@][HOST/]DBNAME/TABLE/ROWID, which links row ROWID of\n"
         "TABLE to the new image (the database needs share/mip_map_image.sql).\n\n"
         "  --compression NAME NONE, ZIP or JPEG for a database (JPEG: 8-bit images\n"
         "                     only), NONE or ZIP for a file (default: the source's)\n"
         "  --help             show this text\n";
}
} // namespace

int main(int argc, char** argv) {
  std::string compression;
  std::string names[2];
  int named = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help") {
      printUsage(std::cout);
      return 0;
    }
    if (argument == "--compression" && i + 1 < argc) {
      compression = argv[++i];
    } else if (argument.compare(0, 1, "-") == 0 || named == 2) {
      std::cerr << "copy_image: unexpected argument '" << urlForDisplay(argument) << "'\n";
      printUsage(std::cerr);
      return 2;
    } else {
      names[named++] = argument;
    }
  }
  if (named != 2) {
    printUsage(std::cerr);
    return 2;
  }
  try {
    std::unique_ptr<IImageTileSource> source(openImageSourceForReading(names[0]));
    ImageTileContainerParameters parameters = *source;
    parameters.url = names[1];
    if (!compression.empty())
      parameters.compression = compression;
    std::unique_ptr<IImageTileSink> sink(openImageSinkForWriting(parameters));
    copyImageTiles(*source, *sink);
  } catch (const std::exception& error) {
    std::cerr << "copy_image: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
