#include "libimageio/TileCompression.h"

#include "libimageio/JPEGMemory.h"
#include "libutil/Exceptions.h"
#include "libutil/Translate.h"

#include <zlib.h>

#include <cctype>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>

namespace {

bool startsWithNoCase(const std::string& text, const char* prefix) {
  std::size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= text.size() || std::toupper(static_cast<unsigned char>(text[i])) !=
                                std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// The limits of ImageTileContainerParameters keep every tile's byte count, and a
// ZIP blob's upper bound, inside 32 bits.
void checkTileSize(int tileWidth, int tileHeight) {
  const int maximum = ImageTileContainerParameters::maximumTileSide;
  if (tileWidth < 1 || tileHeight < 1 || tileWidth > maximum || tileHeight > maximum)
    throw EInvalidParameter(std::ostringstream()
                            << translate("tile size %1 x %2 is not between 1 and %3",
                                         {std::to_string(tileWidth), std::to_string(tileHeight),
                                          std::to_string(maximum)}));
}

auto* bytes(const MemoryBlockRef<char>& block) {
  return reinterpret_cast<unsigned char*>(block.data());
}

// (a - b + 128) mod 256, the ZIP predictor's difference.
inline unsigned char difference(unsigned char a, unsigned char b) {
  return static_cast<unsigned char>(a - b + 128);
}

// ---- JPEG: libjpeg reports errors through error_exit, which must not return. Ours
// longjmps back into the one function that called setjmp. Those functions keep all
// their state in a job object owned by the caller and hold no C++ object with a
// destructor, and the frames that the jump skips (libjpeg's, and the callbacks of
// JPEGMemory.cpp) hold none either; so no destructor is ever skipped.

struct JpegErrorManager {
  jpeg_error_mgr pub; // first, so that cinfo->err points at the whole
  std::jmp_buf jump;
};

[[noreturn]] void exitByJump(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  std::fprintf(stderr, "%s\n", message);
  std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

struct JpegCompressJob {
  JpegErrorManager error;
  jpeg_compress_struct cinfo; // zeroed before jpeg_create_compress, see below
  JOCTET* blob;
  std::size_t blobSize;
  JSAMPLE* tile;
  int width;
  int height;
  JSAMPROW row;
  std::size_t written; // the stream's length, on success
};

// Runs the whole compression and destroys the compressor; false after a libjpeg
// error. The job must be zero-initialised: an error inside jpeg_create_compress
// leaves `cinfo.mem` as it was, and jpeg_destroy_compress skips a null one.
bool runJpegCompress(JpegCompressJob* job) {
  job->cinfo.err = jpeg_std_error(&job->error.pub);
  job->error.pub.error_exit = exitByJump;
  if (setjmp(job->error.jump) != 0) {
    jpeg_destroy_compress(&job->cinfo);
    return false;
  }
  jpeg_create_compress(&job->cinfo);
  jpeg_memory_dest(&job->cinfo, job->blob, job->blobSize);
  job->cinfo.image_width = static_cast<JDIMENSION>(job->width);
  job->cinfo.image_height = static_cast<JDIMENSION>(job->height);
  job->cinfo.input_components = 3;
  job->cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&job->cinfo);
  jpeg_set_quality(&job->cinfo, 100, TRUE);
  jpeg_start_compress(&job->cinfo, TRUE);
  while (job->cinfo.next_scanline < job->cinfo.image_height) {
    job->row = job->tile + static_cast<std::size_t>(job->cinfo.next_scanline) *
                               static_cast<std::size_t>(job->width) * 3;
    jpeg_write_scanlines(&job->cinfo, &job->row, 1);
  }
  jpeg_finish_compress(&job->cinfo);
  job->written = job->blobSize - job->cinfo.dest->free_in_buffer;
  jpeg_destroy_compress(&job->cinfo);
  return true;
}

struct JpegDecompressJob {
  JpegErrorManager error;
  jpeg_decompress_struct cinfo; // zeroed before jpeg_create_decompress
  const JOCTET* blob;
  std::size_t blobSize;
  JSAMPLE* tile;
  int width;
  int height;
  JSAMPROW row;
};

// Runs the whole decode and destroys the decompressor; false after a libjpeg
// error, a suspension (the stream ended early) or an image of another size or
// layout than the tile. The sizes are checked, from the header, before anything
// is written to the tile.
bool runJpegDecompress(JpegDecompressJob* job) {
  job->cinfo.err = jpeg_std_error(&job->error.pub);
  job->error.pub.error_exit = exitByJump;
  if (setjmp(job->error.jump) != 0) {
    jpeg_destroy_decompress(&job->cinfo);
    return false;
  }
  jpeg_create_decompress(&job->cinfo);
  jpeg_memory_src(&job->cinfo, job->blob, job->blobSize);
  const auto width = static_cast<JDIMENSION>(job->width);
  const auto height = static_cast<JDIMENSION>(job->height);
  bool good = jpeg_read_header(&job->cinfo, TRUE) == JPEG_HEADER_OK &&
              job->cinfo.image_width == width && job->cinfo.image_height == height;
  good = good && jpeg_start_decompress(&job->cinfo) && job->cinfo.output_width == width &&
         job->cinfo.output_height == height && job->cinfo.output_components == 3;
  while (good && job->cinfo.output_scanline < height) {
    job->row = job->tile + static_cast<std::size_t>(job->cinfo.output_scanline) *
                               static_cast<std::size_t>(width) * 3;
    good = jpeg_read_scanlines(&job->cinfo, &job->row, 1) == 1;
  }
  good = good && jpeg_finish_decompress(&job->cinfo);
  jpeg_destroy_decompress(&job->cinfo);
  return good;
}

} // namespace

// ---- factories

IImageTileCompression* makeNOPImageTileCompression(const std::string& name, const PixelFormat&,
                                                   int tileWidth, int tileHeight) {
  if (!name.empty() && !startsWithNoCase(name, "NONE"))
    return nullptr;
  checkTileSize(tileWidth, tileHeight);
  return new NOPImageTileCompression();
}

IImageTileCompression* makeZIPImageTileCompression(const std::string& name,
                                                   const PixelFormat& pixelFormat, int tileWidth,
                                                   int tileHeight) {
  if (!startsWithNoCase(name, "ZIP"))
    return nullptr;
  checkTileSize(tileWidth, tileHeight);
  return new ZIPImageTileCompression(pixelFormat);
}

IImageTileCompression* makeJPEGImageTileCompression(const std::string& name,
                                                    const PixelFormat& pixelFormat, int tileWidth,
                                                    int tileHeight) {
  if (!startsWithNoCase(name, "JPEG"))
    return nullptr;
  return new JPEGImageTileCompression(name, pixelFormat, tileWidth, tileHeight);
}

// ---- NONE

void NOPImageTileCompression::compress(MemoryBlock<char>& blob, const MemoryBlockRef<char>& tile) {
  blob.allocate(tile.size());
  blob.memcpy(tile.data(), tile.size());
}

void NOPImageTileCompression::uncompress(const MemoryBlockRef<char>& tile,
                                         const MemoryBlock<char>& blob) {
  MemoryBlockRef<char> target = tile;
  target.memcpy(blob.data(), blob.size());
}

// ---- ZIP

ZIPImageTileCompression::ZIPImageTileCompression(const PixelFormat& pixelFormat)
    : pixelFormat(pixelFormat) {}

void ZIPImageTileCompression::compress(MemoryBlock<char>& blob, const MemoryBlockRef<char>& tile) {
  const std::int32_t n = tile.size();
  const bool half = pixelFormat.isHalf();
  KALVORA_CHECK(!half || n % 2 == 0, "ZIPImageTileCompression::compress");
  // ceil(n * 1.01) + 100, above zlib's compressBound for every n.
  const std::int64_t bound = std::int64_t{n} + (std::int64_t{n} + 99) / 100 + 100;
  KALVORA_CHECK(bound <= std::numeric_limits<std::int32_t>::max(),
                "ZIPImageTileCompression::compress");
  blob.allocate(static_cast<std::int32_t>(bound));
  scratch.allocate(n);

  // Byte planes and the difference transform in one pass: each output byte is the
  // difference to the byte before it in plane order.
  const unsigned char* in = bytes(tile);
  unsigned char* out = bytes(scratch);
  if (n > 0) {
    out[0] = in[0];
    if (half) {
      const std::size_t h = static_cast<std::size_t>(n) / 2;
      for (std::size_t k = 1; k < h; ++k)
        out[k] = difference(in[2 * k], in[2 * k - 2]);
      out[h] = difference(in[1], in[2 * h - 2]);
      for (std::size_t k = 1; k < h; ++k)
        out[h + k] = difference(in[2 * k + 1], in[2 * k - 1]);
    } else {
      for (std::size_t i = 1; i < static_cast<std::size_t>(n); ++i)
        out[i] = difference(in[i], in[i - 1]);
    }
  }

  uLongf length = static_cast<uLongf>(blob.size());
  if (::compress(reinterpret_cast<Bytef*>(blob.data()), &length, out, static_cast<uLong>(n)) !=
      Z_OK)
    throw EIosFailure(std::ostringstream() << translate("ZIP compress failed"));
  blob.resize(static_cast<std::int32_t>(length));
}

void ZIPImageTileCompression::uncompress(const MemoryBlockRef<char>& tile,
                                         const MemoryBlock<char>& blob) {
  const std::int32_t n = tile.size();
  const bool half = pixelFormat.isHalf();
  KALVORA_CHECK(!half || n % 2 == 0, "ZIPImageTileCompression::uncompress");
  scratch.allocate(n);
  // zlib writes at most `length` bytes: a blob that inflates to more is refused
  // (Z_BUF_ERROR) without writing past the scratch buffer.
  uLongf length = static_cast<uLongf>(n);
  const int result =
      ::uncompress(reinterpret_cast<Bytef*>(scratch.data()), &length,
                   reinterpret_cast<const Bytef*>(blob.data()), static_cast<uLong>(blob.size()));
  if (result != Z_OK || length != static_cast<uLongf>(n))
    throw EIosFailure(std::ostringstream() << translate("ZIP uncompress failed"));
  if (n == 0)
    return;

  // Undo the differences (a running sum) and interleave the planes in one pass.
  const unsigned char* in = bytes(scratch);
  unsigned char* out = bytes(tile);
  unsigned char value = in[0];
  out[0] = value;
  if (half) {
    const std::size_t h = static_cast<std::size_t>(n) / 2;
    for (std::size_t k = 1; k < h; ++k) {
      value = static_cast<unsigned char>(value + in[k] - 128);
      out[2 * k] = value;
    }
    for (std::size_t k = 0; k < h; ++k) {
      value = static_cast<unsigned char>(value + in[h + k] - 128);
      out[2 * k + 1] = value;
    }
  } else {
    for (std::size_t i = 1; i < static_cast<std::size_t>(n); ++i) {
      value = static_cast<unsigned char>(value + in[i] - 128);
      out[i] = value;
    }
  }
}

// ---- JPEG

JPEGImageTileCompression::JPEGImageTileCompression(const std::string&,
                                                   const PixelFormat& pixelFormat, int tileWidth,
                                                   int tileHeight)
    : tileWidth(tileWidth), tileHeight(tileHeight) {
  if (pixelFormat.isHalf())
    throw EInvalidParameter(std::ostringstream()
                            << translate("can not compress HDR data with JPEG compression"));
  if (pixelFormat.isRGBA())
    throw EInvalidParameter(std::ostringstream()
                            << translate("can not compress RGBA data with JPEG compression"));
  if (!(pixelFormat.isUChar() && pixelFormat.isRGB()))
    throw EInvalidParameter(std::ostringstream() << translate(
                                "can not compress data of pixelFormat '%1' with JPEG compression, "
                                "which takes 8-bit RGB only",
                                {pixelFormat.toString()}));
  checkTileSize(tileWidth, tileHeight);
}

void JPEGImageTileCompression::compress(MemoryBlock<char>& blob, const MemoryBlockRef<char>& tile) {
  const std::int32_t n = tileWidth * tileHeight * 3;
  KALVORA_CHECK(tile.size() == n, "JPEGImageTileCompression::compress");
  blob.allocate(n);
  JpegCompressJob job{};
  job.blob = bytes(blob);
  job.blobSize = static_cast<std::size_t>(n);
  job.tile = bytes(tile);
  job.width = tileWidth;
  job.height = tileHeight;
  if (!runJpegCompress(&job)) {
    blob.clear();
    throw EIosFailure(std::ostringstream() << translate("JPEG compress failed"));
  }
  blob.resize(static_cast<std::int32_t>(job.written));
}

void JPEGImageTileCompression::uncompress(const MemoryBlockRef<char>& tile,
                                          const MemoryBlock<char>& blob) {
  KALVORA_CHECK(tile.size() == tileWidth * tileHeight * 3, "JPEGImageTileCompression::uncompress");
  JpegDecompressJob job{};
  job.blob = bytes(blob);
  job.blobSize = static_cast<std::size_t>(blob.size());
  job.tile = bytes(tile);
  job.width = tileWidth;
  job.height = tileHeight;
  if (!runJpegDecompress(&job))
    throw EIosFailure(std::ostringstream() << translate("JPEG uncompress failed"));
}
