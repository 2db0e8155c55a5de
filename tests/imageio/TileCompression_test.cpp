// The tile compressions: factory names, blob formats byte for
// byte, round trips, and blobs that are corrupt, truncated or of the wrong size.

#include "libimageio/JPEGMemory.h"
#include "libimageio/TileCompression.h"
#include "libutil/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Imath/half.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

using ::testing::HasSubstr;

namespace {

// Written as text, a format names each channel with its bits and kind: u is unsigned integer, f is
// floating point. Several expected error messages below spell this text out, so changing a format
// here breaks them.
const PixelFormat rgb8("R=8u G=8u B=8u");
const PixelFormat rgba8("R=8u G=8u B=8u A=8u");
const PixelFormat rgb16f("R=16f G=16f B=16f");
// The numeric form gives channels, bytes per channel and kind of number: 4 channels of 2 bytes,
// floating point, make 8 bytes per pixel.
const PixelFormat rgba16f(4, 2, PixelFormat::floatingPoint);
const PixelFormat rgb32f(3, 4, PixelFormat::floatingPoint);
const PixelFormat rgb16u(3, 2, PixelFormat::unsignedInteger);

using Bytes = std::vector<unsigned char>;

// Takes ownership of the raw pointer that the factory returns. Whatever the factory throws passes
// through, which the tests of refused names, formats and sizes depend on.
std::unique_ptr<IImageTileCompression> make(const std::string& name, const PixelFormat& format,
                                            int width, int height) {
  return std::unique_ptr<IImageTileCompression>(makeTileCompression(name, format, width, height));
}

MemoryBlock<char> blockOf(const Bytes& bytes) {
  MemoryBlock<char> block(static_cast<std::int32_t>(bytes.size()));
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes.
  // The bad blob tests do pass empty blobs.
  if (!bytes.empty())
    std::memcpy(block.data(), bytes.data(), bytes.size());
  return block;
}

// Compares as unsigned bytes, so that 0xFF in a blob equals 0xFF in an expectation. The result is
// a copy, so it still holds the old content after the block is written again.
Bytes bytesOf(const MemoryBlockRef<char>& block) {
  const auto* data = reinterpret_cast<const unsigned char*>(block.data());
  return Bytes(data, data + block.size());
}

// For example 32 x 32 pixels of rgb16f at 6 bytes each are 6144 bytes.
std::int32_t tileBytes(const PixelFormat& format, int width, int height) {
  return width * height * format.bytesPerPixel();
}

// A recognisable pattern to tell whether a failed uncompress wrote to the tile.
MemoryBlock<char> markedTile(std::int32_t size) {
  // The bytes start 0xA5, 0xA2, 0xAB and repeat after 256. Neighbours differ, so neither a cleared
  // tile nor a constant fill can pass for an untouched one.
  MemoryBlock<char> tile(size);
  for (std::int32_t i = 0; i < size; ++i)
    tile.data()[i] = static_cast<char>(0xA5 ^ (i * 7));
  return tile;
}

// The same seed gives the same bytes on every run with one standard library. The distribution
// yields int because the standard does not allow character types there.
Bytes randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes result(size);
  for (auto& b : result)
    b = static_cast<unsigned char>(byte(engine));
  return result;
}

// A smooth image: diagonal gradients per channel, as halves for half formats,
// floats for 32-bit float formats and bytes otherwise.
Bytes smoothTile(const PixelFormat& format, int width, int height) {
  // The tile is packed without padding: channels within a pixel, pixels within a row, rows from
  // the first to the last.
  Bytes result(static_cast<std::size_t>(tileBytes(format, width, height)));
  unsigned char* out = result.data();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < format.channels; ++c) {
        // The sine keeps the value between 0.05 and 0.95. The channel number changes both slopes,
        // so the channels differ and a mix-up of channels would show.
        const double value =
            0.5 + 0.45 * std::sin(0.02 * (x + 1) * (c + 1) + 0.015 * y * (3 - c % 3));
        if (format.isHalf()) {
          // Scaled by 4, the halves run from 0.2 to 3.8 and so also cover values above 1.0. The
          // two bytes are written low byte first, whatever the byte order of the machine.
          const half h(static_cast<float>(4.0 * value));
          const std::uint16_t bits = h.bits();
          *out++ = static_cast<unsigned char>(bits & 0xFF);
          *out++ = static_cast<unsigned char>(bits >> 8);
        } else if (format.channelSize == 4) {
          const float f = static_cast<float>(value);
          // Copied in the byte order of the machine. memcpy is used because `out` need not be
          // aligned for a float.
          std::memcpy(out, &f, 4);
          out += 4;
        } else {
          // For 8-bit channels this writes one byte: 0.5 becomes 127.5 and is rounded to 128. The
          // range 0.05 to 0.95 ends up as 13 to 242, so nothing is clipped.
          for (int k = 0; k < format.channelSize; ++k)
            *out++ = static_cast<unsigned char>(std::lround(255.0 * value));
        }
      }
  return result;
}

// The ZIP transform written out independently of the implementation: byte planes
// for half formats, then the differences with +384 modulo 256.
Bytes referenceZipTransform(const Bytes& tile, bool half) {
  const std::size_t n = tile.size();
  Bytes scratch(n);
  if (half) {
    // Low bytes go to the first half and high bytes to the second: 00 3C 00 3C becomes 00 00 3C
    // 3C.
    for (std::size_t k = 0; k < n / 2; ++k) {
      scratch[k] = tile[2 * k];
      scratch[n / 2 + k] = tile[2 * k + 1];
    }
  } else {
    scratch = tile;
  }
  // Starting from a copy leaves the first byte as it is, since it has no predecessor.
  Bytes result = scratch;
  // Both operands come from `scratch`, not from `result`, or differences would be taken of
  // differences. Adding 384 keeps the sum positive, at least 129, so % never gives a negative
  // number. Equal neighbours give 384 % 256 = 128, and a step from 10 to 12 gives 130.
  for (std::size_t i = 1; i < n; ++i)
    result[i] = static_cast<unsigned char>((scratch[i] - scratch[i - 1] + 384) % 256);
  return result;
}

