#pragma once
// The tile compressions of the database containers: a blob is the stored form of
// one tile's raw bytes (row-major pixels in the image's pixel format).
//
// Blob formats:
//   NONE  the tile's bytes, unchanged.
//   ZIP   a zlib stream (RFC 1950, zlib `compress` at the default level) of the
//         transformed tile: for half-float formats the even-numbered bytes (low
//         bytes of the halves) first, then the odd-numbered ones, for other formats
//         the bytes in their order; then every byte after the first replaced by
//         (byte - previous byte + 128) mod 256, both taken before the replacement.
//         This is OpenEXR's own ZIP predictor and byte order.
//   JPEG  a baseline JFIF stream of tileWidth x tileHeight pixels, three
//         components, RGB input, libjpeg defaults at quality 100; 8-bit RGB only.

#include "libimageio/ImageTileContainer.h"

#include <string>

// Factories of the tile compressions (see ImageContainerFactories.h). Names are compared
// by their beginning, without regard to case: an empty name or one beginning with
// "NONE" selects NONE, "ZIP..." selects ZIP, "JPEG..." selects JPEG. A factory
// returns null for a name that is not its own and throws EInvalidParameter for
// a tile size or pixel format that its compression cannot take.
IImageTileCompression* makeNOPImageTileCompression(const std::string& name,
                                                   const PixelFormat& pixelFormat, int tileWidth,
                                                   int tileHeight);
IImageTileCompression* makeZIPImageTileCompression(const std::string& name,
                                                   const PixelFormat& pixelFormat, int tileWidth,
                                                   int tileHeight);
IImageTileCompression* makeJPEGImageTileCompression(const std::string& name,
                                                    const PixelFormat& pixelFormat, int tileWidth,
                                                    int tileHeight);

// The tile's bytes as they are. A blob of another size than the tile is refused by
// MemoryBlockRef<char>::memcpy (internal error) and nothing is written.
class NOPImageTileCompression : public IImageTileCompression {
public:
  void compress(MemoryBlock<char>& blob, const MemoryBlockRef<char>& tile) override;
  void uncompress(const MemoryBlockRef<char>& tile, const MemoryBlock<char>& blob) override;
};

// Byte planes and differences, then zlib. Keeps its scratch buffer between calls,
// so tiles of one size allocate nothing after the first; therefore one object must
// not be used by two threads at once. A blob that does not inflate to exactly the
// tile's size fails with EIosFailure "ZIP uncompress failed" and leaves the tile as
// it was.
class ZIPImageTileCompression : public IImageTileCompression {
public:
  explicit ZIPImageTileCompression(const PixelFormat& pixelFormat);
  void compress(MemoryBlock<char>& blob, const MemoryBlockRef<char>& tile) override;
  void uncompress(const MemoryBlockRef<char>& tile, const MemoryBlock<char>& blob) override;

  // The buffer kept between calls; for tests of its reuse.
  const MemoryBlock<char>& scratchBuffer() const { return scratch; }

private:
  MemoryBlock<char> scratch;
  PixelFormat pixelFormat;
};

// Baseline JPEG at quality 100 over a tile of 8-bit RGB pixels. A stream that would
// not fit a blob of the tile's raw size fails with EIosFailure "JPEG compress
// failed"; a corrupt stream, or one of another size than the tile, fails with
// EIosFailure "JPEG uncompress failed" (a stream of another size without writing to
// the tile). libjpeg's messages go to standard error.
class JPEGImageTileCompression : public IImageTileCompression {
public:
  // Refuses half-float formats ("can not compress HDR data with JPEG compression"),
  // four-channel formats ("can not compress RGBA data with JPEG compression"), any
  // other format that is not 8-bit RGB, and tile sizes that are not positive, with
  // EInvalidParameter.
  JPEGImageTileCompression(const std::string& name, const PixelFormat& pixelFormat, int tileWidth,
                           int tileHeight);
  void compress(MemoryBlock<char>& blob, const MemoryBlockRef<char>& tile) override;
  void uncompress(const MemoryBlockRef<char>& tile, const MemoryBlock<char>& blob) override;

private:
  int tileWidth;
  int tileHeight;
};
