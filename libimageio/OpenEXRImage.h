#pragma once
// Tiled, mip-mapped OpenEXR files of half-float RGB pixels: a flat image, or a cube
// map whose six faces lie one below the other in one file.
//
// The file's levels count the other way round (OpenEXR level = maxLevel - level),
// so the OpenEXR levels smaller than one tile are never read; a sink writes them
// black when it closes. Header attributes become the `info` texts and back.

#include "libimageio/ImageTileContainer.h"

#include <OpenEXR/ImfForward.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Where a tile (column, row, level, face) lies in an OpenEXR file, and which tiles
// exist at all. Cube faces are stacked in blocks of tile rows.
class OpenEXRTileLayout {
public:
  struct FileTile {
    int column;
    int row;
    int level; // OpenEXR's numbering
  };

  OpenEXRTileLayout() = default;
  // `tileColumns[level]` is the number of tile columns at each of our levels.
  OpenEXRTileLayout(const ImageTileContainerParameters& parameters, int faces,
                    std::vector<int> tileColumns);

  // Throws EIosFailure when the tile lies outside the pyramid of `url`.
  FileTile locate(int column, int row, int level, int face, const std::string& url) const;

  int maxLevel() const { return static_cast<int>(tileRows.size()) - 1; }
  int faces() const { return faceCount; }

private:
  int faceCount = 1;
  std::vector<int> tileColumns; // per level
  std::vector<int> tileRows;    // per level, of one face
};

// Opens the image's bytes once more, from their start: a file by its path, or any
// other stream (an HTTP range stream, memory) that can serve several readers.
using OpenEXRStreamOpener = std::function<std::unique_ptr<Imf::IStream>()>;

// Source over tiled input streams of one image; the geometry comes from the header's
// "envmap" attribute.
//
// Threads: an OpenEXR file object holds its frame buffer and its read position, so
// one object reads for one thread at a time. readTile takes an idle one, and opens
// another stream through the opener when every one is busy: as many objects as
// threads ever read at once, the constructor's own the first of them.
class OpenEXRImage : public IImageTileSource {
public:
  // `name` is the path or URL the messages name. Throws EIosFailure "invalid image
  // format" for images that are not a square-tiled mip-map or whose tiles disagree
  // with the level arithmetic, EInvalidParameter for a compression this format does
  // not name; the opener's and the library's own errors pass through.
  OpenEXRImage(OpenEXRStreamOpener opener, const std::string& name);
  ~OpenEXRImage() override;

  void readTile(MemoryBlock<char>& tile, int column, int row, int level, int face) override;

private:
  struct Reader;
  std::unique_ptr<Reader> openReader() const;
  std::unique_ptr<Reader> takeReader();
  void readHeader(const Imf::TiledInputFile& file);
  void checkTiles(const Imf::TiledInputFile& file);

  OpenEXRStreamOpener opener;
  std::string name;
  OpenEXRTileLayout layout;
  std::mutex readersMutex;
  std::vector<std::unique_ptr<Reader>> idleReaders; // guarded by readersMutex
};

// Sink that writes a new file. Tiles may come in any order; the destructor writes
// the levels smaller than one tile (black) and closes the file.
class OpenEXROutputImage : public IImageTileSink {
public:
  // Throws EInvalidParameter for a compression the table does not name (compared
  // in upper case), a pixel format other than half RGB or a cube whose faces are
  // not square powers of two at least one tile wide; the file's own errors pass
  // through.
  explicit OpenEXROutputImage(const ImageTileContainerParameters& parameters);
  // Never throws: a failure to complete the file is logged.
  ~OpenEXROutputImage() override;

  void writeTile(const MemoryBlockRef<char>& tile, int column, int row, int level,
                 int face) override;

private:
  void completeSmallLevels();

  std::unique_ptr<Imf::TiledOutputFile> file;
  OpenEXRTileLayout layout;
  const char* frameBufferBlock = nullptr;
  // Set once a tile could not be written (a full disk): the library's tile buffers
  // are then left taken, and any further write, the destructor's included, would
  // wait for them for ever. The file is abandoned instead.
  bool failed = false;
};

// Factories of the tiled OpenEXR file container (see ImageContainerFactories.h). Both
// answer for a text that begins with "file://" or contains no "://", and ends in
// ".exr" in any case; anything else gives null.
IImageTileSource* openOpenEXRFileSource(const std::string& url);
// The same source over streams the caller opens; `url` names it.
IImageTileSource* openOpenEXRStreamSource(const std::string& url, OpenEXRStreamOpener opener);
IImageTileSink* openOpenEXRFileSink(const ImageTileContainerParameters& parameters);