Bytes zlibCompress(const Bytes& data) {
  // compressBound is the worst case for this input, so the call can not run out of room. compress
  // then sets `length` to the bytes really written, and the result is cut to that.
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  Bytes result(length);
  // EXPECT rather than ASSERT: ASSERT returns without a value, which a function returning Bytes
  // does not allow.
  EXPECT_EQ(compress(result.data(), &length, data.data(), static_cast<uLong>(data.size())), Z_OK);
  result.resize(length);
  return result;
}

Bytes zlibInflate(const Bytes& blob, std::size_t expected) {
  // zlib may write at most `expected` bytes, so a longer stream fails with Z_BUF_ERROR. A shorter
  // one succeeds and shows in the size of the result. The spare byte only keeps the buffer from
  // being empty when `expected` is 0.
  uLongf length = static_cast<uLongf>(expected);
  Bytes result(expected + 1);
  EXPECT_EQ(uncompress(result.data(), &length, blob.data(), static_cast<uLong>(blob.size())), Z_OK);
  result.resize(length);
  return result;
}

// libjpeg by itself, with the settings of the JPEG compression (or other ones):
// the independent reference for the JPEG blob format.
Bytes bareJpeg(const Bytes& pixels, int width, int height, int components = 3,
               J_COLOR_SPACE space = JCS_RGB, const std::string& comment = std::string()) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  // The error manager has to be in place before jpeg_create_compress, which already reports errors
  // through it. The standard manager ends the process on an error, so this helper is for valid
  // input only.
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates the memory itself and lets it grow, so no stream is too
  // large here. The caller has to free it.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  // The defaults depend on in_color_space, so the input fields must be set before this call. The
  // quality comes after it, or the defaults would replace it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // libjpeg takes extra markers only between jpeg_start_compress and the first scanline.
  if (!comment.empty())
    jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                      static_cast<unsigned int>(comment.size()));
  // jpeg_write_scanlines advances next_scanline, which ends the loop. A row is width * components
  // bytes without padding.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data()) +
                   static_cast<std::size_t>(cinfo.next_scanline) * width * components;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // `buffer` and `size` are final only after jpeg_finish_compress has flushed the stream. They are
  // copied before the memory is freed.
  Bytes result(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return result;
}

// Position of the first marker FF `code` at or after `from`, or npos.
std::size_t findMarker(const Bytes& jpeg, unsigned char code, std::size_t from = 0) {
  // A plain search for two bytes that does not step from segment to segment. Compressed scan data
  // puts 00 after an FF byte, so it does not look like one of the codes searched for here.
  for (std::size_t i = from; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code)
      return i;
  return std::string::npos;
}

// Turns the outcome of a call into text, so that one EXPECT_EQ checks both the exception type and
// its message. E is named by the caller and F is deduced. Another std::exception, or none at all,
// gives a text that matches no expected message and says what happened instead.
template <typename E, typename F> std::string messageOf(F&& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("unexpected ") + typeid(e).name() + ": " + e.what();
  }
  return "no exception";
}

// The text that makeTileCompression puts around the reason for a refusal. The single factories and
// constructors throw the bare `detail`, without this frame and as EInvalidParameter instead of
// EIosFailure.
std::string compressionError(const std::string& name, const PixelFormat& format,
                             const std::string& detail) {
  return "Error creating image tile compression '" + name + "' for pixelFormat '" +
         format.toString() + "': " + detail + ".";
}

// ---------------------------------------------------------------------------------------
// Factories

struct NameCase {
  const char* name;
  const std::type_info* type; // null: no compression takes the name
};

TEST(TileCompressionFactory, NamesAreMatchedByTheirBeginningWithoutCase) {
  // The empty name counts as NONE. Anything may follow a known beginning, as in JPEG-100, but a
  // name cut short (ZI, NON) or with a space in front is unknown.
  const NameCase cases[] = {
      {"", &typeid(NOPImageTileCompression)},
      {"NONE", &typeid(NOPImageTileCompression)},
      {"none", &typeid(NOPImageTileCompression)},
      {"NoneAtAll", &typeid(NOPImageTileCompression)},
      {"ZIP", &typeid(ZIPImageTileCompression)},
      {"zip", &typeid(ZIPImageTileCompression)},
      {"Zip", &typeid(ZIPImageTileCompression)},
      {"zipped", &typeid(ZIPImageTileCompression)},
      {"JPEG", &typeid(JPEGImageTileCompression)},
      {"jpeg", &typeid(JPEGImageTileCompression)},
      {"JPEG-100", &typeid(JPEGImageTileCompression)},
      {"JPG", nullptr},
      {"ZI", nullptr},
      {"NON", nullptr},
      {" ZIP", nullptr},
      {"PIZ", nullptr},
      {"LZW", nullptr},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(std::string("name '") + c.name + "'");
    if (c.type != nullptr) {
      const auto compression = make(c.name, rgb8, 64, 64);
      ASSERT_NE(compression, nullptr);
      // typeid of the dereferenced pointer gives the class of the object itself, not that of the
      // interface.
      EXPECT_EQ(typeid(*compression), *c.type);
    } else {
      EXPECT_EQ(messageOf<EIosFailure>([&] { make(c.name, rgb8, 64, 64); }),
                compressionError(c.name, rgb8, "unknown image tile compression"));
    }
  }
}

TEST(TileCompressionFactory, JpgSelectsNothing) {
  // The message is written out in full here, which also checks the frame and the format text that
  // compressionError would otherwise build for both sides.
  EXPECT_EQ(messageOf<EIosFailure>([] { make("JPG", rgb8, 512, 512); }),
            "Error creating image tile compression 'JPG' for pixelFormat 'R=8u G=8u B=8u': "
            "unknown image tile compression.");
}

