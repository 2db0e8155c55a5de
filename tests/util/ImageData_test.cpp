/*
 * Exercises ImageData as a handle on pixel memory that either borrows a caller's buffer or shares
 * owned storage. The fixture fills a small buffer with known values and wraps it without copying,
 * so a test can compare addresses or bytes in the buffer with what sub-images, copies and typed
 * views report. The remaining tests build owning images and check zero filling, shared lifetime,
 * empty images and rejected arguments. Two kinds of failure are kept apart: bad sizes, rectangles
 * or formats throw EInvalidParameter with an exact text, while misuse such as mismatched copies or
 * wrong element types goes through expectInternalError.
 */
#include "libutil/ImageData.h"
#include "tests/support/InternalError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The first argument is the channel count and the second the bytes per channel, so a pixel takes
// their product: 6, 3, 4 and 12 bytes for these four.
const PixelFormat halfRGB(3, 2, 3);
const PixelFormat byteRGB(3, 1, 1);
const PixelFormat byteRGBA(4, 1, 1);
const PixelFormat floatRGB(3, 4, 3);

// Checks of this library's ImageData files.
void expectInternalError(const std::function<void()>& action, const std::string& function) {
  ::expectInternalError(action, function, {"ImageData.h", "ImageData.cpp"});
}

// A 4 x 3 image whose every byte holds its own offset in the buffer.
struct CountingImage : ::testing::Test {
  static constexpr int width = 4;
  static constexpr int height = 3;
  std::vector<unsigned char> bytes;
  ImageData image;

  // Where byte (x, y, channel, byte) of the whole image lies in `bytes`.
  static std::size_t offset(int x, int y, int channel = 0, int byte = 0) {
    // Three channels of two bytes, as in halfRGB. For example, (2, 2, 1, 1) gives (2 * 4 + 2) * 6
    // + 2 + 1 = 63.
    const int bytesPerPixel = 6;
    const int index = (y * width + x) * bytesPerPixel + channel * 2 + byte;
    return static_cast<std::size_t>(index);
  }

  // offset(0, height) is the start of the row after the last, which equals the buffer size: 12 * 6
  // = 72 bytes. Because 72 is below 256, the values do not wrap and each one is unique.
  CountingImage() : bytes(offset(0, height)) {
    std::iota(bytes.begin(), bytes.end(), 0);
    // The image only borrows the memory, so `bytes` must not be resized while a test uses the
    // image.
    image = ImageData(bytes.data(), width, height, halfRGB);
  }
};

TEST_F(CountingImage, ViewIndexesBytesInTileOrder) {
  EXPECT_EQ(image.data(), bytes.data());
  EXPECT_FALSE(image.ownsStorage());
  EXPECT_TRUE(image.isContiguous());
  EXPECT_EQ(image.width(), width);
  EXPECT_EQ(image.height(), height);
  EXPECT_EQ(image.pixelFormat(), halfRGB);
  EXPECT_EQ(image.rowStride(), width);
  // rowStride() counts pixels and this one counts bytes: 4 pixels of 6 bytes are 24.
  EXPECT_EQ(image.rowStrideBytes(), width * 6);
  EXPECT_EQ(image.sizeInBytes(), bytes.size());

  struct Case {
    int x, y, channel, byte;
  };
  const Case cases[] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 2, 1},
                        {1, 0, 0, 0}, {3, 0, 2, 1}, {0, 1, 0, 0}, {2, 2, 1, 1}};
  for (const Case& c : cases) {
    // Addresses are compared rather than values, which proves that the view refers to the buffer
    // itself.
    EXPECT_EQ(&image(c.x, c.y, c.channel, c.byte), &bytes[offset(c.x, c.y, c.channel, c.byte)])
        << c.x << "," << c.y << "," << c.channel << "," << c.byte;
  }
}

