/*
 * Tests PixelFormat, which describes a pixel by channel count, bytes per channel and a type code,
 * and converts between that and texts such as "R=8u G=8u B=8u". Parsing accepts a few exact texts,
 * while printing can spell many more formats, so not every printed text can be read back. The
 * tests are tables of cases run in a loop, with the fields compared through one shared helper.
 * Refused input is checked by its full message.
 */
#include "libutil/PixelFormat.h"

#include "libutil/Exceptions.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Expected values in the order of PixelFormat's three-argument constructor. channelSize is in
// bytes; type is a code that prints as u for 1, i for 2 and f for 3, and as "undefined" for the
// other values tested.
struct Fields {
  std::int32_t channels;
  std::int32_t channelSize;
  std::int32_t type;
};

void expectFields(const PixelFormat& format, const Fields& expected) {
  EXPECT_EQ(format.channels, expected.channels);
  EXPECT_EQ(format.channelSize, expected.channelSize);
  EXPECT_EQ(format.type, expected.type);
}

TEST(PixelFormat, ParsesTheNamedFormatsAndPrintsThemBack) {
  struct Case {
    const char* text;
    Fields fields;
  };
  const Case cases[] = {
      {"R=16f G=16f B=16f", {3, 2, 3}},
      {"R=8u G=8u B=8u", {3, 1, 1}},
      {"R=8u G=8u B=8u A=8u", {4, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The same text goes through parse and through both text constructors, which must all agree.
    PixelFormat parsed;
    parsed.parse(c.text);
    expectFields(parsed, c.fields);
    expectFields(PixelFormat(c.text), c.fields);
    expectFields(PixelFormat(std::string(c.text)), c.fields);

    const PixelFormat built(c.fields.channels, c.fields.channelSize, c.fields.type);
    EXPECT_EQ(built.toString(), c.text);
    // Closes the circle: fields to text and back to an equal format. This holds for the formats of
    // this table, as their texts are among those that parse accepts.
    EXPECT_EQ(PixelFormat(built.toString()), built);
    std::ostringstream streamed;
    streamed << built;
    EXPECT_EQ(streamed.str(), c.text);
  }
}

TEST(PixelFormat, ParseRejectsEverythingButTheExactTexts) {
  const char* const texts[] = {
      "r=16f g=16f b=16f",  // case matters
      "R=16f G=16f B=16f ", // trailing space
      " R=8u G=8u B=8u",    // leading space
      "R=8u  G=8u B=8u",    // doubled space
      "R=8u G=8u",          // too few channels
      "R=32f G=32f B=32f",  // printable, but not a format the program stores
      "R=8u G=8u B=8u A=8u\n",
      "",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(std::string("'") + text + "'");
    // Starts from a valid, non-zero format, so that a parse which cleared or partly filled the
    // fields before failing would be noticed below.
    PixelFormat format(3, 1, 1);
    try {
      format.parse(text);
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidParameter& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Invalid parameter: unsupported format string '") + text +
                    "' in PixelFormat::parse.");
    }
    // A rejected text leaves the previous value alone.
    expectFields(format, {3, 1, 1});
    EXPECT_THROW(PixelFormat{std::string(text)}, EInvalidParameter);
  }
}

// The number printed is the channel size in bits, so 4 bytes give 32, and the channel count
// decides whether A is written. An unknown type code is printed as "undefined" and is no error.
TEST(PixelFormat, ToStringSpellsBitsAndTypeOfEveryChannel) {
  struct Case {
    Fields fields;
    const char* text;
  };
  const Case cases[] = {
      {{3, 4, 3}, "R=32f G=32f B=32f"},
      {{4, 1, 2}, "R=8i G=8i B=8i A=8i"},
      {{3, 2, 0}, "R=16undefined G=16undefined B=16undefined"},
      {{4, 4, 7}, "R=32undefined G=32undefined B=32undefined A=32undefined"},
      {{4, 2, 3}, "R=16f G=16f B=16f A=16f"},
  };
  for (const Case& c : cases) {
    const PixelFormat format(c.fields.channels, c.fields.channelSize, c.fields.type);
    EXPECT_EQ(format.toString(), c.text);
  }
  // A default format has no channels, so there is nothing to spell.
  EXPECT_EQ(PixelFormat().toString(), "");
}

TEST(PixelFormat, UnsetFormsLeaveAllFieldsZero) {
  expectFields(PixelFormat(), {0, 0, 0});
  // The cast picks the constructor for C strings; a null pointer means unset and does not throw.
  expectFields(PixelFormat(static_cast<const char*>(nullptr)), {0, 0, 0});
}

TEST(PixelFormat, ConstructorRejectsChannelCountsAndSizesItCannotStore) {
  struct Case {
    Fields fields;
    const char* message;
  };
  // Most cases have a single bad field. In {0, 0, 0} both count and size are bad and the message
  // names the count, so the count is checked first. It also shows that the all-zero state of a
  // default format cannot be asked for through this constructor.
  const Case cases[] = {
      {{5, 1, 1},
       "Invalid parameter: unsupported channel count 5 (expected 3 or 4) in "
       "PixelFormat::PixelFormat."},
      {{2, 2, 3},
       "Invalid parameter: unsupported channel count 2 (expected 3 or 4) in "
       "PixelFormat::PixelFormat."},
      {{-3, 1, 1},
       "Invalid parameter: unsupported channel count -3 (expected 3 or 4) in "
       "PixelFormat::PixelFormat."},
      {{0, 0, 0},
       "Invalid parameter: unsupported channel count 0 (expected 3 or 4) in "
       "PixelFormat::PixelFormat."},
      {{3, 3, 1},
       "Invalid parameter: unsupported channel size 3 (expected 1, 2 or 4 bytes) in "
       "PixelFormat::PixelFormat."},
      {{4, 8, 3},
       "Invalid parameter: unsupported channel size 8 (expected 1, 2 or 4 bytes) in "
       "PixelFormat::PixelFormat."},
      {{3, -2, 3},
       "Invalid parameter: unsupported channel size -2 (expected 1, 2 or 4 bytes) in "
       "PixelFormat::PixelFormat."},
  };
  for (const Case& c : cases) {
    try {
      PixelFormat(c.fields.channels, c.fields.channelSize, c.fields.type);
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const EInvalidParameter& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(PixelFormat, ConstructorAcceptsEveryStorableShapeWhateverTheType) {
  // Runs through 2 * 3 * 5 = 30 combinations. The type is stored as given, even 99, because only
  // count and size are checked.
  for (std::int32_t channels : {3, 4})
    for (std::int32_t channelSize : {1, 2, 4})
      for (std::int32_t type : {0, 1, 2, 3, 99})
        EXPECT_NO_THROW(
            expectFields(PixelFormat(channels, channelSize, type), {channels, channelSize, type}));
}

TEST(PixelFormat, EqualityComparesAllThreeFields) {
  const PixelFormat half(3, 2, 3);
  EXPECT_TRUE(half == PixelFormat(3, 2, 3));
  EXPECT_FALSE(half != PixelFormat(3, 2, 3));
  // The first three differ from half in exactly one field each, so a comparison that forgot a
  // field would fail on one of them.
  const PixelFormat others[] = {PixelFormat(4, 2, 3), PixelFormat(3, 4, 3), PixelFormat(3, 2, 1),
                                PixelFormat()};
  for (const PixelFormat& other : others) {
    SCOPED_TRACE(other.toString());
    EXPECT_TRUE(half != other);
    EXPECT_FALSE(half == other);
  }
}

// Half needs 2-byte channels of type 3 and unsigned char needs 1-byte channels of type 1, whereas
// RGB and RGBA depend on the channel count alone. Bytes per pixel is count times size, for
// instance 4 * 2 = 8.
TEST(PixelFormat, Predicates) {
  struct Case {
    Fields fields;
    bool isHalf, isUChar, isRGB, isRGBA;
    std::int32_t bytesPerPixel;
  };
  const Case cases[] = {
      {{3, 2, 3}, true, false, true, false, 6},
      {{4, 2, 3}, true, false, false, true, 8},
      {{3, 1, 1}, false, true, true, false, 3},
      {{4, 1, 1}, false, true, false, true, 4},
      // 2-byte channels that are not floating point are not half
      {{3, 2, 1}, false, false, true, false, 6},
      // 4-byte floats are not half either
      {{4, 4, 3}, false, false, false, true, 16},
      // signed bytes are not unsigned char
      {{3, 1, 2}, false, false, true, false, 3},
  };
  for (const Case& c : cases) {
    const PixelFormat format(c.fields.channels, c.fields.channelSize, c.fields.type);
    SCOPED_TRACE(format.toString());
    EXPECT_EQ(format.isHalf(), c.isHalf);
    EXPECT_EQ(format.isUChar(), c.isUChar);
    EXPECT_EQ(format.isRGB(), c.isRGB);
    EXPECT_EQ(format.isRGBA(), c.isRGBA);
    EXPECT_EQ(format.bytesPerPixel(), c.bytesPerPixel);
  }
}

} // namespace
