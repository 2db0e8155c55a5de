/*
 * Builds views and owners of pixel rectangles and does the deep copies between them. Both
 * constructors here pass their extents through one size check, and the offset arithmetic further
 * down relies on the bound it sets. A sub-image keeps the row stride and shared storage of the
 * image it is cut from, so the stride, not the width, leads from one row to the next. The
 * contiguity test decides whether a copy runs as one block or row by row.
 */
#include "libutil/ImageData.h"

#include "libutil/Translate.h"

#include <cstring>
#include <sstream>

namespace {
// Extents come from container headers and database rows, so they are checked
// like input. Returns width x height x bytesPerPixel.
std::size_t checkedSizeInBytes(std::int32_t width, std::int32_t height, const PixelFormat& format) {
  if (width < 0 || height < 0)
    throw EInvalidParameter(prefixDetail, std::ostringstream() << translate(
                                              "negative image size %1 x %2 in ImageData::ImageData",
                                              {std::to_string(width), std::to_string(height)}));
  // The fields of a PixelFormat are public and start at 0, so they are checked again here; this
  // also keeps bytesPerPixel at 3 or more for the division below.
  const bool usableFormat =
      (format.channels == 3 || format.channels == 4) &&
      (format.channelSize == 1 || format.channelSize == 2 || format.channelSize == 4);
  if (!usableFormat)
    throw EInvalidParameter(
        prefixDetail,
        std::ostringstream() << translate(
            "pixel format of %1 channels of %2 bytes is not supported in ImageData::ImageData",
            {std::to_string(format.channels), std::to_string(format.channelSize)}));
  // Two non-negative 32-bit extents multiply to less than 2^62, which fits a 64-bit size_t; the
  // factor bytesPerPixel could still overflow it, so the limit is divided instead.
  const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const auto bytesPerPixel = static_cast<std::size_t>(format.bytesPerPixel());
  // Byte offsets are signed, so the whole image must be addressable by ptrdiff_t.
  if (pixels > static_cast<std::size_t>(PTRDIFF_MAX) / bytesPerPixel)
    throw EInvalidParameter(
        prefixDetail, std::ostringstream()
                          << translate("image size %1 x %2 is too large in ImageData::ImageData",
                                       {std::to_string(width), std::to_string(height)}));
  return pixels * bytesPerPixel;
}
} // namespace

ImageData::ImageData(void* data, std::int32_t width, std::int32_t height, const PixelFormat& format)
    : data_(static_cast<unsigned char*>(data)), width_(width), height_(height), format_(format) {
  const std::size_t bytes = checkedSizeInBytes(width, height, format);
  KALVORA_CHECK(data != nullptr || bytes == 0, "ImageData::ImageData");
  rowStrideBytes_ = static_cast<std::ptrdiff_t>(width) * format.bytesPerPixel();
}

ImageData::ImageData(std::int32_t width, std::int32_t height, const PixelFormat& format, Fill fill)
    : width_(width), height_(height), format_(format) {
  const std::size_t bytes = checkedSizeInBytes(width, height, format);
  // The trailing () zeroes the array; without it the bytes are indeterminate. Zero bytes still
  // give a non-null array, so ownsStorage() holds even for an empty image.
  storage_.reset(fill == Fill::zero ? new unsigned char[bytes]() : new unsigned char[bytes]);
  data_ = storage_.get();
  rowStrideBytes_ = static_cast<std::ptrdiff_t>(width) * format.bytesPerPixel();
}

ImageData ImageData::copy() const {
  // Only a default-constructed image has no usable format; its copy is another one.
  if (format_.bytesPerPixel() == 0)
    return ImageData();
  ImageData result(width_, height_, format_, Fill::none);
  result.copyFrom(*this);
  return result;
}

void ImageData::copyFrom(const ImageData& source) {
  KALVORA_CHECK(source.width_ == width_ && source.height_ == height_ &&
                    source.format_.channels == format_.channels &&
                    source.format_.channelSize == format_.channelSize,
                "ImageData::copyFrom");
  if (source.data_ == data_ && source.rowStrideBytes_ == rowStrideBytes_)
    return;
  if (isContiguous() && source.isContiguous()) {
    if (sizeInBytes() > 0)
      std::memmove(data_, source.data_, sizeInBytes());
    return;
  }
  const auto rowBytes = static_cast<std::size_t>(width_) * format_.bytesPerPixel();
  if (rowBytes == 0)
    return;
  // Only rowBytes are written per row, so a larger image's pixels beside this rectangle stay as
  // they were.
  for (std::int32_t y = 0; y < height_; ++y)
    std::memmove(data_ + y * rowStrideBytes_, source.data_ + y * source.rowStrideBytes_, rowBytes);
}

ImageData ImageData::subImage(std::int32_t x, std::int32_t y, std::int32_t width,
                              std::int32_t height) const {
  // Summed in 64 bits, as x = 2147483647 with width 1 would overflow 32. An empty rectangle on the
  // far edge (x == width_, width 0) counts as inside.
  const bool inside = x >= 0 && y >= 0 && width >= 0 && height >= 0 &&
                      static_cast<std::int64_t>(x) + width <= width_ &&
                      static_cast<std::int64_t>(y) + height <= height_;
  if (!inside)
    throw EInvalidParameter(
        prefixDetail,
        std::ostringstream() << translate(
            "rectangle of %1 x %2 pixels at (%3, %4) does not lie within the image of %5 x %6 "
            "pixels in ImageData::subImage",
            {std::to_string(width), std::to_string(height), std::to_string(x), std::to_string(y),
             std::to_string(width_), std::to_string(height_)}));
  // The copy shares storage and stride; only start and extents change. In a contiguous image 512
  // pixels wide with 3-byte pixels, (10, 2) starts at 2 * 1536 + 10 * 3 = 3102.
  ImageData result(*this);
  result.data_ = data_ + y * rowStrideBytes_ + x * pixelStrideBytes();
  result.width_ = width;
  result.height_ = height;
  return result;
}

bool ImageData::isContiguous() const {
  // With at most one row there is no gap to find, whatever the stride.
  return width_ == 0 || height_ <= 1 ||
         rowStrideBytes_ == static_cast<std::ptrdiff_t>(width_) * format_.bytesPerPixel();
}

std::int32_t ImageData::rowStride() const {
  const std::int32_t bytesPerPixel = format_.bytesPerPixel();
  return bytesPerPixel > 0 ? static_cast<std::int32_t>(rowStrideBytes_ / bytesPerPixel) : 0;
}

std::size_t ImageData::sizeInBytes() const {
  return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) *
         static_cast<std::size_t>(format_.bytesPerPixel());
}
