/*
 * Holds the level arithmetic of a tiled pyramid, the reading and writing of compressed tiles, the
 * copy between containers and their opening by URL. Level heights and tile rows rest on maxLevel,
 * which checks the parameters first, so bad sizes throw before they are used. copyImageTiles walks
 * that grid, and a compressed source answers each readTile with readBlob and then uncompressBlob.
 * The blob and the compression have separate locks, the first released before the second is taken.
 * The open functions run a factory list and wrap failures in a readable message.
 */
#include "libimageio/ImageTileContainer.h"

#include "libutil/Exceptions.h"
#include "libutil/PowerOfTwo.h"
#include "libutil/Translate.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace {
// Does not return, so the code after a failed test can rely on the condition holding.
[[noreturn]] void rejectParameters(const std::string& condition) {
  throw EIosFailure(prefixDetail, std::ostringstream()
                                      << translate("invalid image parameters: %1", {condition}));
}
} // namespace

// Zero sizes are out of range for checkLevelParameters, so parameters that were not filled in are
// rejected as soon as a level is asked for.
ImageTileContainerParameters::ImageTileContainerParameters()
    : increasingY(false), tileWidth(0), tileHeight(0), width(0), height(0) {}

ImageTileContainerParameters::ImageTileContainerParameters(const ImageTileContainerParameters&) =
    default;
ImageTileContainerParameters&
ImageTileContainerParameters::operator=(const ImageTileContainerParameters&) = default;
ImageTileContainerParameters::~ImageTileContainerParameters() = default;

// Nothing is checked here; bad sizes show up at the first call of maxLevel. Rounding "UP" is what
// allows sides that are not powers of two.
ImageTileContainerParameters halfRGBParameters(const std::string& url, const std::string& geometry,
                                               int width, int height, int tileSide,
                                               const std::string& compression) {
  ImageTileContainerParameters p;
  p.url = url;
  p.geometry = geometry;
  p.roundingMode = "UP";
  p.pixelFormat = PixelFormat("R=16f G=16f B=16f");
  p.compression = compression;
  p.increasingY = true;
  p.tileWidth = p.tileHeight = tileSide;
  p.width = width;
  p.height = height;
  return p;
}

// The order of the tests matters: the tile sides are known to be positive before the last branch
// divides by them, and each rejection leaves by throwing.
void ImageTileContainerParameters::checkLevelParameters() const {
  const std::string w = std::to_string(width), h = std::to_string(height);
  const std::string tw = std::to_string(tileWidth), th = std::to_string(tileHeight);
  if (width <= 0 || height <= 0 || width > maximumImageSide || height > maximumImageSide) {
    rejectParameters(translate("image size %1 x %2 is not between 1 and %3",
                               {w, h, std::to_string(maximumImageSide)}));
  } else if (tileWidth <= 0 || tileHeight <= 0 || tileWidth > maximumTileSide ||
             tileHeight > maximumTileSide) {
    rejectParameters(translate("tile size %1 x %2 is not between 1 and %3",
                               {tw, th, std::to_string(maximumTileSide)}));
  } else if (tileWidth != tileHeight) {
    rejectParameters(translate("tiles of %1 x %2 pixels are not square", {tw, th}));
  } else if (roundingMode != "UP" && !(isPowerOfTwo(width) && isPowerOfTwo(height))) {
    rejectParameters(translate("rounding mode '%1' needs sizes that are powers of two, not %2 x %3",
                               {roundingMode, w, h}));
  } else if (isPowerOfTwo(width) && isPowerOfTwo(height)) {
    // 4096 x 2048 in 512-pixel tiles gives max(8, 4) = 8, which passes. With 384-pixel tiles it
    // gives 10, which is rejected. An image smaller than a tile gives 0 or 1 and needs no further
    // test.
    const int tiles = std::max(width / tileWidth, height / tileHeight);
    if (tiles > 1 && !isPowerOfTwo(tiles))
      rejectParameters(translate(
          "the image of %1 x %2 pixels is not a power of two tiles of %3 pixels", {w, h, tw}));
  }
}

// The number of halvings from full resolution until the longer side fits in one tile; level 0 is
// that coarsest image.
int ImageTileContainerParameters::maxLevel() const {
  checkLevelParameters();
  if (isPowerOfTwo(width) && isPowerOfTwo(height)) {
    // An image smaller than one tile has a single level, level 0.
    const int tiles = std::max({width / tileWidth, height / tileHeight, 1});
    // 4096 x 2048 in 512-pixel tiles is 8 tiles across, so the top level is 3.
    return log2(tiles, true);
  }
  // Divided as doubles, because the fraction decides: 5000 pixels in 512-pixel tiles are 9.77
  // tiles, whose base-2 logarithm 3.29 rounds up to level 4.
  const double tiles =
      std::max(static_cast<double>(width) / tileWidth, static_cast<double>(height) / tileHeight);
  // An image smaller than a tile has a negative logarithm; 100 pixels in a 512-pixel tile would
  // give -2, which is raised to 0.
  return std::max(0, static_cast<int>(std::ceil(std::log(tiles) / std::log(2.0))));
}

