#pragma once
// What every tile container shares: the parameters of a stored pyramid with its
// level arithmetic, the source and sink interfaces, the blob layer that puts a
// tile compression between a database and the tiles, and the factory lists that
// turn a path or URL into an open container.
//
// Tiles are addressed by (column, row, level, face). Level 0 is the coarsest, where
// the larger image side fits one tile; maxLevel() is full resolution. Face is 0 for
// flat images and 0..5 for cubes.

#include "libutil/MemoryBlock.h"
#include "libutil/PixelFormat.h"
#include "libutil/UrlForDisplay.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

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
  // positive or exceed the limits, non-square tiles, rounding "DOWN" with sizes that
  // are not powers of two, or a tile count that is not a power of two.
  void checkLevelParameters() const;

  int maxLevel() const;
  // Level -1 stands for maxLevel().
  int levelHeight(int level) const;
  int numTilesY(int level) const;
  int tileSize() const;
  int bytesPerTile() const;

  std::string url;
  std::string geometry;     // "CUBE" or "FLAT"
  std::string roundingMode; // "UP" or "DOWN"
  PixelFormat pixelFormat;
  std::string compression;
  bool increasingY;
  int tileWidth;
  int tileHeight;
  int width;                               // of one face for a cube
  int height;                              // of one face for a cube
  std::map<std::string, std::string> info; // display label -> display text
};

// The parameters of a new pyramid as our own tools write them: three half-float
// channels, square tiles of `tileSide`, rounding "UP" and rows stored top first.
// For a cube, width and height are those of one face.
ImageTileContainerParameters halfRGBParameters(const std::string& url, const std::string& geometry,
                                               int width, int height, int tileSide,
                                               const std::string& compression);

// Six lines: image size, tile size, geometry, compression, pixelFormat, roundingMode.
std::ostream& operator<<(std::ostream& stream, const ImageTileContainerParameters& parameters);

// A process-wide ordered list of factories of one type, tried in order.
template <typename F> class IFactoryList {
public:
  using Factory = F;
  static std::vector<F>& factories() {
    static std::vector<F> list;
    return list;
  }
};

class IImageTileSource;
class IImageTileSink;
class IImageTileCompression;

// A factory returns null when the argument is not for it, a fully opened object
// when it is, and throws when it is for it but opening fails.
using ImageTileSourceFactory = std::function<IImageTileSource*(const std::string& url)>;
using ImageTileSinkFactory =
    std::function<IImageTileSink*(const ImageTileContainerParameters& parameters)>;
using ImageTileCompressionFactory = std::function<IImageTileCompression*(
    const std::string& name, const PixelFormat& pixelFormat, int tileWidth, int tileHeight)>;

class Noncopyable {
public:
  Noncopyable() = default;
  Noncopyable(const Noncopyable&) = delete;
  Noncopyable& operator=(const Noncopyable&) = delete;

protected:
  ~Noncopyable() = default;
};

class IImageTileSource : public virtual ImageTileContainerParameters,
                         public IFactoryList<ImageTileSourceFactory>,
                         private Noncopyable {
public:
  ~IImageTileSource() override;
  // Fills `tile`, already sized to bytesPerTile(), with the tile's pixels, row-major
  // in rows of tileWidth pixels. An edge tile of a file fills only its top-left part.
  // Several threads may read tiles of one source at once (the loader's workers);
  // a source that cannot read in parallel takes them one after the other.
  virtual void readTile(MemoryBlock<char>& tile, int column, int row, int level, int face) = 0;

  // Asks the reads in progress, and every later one, to end soon with ETerminated:
  // the viewer calls it when it closes while a read may be waiting for a server.
  // Any thread may call it, while other threads read. A source that can interrupt a
  // waiting read (a database query, a download) does so; every source refuses
  // reads once cancelled. Cannot be undone.
  virtual void cancel();
  bool isCancelled() const { return cancelled.load(std::memory_order_acquire); }

protected:
  // Throws ETerminated once cancel() was called.
  void throwIfCancelled() const;
  // The flag cancel() sets, for waits outside this library that watch it (downloads).
  const std::atomic<bool>& cancelFlag() const { return cancelled; }

private:
  std::atomic<bool> cancelled{false};
};