TEST(TileCompressionFactory, EachFactoryAnswersOnlyForItsOwnNames) {
  // Null means that the name belongs to another factory. It is not an error: a factory throws only
  // once it has recognised the name.
  EXPECT_EQ(makeNOPImageTileCompression("ZIP", rgb8, 8, 8), nullptr);
  EXPECT_EQ(makeNOPImageTileCompression("JPEG", rgb8, 8, 8), nullptr);
  EXPECT_EQ(makeZIPImageTileCompression("", rgb8, 8, 8), nullptr);
  EXPECT_EQ(makeZIPImageTileCompression("NONE", rgb8, 8, 8), nullptr);
  EXPECT_EQ(makeZIPImageTileCompression("JPEG", rgb8, 8, 8), nullptr);
  EXPECT_EQ(makeJPEGImageTileCompression("", rgb8, 8, 8), nullptr);
  EXPECT_EQ(makeJPEGImageTileCompression("JPG", rgb8, 8, 8), nullptr);
  EXPECT_EQ(makeJPEGImageTileCompression("ZIP", rgb8, 8, 8), nullptr);
  // A factory that does not answer does not look at the rest of the arguments.
  EXPECT_EQ(makeJPEGImageTileCompression("ZIP", rgb16f, 0, 0), nullptr);
  // With a name of its own this factory would throw for the size -1 x 0, so the null shows that
  // the name is checked first.
  EXPECT_EQ(makeZIPImageTileCompression("JPEG", rgb8, -1, 0), nullptr);
}

TEST(TileCompressionFactory, NoneAndZipTakeEveryPixelFormat) {
  for (const PixelFormat& format : {rgb8, rgba8, rgb16f, rgba16f, rgb32f, rgb16u}) {
    SCOPED_TRACE(format.toString());
    EXPECT_NE(make("NONE", format, 16, 16), nullptr);
    EXPECT_NE(make("ZIP", format, 16, 16), nullptr);
  }
}

TEST(TileCompressionFactory, JpegRefusesHdrAndRgba) {
  // The constructor throws the bare reason. The same refusals are repeated below through
  // makeTileCompression, which wraps them with the name as given and the format.
  EXPECT_EQ(messageOf<EInvalidParameter>([] { JPEGImageTileCompression("JPEG", rgb16f, 8, 8); }),
            "can not compress HDR data with JPEG compression");
  EXPECT_EQ(messageOf<EInvalidParameter>([] { JPEGImageTileCompression("JPEG", rgba8, 8, 8); }),
            "can not compress RGBA data with JPEG compression");
  // Half comes first: half RGBA is refused as HDR data.
  EXPECT_EQ(messageOf<EInvalidParameter>([] { JPEGImageTileCompression("JPEG", rgba16f, 8, 8); }),
            "can not compress HDR data with JPEG compression");

  // The name is quoted as the caller wrote it, so 'jpeg' stays in lower case in the second
  // message.
  EXPECT_EQ(messageOf<EIosFailure>([] { make("JPEG", rgb16f, 512, 512); }),
            "Error creating image tile compression 'JPEG' for pixelFormat 'R=16f G=16f B=16f': "
            "can not compress HDR data with JPEG compression.");
  EXPECT_EQ(messageOf<EIosFailure>([] { make("jpeg", rgba8, 512, 512); }),
            "Error creating image tile compression 'jpeg' for pixelFormat 'R=8u G=8u B=8u A=8u': "
            "can not compress RGBA data with JPEG compression.");
}

TEST(TileCompressionFactory, JpegRefusesOtherFormatsThan8BitRgb) {
  // None of these is a half format or 8-bit RGBA, so they pass the two special refusals and reach
  // the general one: 32-bit floats, 16-bit integers and a default format.
  for (const PixelFormat& format : {rgb32f, rgb16u, PixelFormat()}) {
    SCOPED_TRACE(format.toString());
    EXPECT_EQ(messageOf<EIosFailure>([&] { make("JPEG", format, 64, 64); }),
              compressionError("JPEG", format,
                               "can not compress data of pixelFormat '" + format.toString() +
                                   "' with JPEG compression, which takes 8-bit RGB only"));
  }
}

TEST(TileCompressionFactory, TileSizesMustBePositiveAndWithinTheLimit) {
  struct Size {
    int width, height;
  };
  // Each dimension is tried at 0 by itself, so checking only one of them would not do. 8193 is one
  // more than the limit.
  for (const char* name : {"NONE", "ZIP", "JPEG"})
    for (const Size size : {Size{0, 512}, Size{512, 0}, Size{-1, -1}, Size{8193, 8}}) {
      const std::string detail = "tile size " + std::to_string(size.width) + " x " +
                                 std::to_string(size.height) + " is not between 1 and 8192";
      SCOPED_TRACE(std::string(name) + " " + detail);
      EXPECT_EQ(messageOf<EIosFailure>([&] { make(name, rgb8, size.width, size.height); }),
                compressionError(name, rgb8, detail));
    }
  // These names match, so here the size is looked at and the factory throws rather than returning
  // null. The exception is the bare one, without the frame.
  EXPECT_EQ(messageOf<EInvalidParameter>([] { makeZIPImageTileCompression("ZIP", rgb8, 0, 8); }),
            "tile size 0 x 8 is not between 1 and 8192");
  EXPECT_EQ(messageOf<EInvalidParameter>([] { makeNOPImageTileCompression("", rgb8, 8, -3); }),
            "tile size 8 x -3 is not between 1 and 8192");
  EXPECT_EQ(messageOf<EInvalidParameter>([] { JPEGImageTileCompression("JPEG", rgb8, 8, 0); }),
            "tile size 8 x 0 is not between 1 and 8192");
  // The extremes are taken.
  EXPECT_NE(make("ZIP", rgb8, 1, 1), nullptr);
  // Both ends of the range are valid: 1 x 1 above and a width of 8192 here.
  EXPECT_NE(make("JPEG", rgb8, 8192, 1), nullptr);
}

// ---------------------------------------------------------------------------------------
// Blob formats