TEST_F(CountingImage, SubImageSharesTheRectangleWithGaps) {
  const ImageData sub = image.subImage(1, 1, 2, 2);
  EXPECT_FALSE(sub.isContiguous());
  EXPECT_EQ(sub.width(), 2);
  EXPECT_EQ(sub.height(), 2);
  // The stride stays that of the parent, 4 pixels, although the rectangle is 2 wide. The 2 pixels
  // skipped per row are why it is not contiguous.
  EXPECT_EQ(sub.rowStride(), width);
  EXPECT_EQ(sub.data(), &bytes[offset(1, 1)]);
  EXPECT_EQ(&sub(1, 1, 2, 1), &image(2, 2, 2, 1));

  // Nested rectangles add up.
  EXPECT_EQ(&sub.subImage(1, 0, 1, 2)(0, 1, 0, 0), &image(2, 2, 0, 0));

  // Whole rows, or a single row, leave no gaps.
  EXPECT_TRUE(image.subImage(0, 1, width, 2).isContiguous());
  EXPECT_TRUE(image.subImage(1, 2, 2, 1).isContiguous());
  // A rectangle without pixels has no gaps either, and may even start at the far corner (width,
  // height), just past the last pixel.
  EXPECT_TRUE(image.subImage(1, 1, 0, 2).isContiguous());
  EXPECT_TRUE(image.subImage(width, height, 0, 0).isContiguous());
}

TEST_F(CountingImage, SubImageRejectsRectanglesOutsideTheImage) {
  struct Case {
    int x, y, w, h;
  };
  // Each case breaks one bound. In the last one x + w exceeds the int range, so a check that
  // simply adds the two as int would overflow.
  const Case cases[] = {{-1, 0, 1, 1}, {0, -1, 1, 1}, {0, 0, -1, 1},        {0, 0, 1, -1},
                        {3, 0, 2, 1},  {0, 2, 1, 2},  {0, 0, width + 1, 1}, {2147483647, 0, 1, 1}};
  for (const Case& c : cases)
    EXPECT_THROW(image.subImage(c.x, c.y, c.w, c.h), EInvalidParameter)
        << c.x << "," << c.y << "," << c.w << "," << c.h;

  // The loop above already demands that this rectangle throws, so only the text is checked here.
  try {
    image.subImage(3, 0, 2, 1);
  } catch (const EInvalidParameter& e) {
    EXPECT_STREQ(e.what(), "Invalid parameter: rectangle of 2 x 1 pixels at (3, 0) does not lie "
                           "within the image of 4 x 3 pixels in ImageData::subImage.");
  }
}

TEST_F(CountingImage, CopyOfASubImageIsContiguousAndIndependent) {
  const ImageData sub = image.subImage(1, 1, 2, 2);
  const ImageData copied = sub.copy();
  EXPECT_TRUE(copied.isContiguous());
  EXPECT_TRUE(copied.ownsStorage());
  EXPECT_EQ(copied.rowStride(), 2);
  EXPECT_EQ(copied.pixelFormat(), halfRGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int c = 0; c < 3; ++c)
        for (int b = 0; b < 2; ++b)
          EXPECT_EQ(copied(x, y, c, b), sub(x, y, c, b));

  // This byte held 30, its offset. Changing it in the buffer must not reach the copy.
  bytes[offset(1, 1)] = 200;
  EXPECT_NE(copied(0, 0, 0, 0), 200);
}

TEST_F(CountingImage, CopyFromWritesOnlyTheTargetRectangle) {
  ImageData patch(2, 1, halfRGB);
  // 255 does not occur in the buffer, whose largest value is 71, so every written byte can be told
  // from an untouched one.
  for (int x = 0; x < 2; ++x)
    for (int c = 0; c < 3; ++c)
      patch(x, 0, c, 0) = patch(x, 0, c, 1) = 255;
  const std::vector<unsigned char> before = bytes;

  image.subImage(1, 2, 2, 1).copyFrom(patch);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The patch covers pixels 1 and 2 of the last row, bytes 54 up to but not including 66.
    const bool inPatch = i >= offset(1, 2) && i < offset(3, 2);
    EXPECT_EQ(bytes[i], inPatch ? 255 : before[i]) << "byte " << i;
  }
}

TEST_F(CountingImage, CopyFromIntoOwnedImageAndMismatchedExtents) {
  // The third format argument differs from that of halfRGB, and the copy must still be accepted:
  // channel count and channel size are what have to match.
  ImageData owned(width, height, PixelFormat(3, 2, 1), ImageData::Fill::none);
  owned.copyFrom(image);
  EXPECT_EQ(std::memcmp(owned.data(), bytes.data(), bytes.size()), 0);
  EXPECT_NE(owned.data(), bytes.data());

  // Each target differs from the source in one respect: width, channel count, or bytes per
  // channel.
  ImageData narrow(width - 1, height, halfRGB);
  ImageData rgba(width, height, PixelFormat(4, 2, 3));
  ImageData bytesPerChannel(width, height, PixelFormat(3, 1, 3));
  expectInternalError([&] { narrow.copyFrom(image); }, "ImageData::copyFrom");
  expectInternalError([&] { rgba.copyFrom(image); }, "ImageData::copyFrom");
  expectInternalError([&] { bytesPerChannel.copyFrom(image); }, "ImageData::copyFrom");
}

