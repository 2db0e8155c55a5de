/*
 * Translates between OpenEXR header values and the texts a tile container carries. One table maps
 * compressions to names in both directions; a second pairs each `info` label with a header
 * attribute and a kind, which selects the text format. readInfo and writeInfo both walk that
 * second table, so labels and attributes outside it are passed over. takeOpenEXROutputFormat
 * settles compression and pixel format in the caller's parameters before a new file is made.
 */
#include "libimageio/OpenEXRHeaderTexts.h"

#include "libutil/ClassicNumbers.h"
#include "libutil/Exceptions.h"
#include "libutil/StringConversion.h"
#include "libutil/Translate.h"

#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringAttribute.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

namespace {
// ---------------------------------------------------------------------------
// Compressions; one table for both directions.

struct CompressionName {
  const char* name;
  Imf::Compression compression;
};

// Names are in upper case because compressionOf upper-cases its input before comparing. A method
// without an entry is rejected in both directions, so a file compressed with ZIPS, for example,
// makes compressionName throw.
const CompressionName compressionTable[] = {
    {"NONE", Imf::NO_COMPRESSION}, {"ZIP", Imf::ZIP_COMPRESSION},     {"RLE", Imf::RLE_COMPRESSION},
    {"PIZ", Imf::PIZ_COMPRESSION}, {"PXR24", Imf::PXR24_COMPRESSION},
};

} // namespace

std::string compressionName(Imf::Compression compression) {
  for (const CompressionName& entry : compressionTable)
    if (entry.compression == compression)
      return entry.name;
  throw EInvalidParameter(prefixDetail, std::ostringstream() << translate(
                                            "Unknown OpenEXR compression method \"%1\"",
                                            {std::to_string(static_cast<int>(compression))}));
}

Imf::Compression compressionOf(const std::string& name) {
  std::string upper = name;
  // toupper needs the value of an unsigned char; a negative plain char would be undefined
  // behaviour. The error below still quotes the name as given.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (const CompressionName& entry : compressionTable)
    if (upper == entry.name)
      return entry.compression;
  throw EInvalidParameter(prefixDetail, std::ostringstream() << translate(
                                            "Unknown OpenEXR compression method \"%1\"", {name}));
}

Imf::Compression takeOpenEXROutputFormat(ImageTileContainerParameters& parameters) {
  const Imf::Compression fileCompression = compressionOf(parameters.compression);
  // Written back in the table's spelling: a caller's "piz" is "PIZ" afterwards.
  parameters.compression = compressionName(fileCompression);
  const char* const halfRGB = "R=16f G=16f B=16f";
  const PixelFormat halfPixels(halfRGB);
  // A default-constructed PixelFormat counts as "not given" and is filled in; any other format
  // than half RGB then fails the next test.
  if (parameters.pixelFormat == PixelFormat())
    parameters.pixelFormat = halfPixels;
  if (parameters.pixelFormat != halfPixels)
    throw EInvalidParameter(prefixDetail, std::ostringstream() << translate(
                                              "OpenEXR files hold pixel format '%1', not '%2'",
                                              {halfRGB, parameters.pixelFormat.toString()}));
  return fileCompression;
}

namespace {

// ---------------------------------------------------------------------------
// Header attributes and the `info` texts shown for them.

enum class InfoKind { text, degrees, metres, number, exposure, focus };

struct InfoAttribute {
  const char* key;
  const char* attribute;
  InfoKind kind;
};

// Every kind except text is stored as a float attribute. infoText and writeInfo both go by `kind`,
// so changing it for an entry alters the type expected in existing files as well as the type
// written.
const InfoAttribute infoTable[] = {
    {"camera", "kalvorant_CameraSerialNumber", InfoKind::text},
    {"computer", "kalvorant_Host", InfoKind::text},
    {"time stamp", "capDate", InfoKind::text},
    {"latitude", "latitude", InfoKind::degrees},
    {"longitude", "longitude", InfoKind::degrees},
    {"altitude", "altitude", InfoKind::metres},
    {"exposure", "expTime", InfoKind::exposure},
    {"dynamic range", "kalvorant_DynamicRange", InfoKind::text},
    {"focus", "focus", InfoKind::focus},
    {"aperture", "aperture", InfoKind::number},
};

// "1/<n> s" with n = 1 / expTime truncated. expTime is stored as a float, so the
// 1/125 s that was written comes back as 124.99999; an integer that close is taken
// as the one that was meant before truncating.
std::string exposureText(float expTime) {
  const double reciprocal = expTime == 0.0f ? HUGE_VAL : 1.0 / static_cast<double>(expTime);
  // Negated so that NaN lands here too, since its comparisons are false. The bound keeps the later
  // cast to long long in range, which ends near 9.2e18.
  if (!(std::fabs(reciprocal) < 1e18))
    return "1/" + toText(reciprocal, 8) + " s";
  double whole = std::round(reciprocal);
  // The tolerance is relative: 124.99999 differs from 125 by 0.00001, less than 0.000125, so 125
  // stays. For an expTime of 0.3 the reciprocal 3.333 is too far from 3 and is truncated, giving
  // "1/3 s".
  if (std::fabs(reciprocal - whole) > 1e-6 * std::fabs(whole))
    whole = std::trunc(reciprocal);
  return "1/" + std::to_string(static_cast<long long>(whole)) + " s";
}

std::string focusText(float focus) {
  // NaN is shown as "inf" too, since the test is for finite values.
  if (!std::isfinite(focus))
    return "inf";
  return classicFormat("%2.1f m", static_cast<double>(focus));
}

// A present attribute of another type than expected makes the library throw its
// type error, which is passed on as it is.
std::string infoText(const Imf::Header& header, const InfoAttribute& entry) {
  if (entry.kind == InfoKind::text)
    return header.typedAttribute<Imf::StringAttribute>(entry.attribute).value();
  const float value = header.typedAttribute<Imf::FloatAttribute>(entry.attribute).value();
  switch (entry.kind) {
  case InfoKind::degrees: return toText(value, 8) + " deg";
  case InfoKind::metres: return toText(value, 8) + " m";
  case InfoKind::exposure: return exposureText(value);
  case InfoKind::focus: return focusText(value);
  case InfoKind::number:
  case InfoKind::text: break;
  }
  return toText(value, 8);
}

} // namespace

void readInfo(const Imf::Header& header, std::map<std::string, std::string>& info) {
  // Entries of `info` whose attribute the header lacks are left as they were.
  for (const InfoAttribute& entry : infoTable)
    if (header.find(entry.attribute) != header.end())
      info[entry.key] = infoText(header, entry);
}

void writeInfo(const std::map<std::string, std::string>& info, Imf::Header& header) {
  for (const InfoAttribute& entry : infoTable) {
    const auto found = info.find(entry.key);
    if (found == info.end())
      continue;
    const std::string& text = found->second;
    switch (entry.kind) {
    case InfoKind::text: header.insert(entry.attribute, Imf::StringAttribute(text)); break;
    // The text holds a reciprocal: "1/125 s" is cut to "125 s", read as 125, and 1/125 = 0.008 is
    // stored.
    case InfoKind::exposure:
      // "1/125 s": the denominator follows the first two characters.
      header.insert(entry.attribute,
                    Imf::FloatAttribute(1.0f / fromText(text.size() > 2 ? text.substr(2) : "")));
      break;
    case InfoKind::degrees:
    case InfoKind::metres:
    case InfoKind::number:
    case InfoKind::focus:
      header.insert(entry.attribute, Imf::FloatAttribute(fromText(text)));
      break;
    }
  }
}