class IImageTileSink : public virtual ImageTileContainerParameters,
                       public IFactoryList<ImageTileSinkFactory>,
                       private Noncopyable {
public:
  ~IImageTileSink() override;
  virtual void writeTile(const MemoryBlockRef<char>& tile, int column, int row, int level,
                         int face) = 0;
  // Declares the image complete, once every tile is written. A database sink
  // commits the image with its tiles and link here, so that a writer that fails
  // or is destroyed before finish() leaves nothing behind; a file sink completes
  // its file when it is destroyed, and does nothing here. Throws when the image
  // cannot be stored.
  virtual void finish();
};

class IImageTileCompression : public IFactoryList<ImageTileCompressionFactory>,
                              private Noncopyable {
public:
  virtual ~IImageTileCompression();
  // Makes the blob from the tile's bytes; the blob's size is then the blob length.
  virtual void compress(MemoryBlock<char>& blob, const MemoryBlockRef<char>& tile) = 0;
  // Fills the tile's bytes (exactly one tile) from the blob.
  virtual void uncompress(const MemoryBlockRef<char>& tile, const MemoryBlock<char>& blob) = 0;
};

// A source that stores compressed tiles; the concrete container makes
// tileCompression once its parameters are known.
class IImageTileBlobSource : public virtual IImageTileSource {
public:
  ~IImageTileBlobSource() override;
  virtual void readBlob(MemoryBlock<char>& blob, int column, int row, int level, int face) = 0;
  void readTile(MemoryBlock<char>& tile, int column, int row, int level, int face) override;

protected:
  // Uncompresses a blob read by readBlob into the caller's tile. A compression
  // serves one thread at a time: a read that finds tileCompression busy takes a
  // spare of the same kind (made by makeSpareCompression, kept for later reads)
  // or, where no spare can be made, waits for it.
  void uncompressBlob(const MemoryBlockRef<char>& tile, const MemoryBlock<char>& blob);

  std::unique_ptr<IImageTileCompression> tileCompression;
  // Set by containers that can make another compression like tileCompression.
  std::function<IImageTileCompression*()> makeSpareCompression;
  // A database connection serves one query at a time: held around readBlob only,
  // so that one tile is uncompressed while the next one is read.
  std::mutex readMutex;

private:
  std::mutex compressionMutex;
  std::condition_variable compressionFreed;
  bool compressionBusy = false;
  std::vector<std::unique_ptr<IImageTileCompression>> spareCompressions;
};

class IImageTileBlobSink : public virtual IImageTileSink {
public:
  ~IImageTileBlobSink() override;
  virtual void writeBlob(const MemoryBlock<char>& blob, int column, int row, int level,
                         int face) = 0;
  void writeTile(const MemoryBlockRef<char>& tile, int column, int row, int level,
                 int face) override;

protected:
  std::unique_ptr<IImageTileCompression> tileCompression;
};

// Copies every tile of every level and face of `from` into `to`, coarsest level
// first, then finishes `to`; both must have the same geometry, sizes and pixel
// format.
void copyImageTiles(IImageTileSource& from, IImageTileSink& to);

// Fills the three factory lists once, in the order they are tried. Static
// registration objects would be dropped by the linker from a static library, so
// the open functions below call this themselves; calling it again does nothing.
void registerImageContainers();

// The first factory that takes `url`; the result belongs to the caller. The
// source's `url` and the messages hold urlForDisplay(url).
IImageTileSource* openImageSourceForReading(const std::string& url);
IImageTileSink* openImageSinkForWriting(const ImageTileContainerParameters& parameters);
IImageTileCompression* makeTileCompression(const std::string& name, const PixelFormat& pixelFormat,
                                           int tileWidth, int tileHeight);