TEST(ImageData, OwningImagesAreZeroedAndSharedByCopies) {
  ImageData owned(5, 2, byteRGBA);
  EXPECT_TRUE(owned.ownsStorage());
  EXPECT_TRUE(owned.isContiguous());
  EXPECT_EQ(owned.sizeInBytes(), 40u);
  EXPECT_EQ(std::vector<unsigned char>(owned.data(), owned.data() + 40),
            std::vector<unsigned char>(40, 0));

  // A second handle on the same pixels: writes through it show in the original.
  ImageData shared = owned; // NOLINT(performance-unnecessary-copy-initialization)
  shared(4, 1, 3, 0) = 9;
  EXPECT_EQ(owned(4, 1, 3, 0), 9);
  EXPECT_EQ(shared.data(), owned.data());

  // A sub-image keeps the storage alive after every other holder is gone (ASan).
  ImageData corner = ImageData(8, 8, byteRGB).subImage(6, 6, 2, 2);
  // Pixel (1, 1) here is (7, 7) of the 8 x 8 temporary, which no longer exists as an object at
  // this point.
  corner(1, 1, 2, 0) = 7;
  EXPECT_EQ(corner(1, 1, 2, 0), 7);
  EXPECT_TRUE(corner.ownsStorage());
}

TEST(ImageData, DefaultImageIsEmpty) {
  const ImageData empty;
  EXPECT_EQ(empty.width(), 0);
  EXPECT_EQ(empty.height(), 0);
  EXPECT_EQ(empty.sizeInBytes(), 0u);
  EXPECT_TRUE(empty.isContiguous());
  EXPECT_EQ(empty.rowStride(), 0);
  EXPECT_EQ(empty.copy().sizeInBytes(), 0u);
  EXPECT_EQ(empty.asMemoryBlock<unsigned char>().size(), 0);
}