TEST(ZipTileCompression, AllZeroTileIsZeroThen128s) {
  // 16 x 16 x 3 makes 768 bytes. The first stays 0 and the other 767 are (0 - 0 + 384) % 256 =
  // 128, or 0x80.
  const auto zip = make("ZIP", rgb8, 16, 16);
  const std::int32_t n = tileBytes(rgb8, 16, 16);
  MemoryBlock<char> tile(n);
  std::fill_n(tile.data(), n, '\0');
  MemoryBlock<char> blob;
  zip->compress(blob, tile);

  const Bytes transformed = zlibInflate(bytesOf(blob), static_cast<std::size_t>(n));
  ASSERT_EQ(transformed.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(transformed[0], 0x00);
  EXPECT_EQ(std::count(transformed.begin() + 1, transformed.end(), 0x80), n - 1);

  // Starting from the marked pattern shows that uncompress writes the zeros itself; a fresh block
  // might hold them by chance.
  MemoryBlock<char> restored = markedTile(n);
  zip->uncompress(restored, blob);
  EXPECT_EQ(bytesOf(restored), Bytes(static_cast<std::size_t>(n), 0));
}

TEST(ZipTileCompression, HalfOnesArePlanesThenDifferences) {
  const int side = 8;
  // 8 x 8 x 6 = 384 bytes, which are 192 halves and so two planes of 192 bytes.
  const std::int32_t n = tileBytes(rgb16f, side, side);
  Bytes ones;
  for (std::int32_t i = 0; i < n / 2; ++i) {
    ones.push_back(0x00); // half 1.0 is 0x3C00, low byte first
    ones.push_back(0x3C);
  }
  ASSERT_EQ(half(1.0f).bits(), 0x3C00);
  const auto zip = make("ZIP", rgb16f, side, side);
  MemoryBlock<char> blob;
  zip->compress(blob, blockOf(ones));

  // Inside a plane all bytes are equal and their difference is 0x80. At index 192 the low plane of
  // 00 meets the high plane of 3C: 60 - 0 + 384 = 444, and 444 - 256 = 188 = 0xBC. The differences
  // therefore run on across the planes instead of starting again.
  Bytes expected(static_cast<std::size_t>(n), 0x80);
  expected[0] = 0x00;
  expected[static_cast<std::size_t>(n / 2)] = 0xBC;
  EXPECT_EQ(zlibInflate(bytesOf(blob), static_cast<std::size_t>(n)), expected);

  MemoryBlock<char> restored = markedTile(n);
  zip->uncompress(restored, blob);
  EXPECT_EQ(bytesOf(restored), ones);
}

TEST(ZipTileCompression, BlobIsZlibCompressOfTheTransformByteForByte) {
  for (const PixelFormat& format : {rgb8, rgba8, rgb16f, rgba16f, rgb32f}) {
    SCOPED_TRACE(format.toString());
    // 33 x 17 are odd on purpose of coverage: rgb8 gives 1683 bytes, a count that is no multiple
    // of 2 or 4.
    const Bytes tile = randomBytes(static_cast<std::size_t>(tileBytes(format, 33, 17)), 7);
    const Bytes smooth = smoothTile(format, 33, 17);
    const auto zip = make("ZIP", format, 33, 17);
    for (const Bytes& pixels : {tile, smooth}) {
      MemoryBlock<char> blob;
      zip->compress(blob, blockOf(pixels));
      // Comparing the compressed bytes ties down the zlib level as well as the transform. Only
      // half formats are split into planes; 32-bit floats get the differences alone.
      EXPECT_EQ(bytesOf(blob), zlibCompress(referenceZipTransform(pixels, format.isHalf())));
    }
  }
}

TEST(NoneTileCompression, BlobIsTheTile) {
  const Bytes tile = randomBytes(static_cast<std::size_t>(tileBytes(rgb16f, 9, 4)), 3);
  // The empty name selects the NONE compression. The blob starts empty, so compress has to size
  // it: 9 x 4 x 6 = 216 bytes.
  const auto none = make("", rgb16f, 9, 4);
  MemoryBlock<char> blob;
  none->compress(blob, blockOf(tile));
  EXPECT_EQ(bytesOf(blob), tile);
}

TEST(JpegTileCompression, BlobIsBaselineJfifAtQuality100AsLibjpegWritesIt) {
  // Width and height differ, so a swap would show in the header fields checked below.
  const Bytes tile = smoothTile(rgb8, 64, 48);
  const auto jpeg = make("JPEG", rgb8, 64, 48);
  MemoryBlock<char> blob;
  jpeg->compress(blob, blockOf(tile));
  const Bytes bytes = bytesOf(blob);

  ASSERT_GT(bytes.size(), 20u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8); // SOI
  // SOI takes 2 bytes, and the APP0 marker with its length another 4, so the identifier starts at
  // byte 6. The length 5 is given because the identifier includes its terminating zero.
  EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 11), std::string("JFIF\0", 5));
  EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
  EXPECT_EQ(bytes.back(), 0xD9); // EOI
  // After the two marker bytes and a two-byte length come precision, height, width and number of
  // components. Sizes are stored high byte first, so 48 is 0 * 256 + 48.
  const std::size_t sof = findMarker(bytes, 0xC0);
  ASSERT_NE(sof, std::string::npos) << "no baseline SOF0";
  EXPECT_EQ(findMarker(bytes, 0xC2), std::string::npos) << "progressive";
  EXPECT_EQ(bytes[sof + 4], 8);                         // precision
  EXPECT_EQ(bytes[sof + 5] * 256 + bytes[sof + 6], 48); // height
  EXPECT_EQ(bytes[sof + 7] * 256 + bytes[sof + 8], 64); // width
  EXPECT_EQ(bytes[sof + 9], 3);                         // components
  // Quality 100: every entry of the first quantisation table is 1.
  const std::size_t dqt = findMarker(bytes, 0xDB);
  ASSERT_NE(dqt, std::string::npos);
  // Marker, length and one byte for precision and table number make 5 bytes, followed by the 64
  // entries.
  EXPECT_EQ(std::count(bytes.begin() + static_cast<long>(dqt) + 5,
                       bytes.begin() + static_cast<long>(dqt) + 5 + 64, 1),
            64);
  // And the whole stream is what libjpeg writes with those settings.
  EXPECT_EQ(bytes, bareJpeg(tile, 64, 48));
}