// Level -1 stands for full resolution. Each call runs the whole parameter check again through
// maxLevel.
int ImageTileContainerParameters::levelHeight(int level) const {
  const int top = maxLevel();
  if (level == -1)
    level = top;
  // Scales from full resolution in one step instead of rounding level by level: a height of 2500
  // with top level 4 is 2500 / 16 = 156.25 at level 0, so 157 when rounded up.
  const double scaled = std::ldexp(static_cast<double>(height), -(top - level));
  const double rounded = roundingMode == "UP" ? std::ceil(scaled) : std::floor(scaled);
  // Rounding down can reach 0 on a long, thin image; a level keeps at least one row.
  return std::max(1, static_cast<int>(rounded));
}

int ImageTileContainerParameters::numTilesY(int level) const {
  // Rounds up, so a partly filled last row counts: 1300 rows in 512-pixel tiles give 1811 / 512 =
  // 3.
  return (levelHeight(level) + tileHeight - 1) / tileHeight;
}

int ImageTileContainerParameters::tileSize() const {
  // Tests for itself, because this method does not go through checkLevelParameters.
  if (tileWidth != tileHeight)
    rejectParameters(translate("tiles of %1 x %2 pixels are not square",
                               {std::to_string(tileWidth), std::to_string(tileHeight)}));
  return tileWidth;
}

// The size of a full tile. Edge tiles take the same number of bytes, however few pixels of the
// image they hold.
int ImageTileContainerParameters::bytesPerTile() const {
  return tileWidth * tileHeight * pixelFormat.bytesPerPixel();
}

std::ostream& operator<<(std::ostream& stream, const ImageTileContainerParameters& p) {
  stream << "image size = " << p.width << " x " << p.height << "\n"
         << "tile size = " << p.tileWidth << " x " << p.tileHeight << "\n"
         << "geometry = " << p.geometry << "\n"
         << "compression = " << p.compression << "\n"
         << "pixelFormat = " << p.pixelFormat.toString() << "\n"
         << "roundingMode = " << p.roundingMode << "\n";
  return stream;
}

IImageTileSource::~IImageTileSource() = default;

// Sets a flag and returns without waiting; a read notices it at its next throwIfCancelled.
void IImageTileSource::cancel() { cancelled.store(true, std::memory_order_release); }

void IImageTileSource::throwIfCancelled() const {
  if (isCancelled())
    throw ETerminated();
}
IImageTileSink::~IImageTileSink() = default;
// Does nothing by default, so copyImageTiles can end with the same call whatever the sink.
void IImageTileSink::finish() {}
IImageTileCompression::~IImageTileCompression() = default;
IImageTileBlobSource::~IImageTileBlobSource() = default;
IImageTileBlobSink::~IImageTileBlobSink() = default;

// Only the fetching of the blob is serialised. The lock ends with the inner block, so the next
// thread can fetch while this one uncompresses.
void IImageTileBlobSource::readTile(MemoryBlock<char>& tile, int column, int row, int level,
                                    int face) {
  throwIfCancelled();
  MemoryBlock<char> blob;
  {
    std::lock_guard<std::mutex> lock(readMutex);
    // Cancelled while waiting for another thread's read.
    throwIfCancelled();
    readBlob(blob, column, row, level, face);
  }
  uncompressBlob(tile, blob);
}

// Picks a compression in this order: a waiting spare if the main one is busy, else a new spare if
// one can be made, else the main one, after a wait if need be.
void IImageTileBlobSource::uncompressBlob(const MemoryBlockRef<char>& tile,
                                          const MemoryBlock<char>& blob) {
  std::unique_ptr<IImageTileCompression> spare;
  {
    std::unique_lock<std::mutex> lock(compressionMutex);
    if (compressionBusy && !spareCompressions.empty()) {
      spare = std::move(spareCompressions.back());
      spareCompressions.pop_back();
    } else if (compressionBusy && makeSpareCompression) {
      // Unlocked before the spare is made, so that reads finishing meanwhile can return theirs.
      lock.unlock();
      spare.reset(makeSpareCompression());
    } else {
      // Returns at once when the main compression is free. The flag is set under the same lock, so
      // two reads cannot both claim it.
      compressionFreed.wait(lock, [this] { return !compressionBusy; });
      compressionBusy = true;
    }
  }
  IImageTileCompression& compression = spare ? *spare : *tileCompression;
  // Given back however the uncompression ends.
  struct GiveBack {
    IImageTileBlobSource& source;
    std::unique_ptr<IImageTileCompression>& spare;
    // Runs before spare is destroyed, because giveBack is declared later. A non-null spare tells
    // which of the two kinds this read used.
    ~GiveBack() {
      std::lock_guard<std::mutex> lock(source.compressionMutex);
      if (spare) {
        source.spareCompressions.push_back(std::move(spare));
      } else {
        source.compressionBusy = false;
        // Waking one waiter is enough, since only one can take the main compression.
        source.compressionFreed.notify_one();
      }
    }
  } giveBack{*this, spare};
  compression.uncompress(tile, blob);
}

