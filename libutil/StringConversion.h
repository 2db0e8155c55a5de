#pragma once
// Conversions between values and text that must never fail silently.

#include "libutil/Exceptions.h"

#include <ostream>
#include <string>
#include <typeinfo>

// The readable run-time name of a type ("double", "float", ...).
std::string typeName(const std::type_info& type);

[[noreturn]] void throwInsertionFailed(const std::string& valueText, const std::type_info& type);

// Writes `value` with the stream's current format; a stream left failed throws
// EStringConversionError naming the value and its type.
template <typename T> std::ostream& guardedInsert(std::ostream& stream, const T& value) {
  stream << value;
  if (stream.fail()) {
    std::ostringstream valueText;
    valueText << value;
    throwInsertionFailed(valueText.str(), typeid(T));
  }
  return stream;
}

std::ostream& guardedInsert(std::ostream& stream, const char* value);

// "inf", "-inf", "NaN", or the value with `precision` significant digits, '.' as point.
std::string toText(double value, int precision);
std::string toText(float value, int precision);

// Reads a float ('.' as point in any locale); "inf", "INF" and "+INF" are infinity.
// Text after a number is ignored; text that starts with none throws EStringConversionError.
float fromText(const std::string& text);