// ---------------------------------------------------------------------------------------
// Round trips

enum class Pattern { zeros, random, smooth };

struct RoundTrip {
  const char* name;
  PixelFormat format;
  int width, height;
  Pattern pattern;
};

// GoogleTest prints the parameter of a failing case with this operator, which it finds because it
// is in the namespace of RoundTrip. The names are indexed by the enum value, so they must stay in
// the order of Pattern.
std::ostream& operator<<(std::ostream& stream, const RoundTrip& c) {
  static const char* const patterns[] = {"zeros", "random", "smooth"};
  return stream << c.name << " " << c.format.toString() << " " << c.width << "x" << c.height << " "
                << patterns[static_cast<int>(c.pattern)];
}

Bytes patternTile(const RoundTrip& c) {
  const auto n = static_cast<std::size_t>(tileBytes(c.format, c.width, c.height));
  switch (c.pattern) {
  case Pattern::zeros: return Bytes(n, 0);
  // The tile size is the seed, so tiles of one size always get the same noise while other sizes
  // get different noise.
  case Pattern::random: return randomBytes(n, static_cast<unsigned>(n));
  case Pattern::smooth: return smoothTile(c.format, c.width, c.height);
  }
  return Bytes();
}

class LosslessRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// The target starts with the marked pattern, so bytes that uncompress leaves out show up as
// differences.
TEST_P(LosslessRoundTrip, RestoresEveryByte) {
  const RoundTrip& c = GetParam();
  const Bytes pixels = patternTile(c);
  const auto compression = make(c.name, c.format, c.width, c.height);
  MemoryBlock<char> blob;
  compression->compress(blob, blockOf(pixels));
  MemoryBlock<char> restored = markedTile(static_cast<std::int32_t>(pixels.size()));
  compression->uncompress(restored, blob);
  EXPECT_EQ(bytesOf(restored), pixels);
  // A second object restores it as well: the blob carries everything.
  const auto other = make(c.name, c.format, c.width, c.height);
  MemoryBlock<char> again = markedTile(static_cast<std::int32_t>(pixels.size()));
  other->uncompress(again, blob);
  EXPECT_EQ(bytesOf(again), pixels);
}