void IImageTileBlobSink::writeTile(const MemoryBlockRef<char>& tile, int column, int row, int level,
                                   int face) {
  MemoryBlock<char> blob;
  // The blob is local to the call, but tileCompression is shared and used here without a lock, so
  // writes to one sink must come one at a time.
  tileCompression->compress(blob, tile);
  writeBlob(blob, column, row, level, face);
}

// The bytes go over unchanged, so the sink must have the same tile size, pixel format and level
// grid as the source.
void copyImageTiles(IImageTileSource& from, IImageTileSink& to) {
  const int faces = from.geometry == "CUBE" ? 6 : 1;
  const int top = from.maxLevel();
  // One buffer serves the whole copy. It is cleared before each read, or an edge tile would carry
  // pixels of the tile before it.
  MemoryBlock<char> tile(from.bytesPerTile());
  for (int level = 0; level <= top; ++level) {
    // The width of a level, rounded as levelHeight rounds the height.
    const double scaled = std::ldexp(static_cast<double>(from.width), -(top - level));
    // 5000 pixels with top level 4 are 2500 at level 3, which makes (2500 + 511) / 512 = 5 columns
    // below.
    const int levelWidth = std::max(
        1, static_cast<int>(from.roundingMode == "UP" ? std::ceil(scaled) : std::floor(scaled)));
    const int columns = (levelWidth + from.tileWidth - 1) / from.tileWidth;
    for (int face = 0; face < faces; ++face)
      for (int row = 0; row < from.numTilesY(level); ++row)
        for (int column = 0; column < columns; ++column) {
          // An edge tile of a file fills only its top-left part.
          std::fill(tile.data(), tile.data() + tile.size(), 0);
          from.readTile(tile, column, row, level, face);
          to.writeTile(tile, column, row, level, face);
        }
  }
  // Reached only after the last tile; if a read or write throws, the sink is left without
  // finish().
  to.finish();
}

namespace {
// Tries the factories of one list in order; the first non-null result wins.
template <typename Result, typename List, typename... Args>
Result* firstTaker(const std::string& noTaker, const Args&... args) {
  // Fills the lists before they are searched; without it no factory would be found.
  registerImageContainers();
  for (const auto& factory : List::factories())
    if (Result* result = factory(args...))
      return result;
  // Reached when every factory returned null. An exception from a factory passes straight through
  // to the caller's catch instead.
  throw EIosFailure(std::ostringstream() << noTaker);
}
} // namespace

namespace {
// What the user can correct a URL after.
std::string unreadableForm() {
  return translate("unknown image format. Images are read from a folder of tiles (a path, or an "
                   "http:// URL, ending in '/'), a tiled OpenEXR file ending in '.exr', or a "
                   "database URL starting with 'pq://' or 'odbc://'");
}
} // namespace

IImageTileSource* openImageSourceForReading(const std::string& url) {
  try {
    IImageTileSource* source =
        firstTaker<IImageTileSource, IImageTileSource>(unreadableForm(), url);
    // From here on the source carries the display form, not the URL it was opened with.
    source->url = urlForDisplay(url);
    return source;
  } catch (const std::exception& e) {
    throw EIosFailure(std::ostringstream() << translate("Error opening image '%1' for reading: %2",
                                                        {urlForDisplay(url), fullStop(e.what())}));
  }
}

// The catch covers both cases, no factory taking the parameters and a factory failing to open, so
// either message names the image.
IImageTileSink* openImageSinkForWriting(const ImageTileContainerParameters& parameters) {
  try {
    return firstTaker<IImageTileSink, IImageTileSink>(translate("unknown image format"),
                                                      parameters);
  } catch (const std::exception& e) {
    throw EIosFailure(std::ostringstream()
                      << translate("Error opening image '%1' for writing: %2",
                                   {urlForDisplay(parameters.url), fullStop(e.what())}));
  }
}

// Every factory sees the pixel format and tile sides as well as the name, so it can decline on any
// of them.
IImageTileCompression* makeTileCompression(const std::string& name, const PixelFormat& pixelFormat,
                                           int tileWidth, int tileHeight) {
  try {
    return firstTaker<IImageTileCompression, IImageTileCompression>(
        translate("unknown image tile compression"), name, pixelFormat, tileWidth, tileHeight);
  } catch (const std::exception& e) {
    throw EIosFailure(std::ostringstream() << translate(
                          "Error creating image tile compression '%1' for pixelFormat '%2': %3",
                          {name, pixelFormat.toString(), fullStop(e.what())}));
  }
}