TEST(ImageData, RejectsNegativeExtentsAndUnusableFormats) {
  // One byte is enough as backing memory, since both cases that point to it must be rejected.
  unsigned char byte = 0;
  struct Case {
    std::function<void()> make;
    const char* message;
  };
  const Case cases[] = {
      {[] { ImageData(-1, 4, byteRGB); },
       "Invalid parameter: negative image size -1 x 4 in ImageData::ImageData."},
      {[] { ImageData(4, -2, halfRGB, ImageData::Fill::none); },
       "Invalid parameter: negative image size 4 x -2 in ImageData::ImageData."},
      {[&] { ImageData(&byte, 1, -1, byteRGB); },
       "Invalid parameter: negative image size 1 x -1 in ImageData::ImageData."},
      {[] { ImageData(2, 2, PixelFormat()); },
       "Invalid parameter: pixel format of 0 channels of 0 bytes is not supported in "
       "ImageData::ImageData."},
      {[&] {
         PixelFormat handSet;
         handSet.channels = 3;
         handSet.channelSize = 3;
         ImageData(&byte, 1, 1, handSet);
       },
       "Invalid parameter: pixel format of 3 channels of 3 bytes is not supported in "
       "ImageData::ImageData."},
      {[] { ImageData(2147483647, 2147483647, floatRGB); },
       "Invalid parameter: image size 2147483647 x 2147483647 is too large in "
       "ImageData::ImageData."},
  };
  for (const Case& c : cases) {
    try {
      c.make();
      // Without this, a constructor that accepted the arguments would let the case pass unnoticed.
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const EInvalidParameter& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // A null pointer is an error only when there are pixels to refer to; the 0 x 7 image below
  // accepts it.
  expectInternalError([] { ImageData(nullptr, 2, 2, byteRGB); }, "ImageData::ImageData");
  EXPECT_NO_THROW(ImageData(nullptr, 0, 7, byteRGB));
}

TEST(ImageData, MemoryBlockOfAHalfTileMatchesItsByteCounterpart) {
  const ImageData halfTile(512, 512, halfRGB, ImageData::Fill::none);
  const ImageData byteTile(512, 512, byteRGB, ImageData::Fill::none);
  const MemoryBlockRef<half> halves = halfTile.asMemoryBlock<half>();
  // The size counts elements, not bytes: 512 * 512 * 3 = 786432. Viewed as char, the same two-byte
  // channels give twice as many.
  EXPECT_EQ(halves.size(), 786432);
  EXPECT_EQ(byteTile.asMemoryBlock<unsigned char>().size(), 786432);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(halves.data()), halfTile.data());
  EXPECT_EQ(halfTile.asMemoryBlock<char>().size(), 2 * 786432);
  EXPECT_EQ(ImageData(4, 4, floatRGB).asMemoryBlock<float>().size(), 48);
}

TEST(ImageData, MemoryBlockNeedsContiguityAndHalfSizedChannels) {
  const ImageData halfTile(8, 8, halfRGB);
  const ImageData byteTile(8, 8, byteRGBA);
  expectInternalError([&] { halfTile.subImage(0, 0, 4, 4).asMemoryBlock<half>(); },
                      "ImageData::asMemoryBlock");
  // Rows of 7 out of 8 pixels leave a gap of one pixel, which is enough to refuse a single block.
  expectInternalError([&] { byteTile.subImage(1, 0, 7, 2).asMemoryBlock<unsigned char>(); },
                      "ImageData::asMemoryBlock");
  // A half element needs two-byte channels, so both one-byte and four-byte channels are refused.
  expectInternalError([&] { byteTile.asMemoryBlock<half>(); }, "ImageData::asMemoryBlock");
  expectInternalError([&] { ImageData(8, 8, floatRGB).asMemoryBlock<half>(); },
                      "ImageData::asMemoryBlock");
  // Whole rows of a tile are one block.
  EXPECT_EQ(halfTile.subImage(0, 2, 8, 3).asMemoryBlock<half>().size(), 8 * 3 * 3);
}

TEST_F(CountingImage, TypedViewHonoursTheStridesOfASubImage) {
  const ImageData sub = image.subImage(1, 1, 3, 2);
  const TypedImageView<half> halves = sub.as<half>();
  EXPECT_EQ(halves.width(), 3);
  EXPECT_EQ(halves.height(), 2);
  EXPECT_EQ(halves.channels(), 3);
  // Typed strides count channel elements: 3 from pixel to pixel and 4 * 3 = 12 from row to row,
  // the latter taken from the parent image.
  EXPECT_EQ(halves.pixelStride(), 3);
  EXPECT_EQ(halves.rowStride(), width * 3);

  // Element 1 * 12 + 2 * 3 + 1 = 19 lies 38 bytes after the sub-image's start at byte 30, which is
  // byte 68, the first byte of image(3, 2, 1).
  halves(2, 1, 1) = half(1.5f);
  half written;
  std::memcpy(&written, &image(3, 2, 1, 0), sizeof written);
  EXPECT_EQ(float(written), 1.5f);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&halves(0, 1, 2)), &image(1, 2, 2, 0));
}

TEST(ImageData, TypedViewKeepsOwnedStorageAlive) {
  // The ImageData temporary ends with this statement, so the view itself has to hold the storage
  // for the accesses below.
  const TypedImageView<float> floats = ImageData(2, 2, floatRGB).as<float>();
  floats(1, 1, 2) = 3.25f;
  EXPECT_EQ(floats(1, 1, 2), 3.25f);
  EXPECT_EQ(floats(0, 0, 0), 0.0f);
}

TEST(ImageData, TypedViewNeedsTheChannelSize) {
  const ImageData halfTile(2, 2, halfRGB);
  expectInternalError([&] { halfTile.as<unsigned char>(); }, "ImageData::as");
  expectInternalError([&] { halfTile.as<float>(); }, "ImageData::as");
  expectInternalError([] { ImageData(2, 2, byteRGB).as<half>(); }, "ImageData::as");
  // A default image is refused even for a one-byte type, although asMemoryBlock accepts it and
  // yields an empty block.
  expectInternalError([] { ImageData().as<unsigned char>(); }, "ImageData::as");
  EXPECT_NO_THROW(ImageData(2, 2, byteRGB).as<unsigned char>());
}

} // namespace