// 2 names x 5 formats x 3 sizes x 3 patterns are 90 cases, and the three large ZIP tiles make 93.
// The 1 x 1 tile is the smallest that the factories take, and 7 x 5 has odd sides.
std::vector<RoundTrip> losslessCases() {
  std::vector<RoundTrip> cases;
  struct Size {
    int width, height;
  };
  for (const char* name : {"NONE", "ZIP"})
    for (const PixelFormat& format : {rgb8, rgba8, rgb16f, rgba16f, rgb32f})
      for (const Size size : {Size{1, 1}, Size{7, 5}, Size{64, 64}})
        for (const Pattern pattern : {Pattern::zeros, Pattern::random, Pattern::smooth})
          cases.push_back({name, format, size.width, size.height, pattern});
  cases.push_back({"ZIP", rgb16f, 512, 512, Pattern::smooth});
  // Noise does not compress: its blob is slightly larger than the tile of 1572864 bytes, so a blob
  // limited to the raw size would not hold it.
  cases.push_back({"ZIP", rgb16f, 512, 512, Pattern::random});
  cases.push_back({"ZIP", rgb8, 512, 512, Pattern::random});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(NoneAndZip, LosslessRoundTrip, ::testing::ValuesIn(losslessCases()));

struct JpegCase {
  int width, height;
};

class JpegRoundTrip : public ::testing::TestWithParam<JpegCase> {};

// JPEG loses information even at quality 100, so the result is held to limits instead of equality:
// at most 8 for a single byte, and less than 1 on average.
TEST_P(JpegRoundTrip, SmoothImageComesBackWithinASmallError) {
  const JpegCase c = GetParam();
  const Bytes pixels = smoothTile(rgb8, c.width, c.height);
  const auto jpeg = make("JPEG", rgb8, c.width, c.height);
  MemoryBlock<char> blob;
  jpeg->compress(blob, blockOf(pixels));
  // The stream has to be smaller than the raw tile, as compress fails when it does not fit into
  // that size.
  EXPECT_LT(blob.size(), static_cast<std::int32_t>(pixels.size()));
  ASSERT_GE(blob.size(), 2);
  EXPECT_EQ(static_cast<unsigned char>(blob.data()[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(blob.data()[1]), 0xD8);

  MemoryBlock<char> restored = markedTile(static_cast<std::int32_t>(pixels.size()));
  jpeg->uncompress(restored, blob);
  const Bytes result = bytesOf(restored);
  int worst = 0;
  double total = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const int error = std::abs(int{result[i]} - int{pixels[i]});
    worst = std::max(worst, error);
    total += error;
  }
  EXPECT_LE(worst, 8) << "mean " << total / static_cast<double>(pixels.size());
  EXPECT_LT(total / static_cast<double>(pixels.size()), 1.0);
}

// With 4:2:0 subsampling libjpeg codes blocks of 16 x 16 pixels. 40 x 72 is 2.5 by 4.5 such
// blocks, so the partly filled blocks at the edges are covered too.
INSTANTIATE_TEST_SUITE_P(Sizes, JpegRoundTrip,
                         ::testing::Values(JpegCase{64, 64}, JpegCase{512, 512}, JpegCase{256, 128},
                                           JpegCase{40, 72}));

// ---------------------------------------------------------------------------------------
// Blobs that do not fit the tile

class ZipBadBlob : public ::testing::Test {
protected:
  // Runs before each test, so every one starts with a new compression object, the 6144 bytes of a
  // 32 x 32 tile and their valid blob.
  void SetUp() override {
    zip.reset(makeTileCompression("ZIP", rgb16f, 32, 32));
    tile = smoothTile(rgb16f, 32, 32);
    zip->compress(blob, blockOf(tile));
  }
  // Uncompressing `bad` fails with "ZIP uncompress failed" and leaves the tile alone.
  void expectRefused(const Bytes& bad) {
    MemoryBlock<char> target = markedTile(static_cast<std::int32_t>(tile.size()));
    const Bytes before = bytesOf(target);
    EXPECT_EQ(messageOf<EIosFailure>([&] { zip->uncompress(target, blockOf(bad)); }),
              "ZIP uncompress failed");
    // A refused blob must not leave a partly written tile behind, even when the error shows only
    // at the very end of the stream.
    EXPECT_EQ(bytesOf(target), before);
    // The object is still good for the next tile.
    MemoryBlock<char> good(static_cast<std::int32_t>(tile.size()));
    // Uses the same object as the failed call, so state left over from the failure would show
    // here.
    zip->uncompress(good, blob);
    EXPECT_EQ(bytesOf(good), tile);
  }
  std::unique_ptr<IImageTileCompression> zip;
  Bytes tile;
  MemoryBlock<char> blob;
};

TEST_F(ZipBadBlob, EmptyBlob) { expectRefused(Bytes()); }

TEST_F(ZipBadBlob, NotZlibAtAll) {
  const std::string text = "this is not a zlib stream";
  expectRefused(Bytes(text.begin(), text.end()));
}

TEST_F(ZipBadBlob, TruncatedBlobs) {
  const Bytes whole = bytesOf(blob);
  expectRefused(Bytes(whole.begin(), whole.end() - 1)); // Adler-32 cut
  expectRefused(Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
  expectRefused(Bytes(whole.begin(), whole.begin() + 2)); // the header only
}

TEST_F(ZipBadBlob, CorruptBlobs) {
  Bytes flipped = bytesOf(blob);
  // A byte in the middle of the compressed data. Either the stream becomes invalid or it inflates
  // to other bytes, which the checksum then gives away.
  flipped[flipped.size() / 2] ^= 0x5A;
  expectRefused(flipped);
  Bytes badChecksum = bytesOf(blob);
  ASSERT_FALSE(badChecksum.empty());
  // The last byte belongs to the Adler-32 checksum. The data itself inflates correctly, so only
  // the comparison of checksums can refuse this blob.
  badChecksum.back() ^= 0x01;
  expectRefused(badChecksum);
  Bytes badHeader = bytesOf(blob);
  // The low four bits of the first byte name the method. 8 is deflate, and 0x79 changes them to 9.
  badHeader[0] = 0x79; // not deflate
  expectRefused(badHeader);
}

// Both blobs are valid streams with correct checksums, so only the length can give them away: 1536
// and 24576 bytes against the expected 6144.
TEST_F(ZipBadBlob, BlobOfASmallerOrLargerTile) {
  const auto smaller = make("ZIP", rgb16f, 16, 16);
  MemoryBlock<char> small;
  smaller->compress(small, blockOf(smoothTile(rgb16f, 16, 16)));
  expectRefused(bytesOf(small));

  const auto larger = make("ZIP", rgb16f, 64, 64);
  MemoryBlock<char> large;
  larger->compress(large, blockOf(randomBytes(tileBytes(rgb16f, 64, 64), 5)));
  expectRefused(bytesOf(large));
}

TEST(NoneTileCompression, BlobOfAnotherSizeIsAnInternalErrorAndWritesNothing) {
  const auto none = make("NONE", rgb8, 8, 8);
  const std::int32_t n = tileBytes(rgb8, 8, 8);
  // The tile has 192 bytes. Sizes next to it (191, 193) are tried as well as 0 and twice the size,
  // since the blob must match exactly.
  for (const std::int32_t size : {0, n - 1, n + 1, 2 * n}) {
    SCOPED_TRACE(size);
    MemoryBlock<char> tile = markedTile(n);
    const Bytes before = bytesOf(tile);
    const MemoryBlock<char> blob = blockOf(randomBytes(static_cast<std::size_t>(size), 1));
    // Without a stream to decode, the size is checked by the block copy itself. The error is
    // therefore an EInternalError and not the EIosFailure of the other compressions.
    EXPECT_THAT(messageOf<EInternalError>([&] { none->uncompress(tile, blob); }),
                HasSubstr("Internal error in function 'MemoryBlockRef<char>::memcpy'"));
    EXPECT_EQ(bytesOf(tile), before);
  }
}

class JpegBadBlob : public ::testing::Test {
protected:
  static constexpr int side = 64;
  // Keeps the blob twice: as a block to uncompress again after a failure, and as bytes in `valid`
  // for the tests to cut and alter.
  void SetUp() override {
    jpeg.reset(makeTileCompression("JPEG", rgb8, side, side));
    jpeg->compress(blob, blockOf(smoothTile(rgb8, side, side)));
    valid = bytesOf(blob);
  }
  // Uncompressing `bad` fails with "JPEG uncompress failed"; returns what went to
  // standard error meanwhile.
  std::string expectRefused(const Bytes& bad, bool tileUnchanged) {
    MemoryBlock<char> target = markedTile(side * side * 3);
    const Bytes before = bytesOf(target);
    ::testing::internal::CaptureStderr();
    // Only the failing call runs between the start and the end of the capture, so the returned
    // text holds nothing from the check that follows.
    const std::string message =
        messageOf<EIosFailure>([&] { jpeg->uncompress(target, blockOf(bad)); });
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, "JPEG uncompress failed");
    // With `tileUnchanged` false the content of the tile is left unchecked, for blobs that fail
    // only after rows may have been decoded.
    if (tileUnchanged) {
      EXPECT_EQ(bytesOf(target), before);
    }
    // The object is still good for the next tile.
    MemoryBlock<char> good(side * side * 3);
    // An exception here would fail the test. The pixels are not compared, since JPEG does not
    // restore them exactly.
    jpeg->uncompress(good, blob);
    return errors;
  }
  std::unique_ptr<IImageTileCompression> jpeg;
  MemoryBlock<char> blob;
  Bytes valid;
};

TEST_F(JpegBadBlob, EmptyBlob) {
  EXPECT_THAT(expectRefused(Bytes(), true),
              HasSubstr("jmem_src: fill_input_buffer: should not be called.\n"));
}

TEST_F(JpegBadBlob, NotAJpeg) {
  const std::string text = "this is not a JPEG stream at all";
  EXPECT_THAT(expectRefused(Bytes(text.begin(), text.end()), true), HasSubstr("Not a JPEG file"));
}

TEST_F(JpegBadBlob, TruncatedInTheHeader) {
  // SOI and JFIF header take 20 bytes and the first quantisation table 69, so byte 100 falls
  // within the second table, long before any pixel data.
  const std::string errors = expectRefused(Bytes(valid.begin(), valid.begin() + 100), true);
  EXPECT_THAT(errors, HasSubstr("jmem_src: fill_input_buffer: should not be called.\n"));
  EXPECT_THAT(errors, HasSubstr("Premature end of JPEG file"));
}

TEST_F(JpegBadBlob, TruncatedInTheScan) {
  // The headers are complete, so decoding starts and may write rows before the data runs out. That
  // is why the tile is not compared.
  expectRefused(Bytes(valid.begin(), valid.begin() + static_cast<long>(valid.size() * 3 / 4)),
                false);
  // Only the two bytes of the end marker are missing. All pixel data is there, yet the blob is
  // still refused.
  expectRefused(Bytes(valid.begin(), valid.end() - 2), false); // no EOI
}

TEST_F(JpegBadBlob, CorruptHuffmanTable) {
  Bytes bad = valid;
  const std::size_t dht = findMarker(bad, 0xC4);
  ASSERT_NE(dht, std::string::npos);
  // Marker, length and one byte for class and number come before the 16 code counts, so this is
  // the count of 1-bit codes. libjpeg's standard first table has 12 codes and none of 1 bit, so
  // the sum becomes 255 + 12 = 267.
  bad[dht + 5] = 0xFF; // a code count that makes more than 256 codes
  EXPECT_THAT(expectRefused(bad, true), HasSubstr("Bogus Huffman table definition"));
}

TEST_F(JpegBadBlob, UnsupportedPrecision) {
  Bytes bad = valid;
  const std::size_t sof = findMarker(bad, 0xC0);
  ASSERT_NE(sof, std::string::npos);
  // The precision follows the marker and its length. It changes from 8 to 12 bits per sample while
  // the rest of the header stays valid.
  bad[sof + 4] = 12;
  expectRefused(bad, true);
}

TEST_F(JpegBadBlob, GrayscaleImageOfTheRightSize) {
  // One component per pixel gives 4096 samples where the tile takes 12288. Width and height are
  // right, so checking them alone would not refuse this image.
  const Bytes gray(static_cast<std::size_t>(side * side), 100);
  expectRefused(bareJpeg(gray, side, side, 1, JCS_GRAYSCALE), true);
}

TEST_F(JpegBadBlob, ImageOfAnotherSizeWritesNothing) {
  // Both sides differ, then only the height, then only the width. These are valid images, so the
  // size in the header has to be checked before the first row is written.
  expectRefused(bareJpeg(smoothTile(rgb8, side / 2, side / 2), side / 2, side / 2), true);
  expectRefused(bareJpeg(smoothTile(rgb8, side, side / 2), side, side / 2), true);
  expectRefused(bareJpeg(smoothTile(rgb8, side * 2, side), side * 2, side), true);
}

TEST(JpegTileCompression, A256BlobGivenToA512CompressionFailsWithoutWritingTheTile) {
  const auto small = make("JPEG", rgb8, 256, 256);
  MemoryBlock<char> blob;
  small->compress(blob, blockOf(smoothTile(rgb8, 256, 256)));

  // The size is fixed when the object is made and not taken from the blob, so a valid 256 x 256
  // stream does not fit here.
  const auto large = make("JPEG", rgb8, 512, 512);
  MemoryBlock<char> tile = markedTile(512 * 512 * 3);
  const Bytes before = bytesOf(tile);
  EXPECT_EQ(messageOf<EIosFailure>([&] { large->uncompress(tile, blob); }),
            "JPEG uncompress failed");
  EXPECT_EQ(bytesOf(tile), before);
}

TEST(JpegTileCompression, SkippedMarkersAreReported) {
  const Bytes pixels = smoothTile(rgb8, 32, 32);
  // The comment segment is one that the decoder does not need, so it skips it through the memory
  // source, which reports the number of bytes.
  const Bytes withComment = bareJpeg(pixels, 32, 32, 3, JCS_RGB, std::string(100, 'c'));
  const auto jpeg = make("JPEG", rgb8, 32, 32);
  MemoryBlock<char> tile(32 * 32 * 3);
  ::testing::internal::CaptureStderr();
  jpeg->uncompress(tile, blockOf(withComment));
  // The marker's length field counts itself: 100 bytes of text are skipped.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("jmem_src: skip_input_data: 100\n"));
  MemoryBlock<char> plain(32 * 32 * 3);
  jpeg->uncompress(plain, blockOf(bareJpeg(pixels, 32, 32)));
  // Skipping has to land exactly behind the comment: the pixels must equal those of the same image
  // without one.
  EXPECT_EQ(bytesOf(tile), bytesOf(plain));

  // A marker that claims more bytes than there are empties the source.
  Bytes cut = withComment;
  const std::size_t com = findMarker(cut, 0xFE);
  ASSERT_NE(com, std::string::npos);
  // Keeps the marker, its length and 46 of the 100 text bytes. The message below still says 100,
  // as it reports the bytes asked for and not those left.
  cut.resize(com + 50);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(messageOf<EIosFailure>([&] { jpeg->uncompress(tile, blockOf(cut)); }),
            "JPEG uncompress failed");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("jmem_src: skip_input_data: 100\n"));
}

// ---------------------------------------------------------------------------------------
// A JPEG stream that does not fit a blob of the tile's raw size

TEST(JpegTileCompression, StreamThatDoesNotFitTheBlobFailsTheWrite) {
  // At quality 100 the headers alone (about 620 bytes of tables) are larger than an
  // 8 x 8 tile, and a 16 x 16 tile of noise takes more than its 768 raw bytes.
  // (With libjpeg's default 4:2:0 chroma subsampling, noise from 32 x 32 pixels up
  // fits: about 17 bits per pixel against 24.)
  struct Case {
    int side;
  };
  for (const Case c : {Case{8}, Case{16}}) {
    SCOPED_TRACE(c.side);
    const auto jpeg = make("JPEG", rgb8, c.side, c.side);
    // The raw sizes are 192 and 768 bytes, which is also all the room that the stream gets.
    const Bytes noise = randomBytes(static_cast<std::size_t>(c.side * c.side * 3), 11);
    MemoryBlock<char> blob;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(messageOf<EIosFailure>([&] { jpeg->compress(blob, blockOf(noise)); }),
              "JPEG compress failed");
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("jmem_dest: empty_output_buffer: buffer should not ever be full\n"));
    // Plain libjpeg with a growing buffer confirms the premise: the stream for this noise really
    // is larger than the raw tile, so the failure above has the intended cause.
    EXPECT_GT(bareJpeg(noise, c.side, c.side).size(), noise.size());
  }
  // The same object compresses a tile that fits afterwards.
  const auto jpeg = make("JPEG", rgb8, 16, 16);
  MemoryBlock<char> blob;
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(jpeg->compress(blob, blockOf(randomBytes(16 * 16 * 3, 11))), EIosFailure);
  ::testing::internal::GetCapturedStderr();
  // One colour adds little to the roughly 620 bytes of tables, so the stream stays below the 768
  // bytes of room.
  const Bytes flat(16 * 16 * 3, 77);
  jpeg->compress(blob, blockOf(flat));
  EXPECT_EQ(bytesOf(blob), bareJpeg(flat, 16, 16));
  MemoryBlock<char> tile(16 * 16 * 3);
  jpeg->uncompress(tile, blob);
  // Equality holds although JPEG is lossy. Equal channels of 77 convert to luma 77 and neutral
  // chroma, and a constant block has only its mean to store, (77 - 128) * 8 = -408, which the
  // quantiser 1 keeps exactly.
  EXPECT_EQ(bytesOf(tile), flat);
}

