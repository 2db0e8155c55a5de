#pragma once
// The pixels of a tile, or of a rectangle of one, as a 4-D byte array indexed
// (x, y, channel, byte) with extents (width, height, channels, channelSize).
// The byte index varies fastest, then the channel, then x, then y, so a
// contiguous ImageData is exactly a row-major, gap-free tile buffer.
//
// Copies share the pixels (like a reference-counted array): an ImageData either
// owns its storage together with every copy and sub-image of it, or views memory
// owned elsewhere (a tile's MemoryBlock), which must then outlive it. copy() and
// copyFrom() are the deep copies.

#include "libutil/Exceptions.h"
#include "libutil/MemoryBlock.h"
#include "libutil/PixelFormat.h"

#include <Imath/half.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

// Typed access (x, y, channel) to the pixels of an ImageData whose channel size
// is sizeof(T). Strides are in elements of T. Keeps owned storage alive.
template <typename T> class TypedImageView {
public:
  TypedImageView(T* data, std::int32_t width, std::int32_t height, std::int32_t channels,
                 std::ptrdiff_t pixelStride, std::ptrdiff_t rowStride,
                 std::shared_ptr<unsigned char[]> storage)
      : data_(data), width_(width), height_(height), channels_(channels), pixelStride_(pixelStride),
        rowStride_(rowStride), storage_(std::move(storage)) {}

  T& operator()(std::int32_t x, std::int32_t y, std::int32_t channel) const {
    return data_[y * rowStride_ + x * pixelStride_ + channel];
  }

  T* data() const { return data_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::int32_t channels() const { return channels_; }
  std::ptrdiff_t pixelStride() const { return pixelStride_; }
  std::ptrdiff_t rowStride() const { return rowStride_; }

private:
  T* data_;
  std::int32_t width_;
  std::int32_t height_;
  std::int32_t channels_;
  std::ptrdiff_t pixelStride_;
  std::ptrdiff_t rowStride_;
  std::shared_ptr<unsigned char[]> storage_;
};

class ImageData {
public:
  enum class Fill { zero, none };

  // 0 x 0 pixels of an unset format.
  ImageData() = default;
  // A contiguous view of `height` rows of `width` pixels at `data`; nothing is
  // copied and nothing is released.
  ImageData(void* data, std::int32_t width, std::int32_t height, const PixelFormat& format);
  // Owns width x height pixels, zeroed unless Fill::none.
  ImageData(std::int32_t width, std::int32_t height, const PixelFormat& format,
            Fill fill = Fill::zero);

  // A contiguous image that owns a copy of these pixels.
  ImageData copy() const;
  // Copies the pixels of `source` into the pixels this image views. Both must have
  // the same extents (width, height, channels, channel size).
  void copyFrom(const ImageData& source);
  // The rectangle at (x, y) of width x height pixels, sharing these pixels.
  ImageData subImage(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) const;

  // True when the pixels fill one gap-free block of width x height pixels.
  bool isContiguous() const;
  bool ownsStorage() const { return storage_ != nullptr; }

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  const PixelFormat& pixelFormat() const { return format_; }
  // Address of byte 0 of channel 0 of pixel (0, 0).
  unsigned char* data() const { return data_; }
  // Distance between the starts of two rows, in pixels and in bytes.
  std::int32_t rowStride() const;
  std::ptrdiff_t rowStrideBytes() const { return rowStrideBytes_; }
  std::ptrdiff_t pixelStrideBytes() const { return format_.bytesPerPixel(); }
  std::ptrdiff_t channelStrideBytes() const { return format_.channelSize; }
  // width x height x bytesPerPixel.
  std::size_t sizeInBytes() const;

  unsigned char& operator()(std::int32_t x, std::int32_t y, std::int32_t channel,
                            std::int32_t byte) const {
    return data_[y * rowStrideBytes_ + x * pixelStrideBytes() + channel * channelStrideBytes() +
                 byte];
  }

  // All pixel bytes as size() elements of T. Needs a contiguous image; for half,
  // 2-byte channels.
  template <typename T> MemoryBlockRef<T> asMemoryBlock() const;
  // Typed (x, y, channel) access; sizeof(T) must equal the channel size.
  template <typename T> TypedImageView<T> as() const;

private:
  unsigned char* data_ = nullptr;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  PixelFormat format_;
  std::ptrdiff_t rowStrideBytes_ = 0;
  std::shared_ptr<unsigned char[]> storage_;
};

template <typename T> MemoryBlockRef<T> ImageData::asMemoryBlock() const {
  const std::size_t bytes = sizeInBytes();
  constexpr bool isHalf = std::is_same_v<std::remove_cv_t<T>, half>;
  KALVORA_CHECK(isContiguous(), "ImageData::asMemoryBlock");
  KALVORA_CHECK(!isHalf || format_.channelSize == 2 || format_.bytesPerPixel() == 2,
                "ImageData::asMemoryBlock");
  // The view must cover whole, aligned elements and its count must fit the 32-bit size.
  KALVORA_CHECK(bytes % sizeof(T) == 0 &&
                    bytes / sizeof(T) <=
                        static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) &&
                    reinterpret_cast<std::uintptr_t>(data_) % alignof(T) == 0,
                "ImageData::asMemoryBlock");
  return MemoryBlockRef<T>(reinterpret_cast<T*>(data_),
                           static_cast<std::int32_t>(bytes / sizeof(T)));
}

template <typename T> TypedImageView<T> ImageData::as() const {
  KALVORA_CHECK(sizeof(T) == static_cast<std::size_t>(format_.channelSize) &&
                    reinterpret_cast<std::uintptr_t>(data_) % alignof(T) == 0,
                "ImageData::as");
  const auto elementSize = static_cast<std::ptrdiff_t>(sizeof(T));
  return TypedImageView<T>(reinterpret_cast<T*>(data_), width_, height_, format_.channels,
                           pixelStrideBytes() / elementSize, rowStrideBytes_ / elementSize,
                           storage_);
}
