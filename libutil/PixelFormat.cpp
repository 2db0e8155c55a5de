/*
 * Checks pixel formats on construction and converts them to and from their short text. Reading
 * compares the text with a fixed table, while writing assembles it from the fields, so more
 * formats can be written than read back. Equality and stream output build on the same three
 * fields.
 */
#include "libutil/PixelFormat.h"

#include "libutil/Exceptions.h"
#include "libutil/Translate.h"

#include <sstream>

namespace {
struct NamedFormat {
  const char* text;
  std::int32_t channels;
  std::int32_t channelSize;
  std::int32_t type;
};

// The only texts parse() accepts. Four channels of 2-byte floats pass the constructor, for
// example, but their text "R=16f G=16f B=16f A=16f" is not listed here and would be refused.
const NamedFormat namedFormats[] = {
    {"R=16f G=16f B=16f", 3, 2, PixelFormat::floatingPoint},
    {"R=8u G=8u B=8u", 3, 1, PixelFormat::unsignedInteger},
    {"R=8u G=8u B=8u A=8u", 4, 1, PixelFormat::unsignedInteger},
};

const char* typeLetter(std::int32_t type) {
  switch (type) {
  case PixelFormat::unsignedInteger: return "u";
  case PixelFormat::signedInteger: return "i";
  case PixelFormat::floatingPoint: return "f";
  default: return "undefined";
  }
}
} // namespace

PixelFormat::PixelFormat(std::int32_t channels, std::int32_t channelSize, std::int32_t type)
    : channels(channels), channelSize(channelSize), type(type) {
  if (channels != 3 && channels != 4)
    throw EInvalidParameter(
        prefixDetail,
        std::ostringstream() << translate(
            "unsupported channel count %1 (expected 3 or 4) in PixelFormat::PixelFormat",
            {std::to_string(channels)}));
  if (channelSize != 1 && channelSize != 2 && channelSize != 4)
    throw EInvalidParameter(
        prefixDetail,
        std::ostringstream() << translate(
            "unsupported channel size %1 (expected 1, 2 or 4 bytes) in PixelFormat::PixelFormat",
            {std::to_string(channelSize)}));
}

PixelFormat::PixelFormat(const char* text) {
  // A std::string must not be built from a null pointer, so the test comes before the conversion.
  // An empty text is not null and is refused by parse().
  if (text)
    parse(text);
}

PixelFormat::PixelFormat(const std::string& text) { parse(text); }

void PixelFormat::parse(const std::string& text) {
  for (const NamedFormat& named : namedFormats) {
    // The fields are assigned only after a full match, which is what leaves the format unchanged
    // when parse() throws.
    if (text == named.text) {
      channels = named.channels;
      channelSize = named.channelSize;
      type = named.type;
      return;
    }
  }
  throw EInvalidParameter(prefixDetail,
                          std::ostringstream() << translate(
                              "unsupported format string '%1' in PixelFormat::parse", {text}));
}

std::string PixelFormat::toString() const {
  static const char channelLetters[] = "RGBA";
  std::ostringstream text;
  // An unset format has no channels and gives an empty text. With channelSize 2 and floatingPoint,
  // each channel reads 8 * 2 = 16 and "f", as in "R=16f".
  for (std::int32_t i = 0; i < channels; ++i) {
    if (i > 0)
      text << ' ';
    // The fields are public; a hand-set channel count above 4 must not read
    // past the letters.
    text << (i < 4 ? channelLetters[i] : '?') << '=' << 8 * channelSize << typeLetter(type);
  }
  return text.str();
}

bool operator==(const PixelFormat& a, const PixelFormat& b) {
  return a.channels == b.channels && a.channelSize == b.channelSize && a.type == b.type;
}

bool operator!=(const PixelFormat& a, const PixelFormat& b) { return !(a == b); }

std::ostream& operator<<(std::ostream& stream, const PixelFormat& format) {
  return stream << format.toString();
}