TEST(JpegMemory, DestinationWithoutBufferRaisesALibjpegError) {
  struct Manager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
  };
  // Static, because the handlers below capture nothing and can reach only static objects. Static
  // storage also keeps its values across longjmp.
  static Manager manager;
  static jpeg_compress_struct cinfo;
  cinfo = jpeg_compress_struct{};
  // jpeg_std_error fills in all the handlers, so the two replacements have to come after it.
  cinfo.err = jpeg_std_error(&manager.pub);
  // libjpeg requires that error_exit does not return, and the default one ends the process. The
  // jump leads back to the setjmp below.
  manager.pub.error_exit = [](j_common_ptr) { std::longjmp(manager.jump, 1); };
  // Silenced, so that the captured text is only what jpeg_memory_dest prints itself.
  manager.pub.output_message = [](j_common_ptr) {};
  jpeg_create_compress(&cinfo);
  ::testing::internal::CaptureStderr();
  // volatile, because a local variable changed after setjmp has no defined value after longjmp
  // otherwise.
  volatile bool raised = false;
  // setjmp returns 0 when called directly and 1 when reached through longjmp, so the else branch
  // runs only after the error handler was called.
  if (setjmp(manager.jump) == 0)
    jpeg_memory_dest(&cinfo, nullptr, 100);
  else
    raised = true;
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "jpeg_memory_dest: memory buffer needs to be allocated\n");
  EXPECT_TRUE(raised);
  // The object may still be destroyed after an error, and has to be to free what libjpeg allocated
  // for it.
  jpeg_destroy_compress(&cinfo);
}

