#pragma once
// The parameters of a stored pyramid and its tile-grid arithmetic, worked out here
// once for every container, tool and viewer part that walks the tiles.
//
// Tiles are addressed by (column, row, level, face). Level 0 is the coarsest, where
// the larger image side fits one tile; maxLevel() is full resolution. Face is 0 for
// flat images and 0..5 for cubes.

#include "libutil/PixelFormat.h"

#include <map>
#include <ostream>
#include <string>

enum class ImageGeometry { cube, flat };
enum class RoundingMode { up, down };

// The texts files, tile folders and databases store: "CUBE"/"FLAT" and "UP"/"DOWN".
// The readers throw EIosFailure "invalid image format" for any other text, so a
// stored image is never taken for what it does not say it is.
const char* geometryText(ImageGeometry geometry);
ImageGeometry geometryFromText(const std::string& text);
const char* roundingModeText(RoundingMode mode);
RoundingMode roundingModeFromText(const std::string& text);

class ImageTileContainerParameters {
public:
  // Limits that keep the level and byte arithmetic inside 32-bit integers.
  static constexpr int maximumTileSide = 8192;
  static constexpr int maximumImageSide = 1 << 24;

  ImageTileContainerParameters();
  ImageTileContainerParameters(const ImageTileContainerParameters&);
  ImageTileContainerParameters& operator=(const ImageTileContainerParameters&);
  virtual ~ImageTileContainerParameters();

  // Throws EIosFailure naming the first broken condition: sizes that are not
  // positive or exceed the limits, non-square tiles, rounding down with sizes that
  // are not powers of two, or a tile count that is not a power of two.
  void checkLevelParameters() const;

  int maxLevel() const;
  // In every function below, level -1 stands for maxLevel(). A level's sides are
  // the full sides halved (maxLevel - level) times, rounded as `roundingMode` says,
  // and never below one pixel; an edge tile holds what is left of a side.
  int levelWidth(int level) const;
  int levelHeight(int level) const;
  int tilesX(int level) const;
  int tilesY(int level) const;
  // 6 for a cube, 1 for a flat image.
  int faces() const;
  int tileSize() const;
  int bytesPerTile() const;

  std::string url;
  ImageGeometry geometry = ImageGeometry::flat;
  RoundingMode roundingMode = RoundingMode::up;
  PixelFormat pixelFormat;
  std::string compression;
  bool increasingY;
  int tileWidth;
  int tileHeight;
  int width;                               // of one face for a cube
  int height;                              // of one face for a cube
  std::map<std::string, std::string> info; // display label -> display text

private:
  int levelSide(int side, int level) const;
};

// The parameters of a new pyramid as our own tools write them: three half-float
// channels, square tiles of `tileSide`, rounding up and rows stored top first.
// For a cube, width and height are those of one face.
ImageTileContainerParameters halfRGBParameters(const std::string& url, ImageGeometry geometry,
                                               int width, int height, int tileSide,
                                               const std::string& compression);

// Six lines: image size, tile size, geometry, compression, pixelFormat, roundingMode.
std::ostream& operator<<(std::ostream& stream, const ImageTileContainerParameters& parameters);
