#pragma once
// How the bytes of a tile are to be read: channel count, bytes per channel and
// number type, plus the short text that names a format in files and databases.

#include <cstdint>
#include <ostream>
#include <string>

class PixelFormat {
public:
  // Values of `type`.
  static constexpr std::int32_t unsignedInteger = 1;
  static constexpr std::int32_t signedInteger = 2;
  static constexpr std::int32_t floatingPoint = 3;

  // Pixels are interleaved in R, G, B(, A) order; all fields 0 means "unset".
  std::int32_t channels = 0;
  std::int32_t channelSize = 0; // bytes per channel
  std::int32_t type = 0;

  PixelFormat() = default;
  // Throws EInvalidParameter unless channels is 3 or 4 and channelSize 1, 2 or 4:
  // the values may come from a database row. The type is taken as given.
  PixelFormat(std::int32_t channels, std::int32_t channelSize, std::int32_t type);
  // A null pointer leaves the format unset (to be filled in later); any other
  // text goes through parse().
  explicit PixelFormat(const char* text);
  explicit PixelFormat(const std::string& text);

  // Accepts exactly "R=16f G=16f B=16f", "R=8u G=8u B=8u" and "R=8u G=8u B=8u A=8u"
  // (byte for byte); anything else throws EInvalidParameter and leaves the
  // format unchanged.
  void parse(const std::string& text);
  // "R=<bits><type> G=..." with type letter u, i or f, or "undefined" for an
  // unknown type.
  std::string toString() const;

  bool isFloatingPoint() const { return type == floatingPoint; }
  bool isHalf() const { return isFloatingPoint() && channelSize == 2; }
  bool isUChar() const { return type == unsignedInteger && channelSize == 1; }
  bool isRGB() const { return channels == 3; }
  bool isRGBA() const { return channels == 4; }
  std::int32_t bytesPerPixel() const { return channels * channelSize; }
};

bool operator==(const PixelFormat& a, const PixelFormat& b);
bool operator!=(const PixelFormat& a, const PixelFormat& b);
std::ostream& operator<<(std::ostream& stream, const PixelFormat& format);