// ---------------------------------------------------------------------------------------
// The ZIP scratch buffer

TEST(ZipTileCompression, ScratchBufferIsKeptForTilesOfOneSize) {
  // The concrete type is kept for scratchBuffer(), while `owner` deletes the object. This
  // constructor gets no tile size, so the buffer takes its size from the first tile: 64 x 64 x 6 =
  // 24576 bytes.
  auto* zip = new ZIPImageTileCompression(rgb16f);
  const std::unique_ptr<IImageTileCompression> owner(zip);
  const Bytes first = smoothTile(rgb16f, 64, 64);
  const Bytes second = randomBytes(first.size(), 2);
  MemoryBlock<char> blob;
  zip->compress(blob, blockOf(first));
  const char* const scratch = zip->scratchBuffer().data();
  ASSERT_NE(scratch, nullptr);
  EXPECT_EQ(zip->scratchBuffer().size(), static_cast<std::int32_t>(first.size()));

  MemoryBlock<char> other;
  zip->compress(other, blockOf(second));
  // The same address means that the buffer was not allocated again, for the second compress here
  // and for both uncompress calls below.
  EXPECT_EQ(zip->scratchBuffer().data(), scratch);
  MemoryBlock<char> tile(static_cast<std::int32_t>(first.size()));
  zip->uncompress(tile, blob);
  EXPECT_EQ(zip->scratchBuffer().data(), scratch);
  EXPECT_EQ(bytesOf(tile), first);
  // The buffer still holds data of the first tile at this point. Getting the second one back
  // exactly shows that nothing of it carries over.
  zip->uncompress(tile, other);
  EXPECT_EQ(zip->scratchBuffer().data(), scratch);
  EXPECT_EQ(bytesOf(tile), second);
}

} // namespace
