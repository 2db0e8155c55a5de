#pragma once
// Tiled, mip-mapped OpenEXR files of half-float RGB pixels: a flat image, or a cube
// map whose six faces lie one below the other in one file.
//
// The file's levels count the other way round (OpenEXR level = maxLevel - level),
// so the OpenEXR levels smaller than one tile are never read; a sink writes them
// black when it closes. Header attributes become the `info` texts and back.

#include "libimageio/ImageTileContainer.h"

#include <OpenEXR/ImfForward.h>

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

  // Storage block of each face number, counted from the top of the file.
  static const int faceBlock[6];

private:
  int faceCount = 1;
  std::vector<int> tileColumns; // per level
  std::vector<int> tileRows;    // per level, of one face
};

// Source over an open tiled input file; the factory picks the geometry from the
// header's "envmap" attribute.
//
// Threads: an OpenEXR file object holds its frame buffer and its read position, so
// one object reads for one thread at a time. readTile takes an idle one, and opens
// the file once more when every one is busy: as many objects as threads ever read
// at once, the factory's own the first of them.
class OpenEXRImage : public IImageTileSource {
public:
  ~OpenEXRImage() override;

  void readTile(MemoryBlock<char>& tile, int column, int row, int level, int face) override;

protected:
  // Reads the parameters both geometries share and fills `info`. Throws
  // EIosFailure "invalid image format" for files that are not a square-tiled
  // mip-map, EInvalidParameter for a compression this format does not name.
  OpenEXRImage(std::unique_ptr<Imf::TiledInputFile> file, const std::string& path);

  // Called last by the geometry's constructor, once width and height are those of
  // one face: rejects parameters the level arithmetic cannot take and files whose
  // tiles disagree with that arithmetic.
  void finishOpening(int faces);

  std::unique_ptr<Imf::TiledInputFile> file;
  std::string path;

private:
  struct Reader;
  std::unique_ptr<Reader> takeReader();

  OpenEXRTileLayout layout;
  std::mutex readersMutex;
  std::vector<std::unique_ptr<Reader>> idleReaders; // guarded by readersMutex
};

class CubeOpenEXRImage : public OpenEXRImage {
public:
  CubeOpenEXRImage(std::unique_ptr<Imf::TiledInputFile> file, const std::string& path);
};

class FlatOpenEXRImage : public OpenEXRImage {
public:
  FlatOpenEXRImage(std::unique_ptr<Imf::TiledInputFile> file, const std::string& path);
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
};

// Factories of the tiled OpenEXR file container (see ImageTileContainer.h). Both
// answer for a text that begins with "file://" or contains no "://", and ends in
// ".exr" in any case; anything else gives null.
IImageTileSource* openOpenEXRFileSource(const std::string& url);
IImageTileSink* openOpenEXRFileSink(const ImageTileContainerParameters& parameters);
