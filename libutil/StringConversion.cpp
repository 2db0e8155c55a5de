/*
 * Turns floating-point numbers into text and back, spelled the same in any locale. Output goes
 * through a stream with the classic locale and guardedInsert, input through classicStrtod; a
 * failure on either way throws EStringConversionError. The error names the type through typeName.
 */
#include "libutil/StringConversion.h"

#include "libutil/ClassicNumbers.h"
#include "libutil/Translate.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>

std::string typeName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so std::free must release it; when it fails,
  // the raw name is returned instead.
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(type.name());
}

void throwInsertionFailed(const std::string& valueText, const std::type_info& type) {
  throw EStringConversionError(
      std::ostringstream() << translate("conversion of value '%1' of type '%2' to string failed.",
                                        {valueText, typeName(type)}));
}

std::ostream& guardedInsert(std::ostream& stream, const char* value) {
  stream << value;
  if (stream.fail())
    throwInsertionFailed(value ? value : "", typeid(const char*));
  return stream;
}

namespace {
template <typename T> std::string valueToText(T value, int precision) {
  if (std::isinf(value) && value < 0)
    return "-inf";
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return "inf";
  // Written to files and database rows too: the point, whatever the language.
  std::ostringstream text;
  text.imbue(std::locale::classic());
  // With neither fixed nor scientific set, precision counts significant digits: 1234567.0 with 3
  // gives "1.23e+06".
  text.precision(precision);
  guardedInsert(text, value);
  return text.str();
}
} // namespace

std::string toText(double value, int precision) { return valueToText(value, precision); }
std::string toText(float value, int precision) { return valueToText(value, precision); }

float fromText(const std::string& text) {
  if (text == "inf" || text == "INF" || text == "+INF")
    return std::numeric_limits<float>::infinity();
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = classicStrtod(begin, &end);
  const float result = static_cast<float>(value);
  // Zero alone is no failure: "0" moves `end` past the digit and is returned, while "abc" leaves
  // `end` at the start and throws.
  if (result == 0.0f && end == begin)
    throw EStringConversionError(std::ostringstream()
                                 << translate("string conversion of '%1' to type '%2' failed.",
                                              {text, typeName(typeid(float))}));
  return result;
}
