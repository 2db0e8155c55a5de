#include "libutil/StringConversion.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
#include <limits>
#include <memory>
#include <sstream>

std::string typeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(type.name());
}

void throwInsertionFailed(const std::string& valueText, const std::type_info& type) {
  throw EStringConversionError(std::ostringstream()
                               << "conversion of value '" << valueText << "' of type '"
                               << typeName(type) << "' to string failed.");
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
  std::ostringstream text;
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
  const double value = std::strtod(begin, &end);
  const float result = static_cast<float>(value);
  if (result == 0.0f && end == begin)
    throw EStringConversionError(std::ostringstream()
                                 << "string conversion of '" << text << "' to type '"
                                 << typeName(typeid(float)) << "' failed.");
  return result;
}
