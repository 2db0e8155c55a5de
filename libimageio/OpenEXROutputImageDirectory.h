#pragma once
// Writes a cube pyramid as the folder of tile files that OpenEXRImageDirectory
// reads: one scan-line OpenEXR file of half "R", "G", "B" per tile, named
//
//   level "_" face "_" row "_" column ".exr"     (row and column at least 2 digits)
//
// whose data window is where the tile lies in its level. The folder's levels are
// found by probing, so it only holds what the reader can count: a cube whose
// faces are the tile size times 2^L with L at least 2 (three levels or more).
// The `info` texts go into the header of the first tile, 0_0_00_00.exr.
//
// The folder is written in place: a writer that stops half way leaves the tiles
// written so far. Callers that want all or nothing write into a temporary folder
// and rename it when the sink is done.
#include "libimageio/ImageTileSink.h"
#include "libimageio/OpenEXRImage.h"

#include <OpenEXR/ImfCompression.h>

#include <string>

class OpenEXROutputImageDirectory : public IImageTileSink {
public:
  // Creates the folder, or takes an existing empty one. Throws EInvalidParameter
  // for anything the folder cannot hold (a flat image, faces that are not the
  // tile size times a power of two of at least 4, a pixel format other than half
  // RGB, a compression OpenEXR does not name: "JPEG" among them) and EIosFailure for a folder that
  // already holds files or cannot be made. Nothing is created when it throws.
  explicit OpenEXROutputImageDirectory(const ImageTileContainerParameters& parameters);
  ~OpenEXROutputImageDirectory() override;

  // Each tile becomes a file of its own; a tile whose file exists already is
  // refused, never written over.
  void writeTile(const MemoryBlockRef<char>& tile, int column, int row, int level,
                 int face) override;

  // The tile's file name inside the folder.
  static std::string tileFileName(int level, int face, int row, int column);

private:
  std::string folder; // the path, ending in "/"
  Imf::Compression fileCompression;
  OpenEXRTileLayout layout; // only to check where a tile lies
};

// Factory of the tile-folder sink (see ImageContainerFactories.h): answers for a
// local path (no "://", or "file://") ending in "/". A folder on a web server
// ("http:" or "https:") is refused with a message: it is only read, never written.
IImageTileSink* openOpenEXRDirectorySink(const ImageTileContainerParameters& parameters);
