#pragma once
// A cube pyramid kept as a folder of small OpenEXR files, one per tile, on the
// local disk ("/path/", "file:///path/") or on a web server ("http:" folder URL).
// The folder's URL ends in "/" or "\"; a tile's file is that URL followed by
//
//   level "_" face "_" row "_" column ".exr"     (row and column at least 2 digits)
//
// e.g. 3_0_05_12.exr. Every file holds half channels "R", "G", "B" whose data window
// is the tile; the file of level 0, face 0, row 0, column 0 fixes the tile size,
// and the number of levels is found by probing for the files of tile (0, 0, L, 0).
// A folder image is always a cube, rounding "UP", pixel format "R=16f G=16f B=16f";
// the header of that first file holds the `info` texts (camera, time, place).
//
// Probing ends at the first level whose file is missing or is not a tile of this
// folder (not an OpenEXR file, or a data window larger than the tile), which is
// logged, and at the last level whose face fits maximumImageSide. A folder whose
// files go on to that limit is asked for a name no image has ("0_0_01_00.exr"):
// a web server that answers every name (a site's fallback page or file) would
// otherwise seem to hold endless levels, and opening it fails instead.
//
// `url` and every message show the folder's URL without its password
// (urlForDisplay); the URL as given is kept only for fetching the files.
#include "libimageio/ImageTileContainer.h"
#include "libutil/UrlAccess.h"

#include <string>

class OpenEXRImageDirectory : public IImageTileSource {
public:
  // Reads the tile size from tile 0_0_00_00 and probes the levels. Throws
  // EIosFailure when the first tile cannot be fetched or read, its size is not
  // a usable tile size, or the levels cannot be counted; an "https:" folder is
  // refused (files are fetched over "http:" only).
  explicit OpenEXRImageDirectory(const std::string& url);
  ~OpenEXRImageDirectory() override;

  // Remote tiles are downloaded to a unique file in the private temporary folder
  // and removed again after reading (also when reading fails), so that two threads
  // can read tiles of the same names at once. Downloads are limited by the server
  // time-outs taken from the environment at opening; cancel() ends one in progress
  // with ETerminated.
  void readTile(MemoryBlock<char>& tile, int column, int row, int level, int face) override;

  // The url of the folder followed by the tile's file name, as messages show it.
  std::string tileName(int level, int face, int row, int column) const;

private:
  // Where the tile's file is fetched from: the folder's URL as given.
  std::string tileLocation(int level, int face, int row, int column) const;
  // The highest level, 2 or more, found as the head comment says.
  int probeLevels() const;

  std::string folder;
  TransferControl transfer;
};

// Factory of the folder-of-tile-files container (see ImageContainerFactories.h): answers
// when the last character of `url` is "/" or "\" and `url` is a local path (no
// "://"), a "file://" URL or an "http:" or "https:" URL (schemes in any case).
IImageTileSource* openOpenEXRDirectorySource(const std::string& url);
