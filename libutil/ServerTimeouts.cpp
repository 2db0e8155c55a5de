#include "libutil/ServerTimeouts.h"

#include "libutil/Exceptions.h"
#include "libutil/Translate.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {
// The complaints about a value that is no count: %1 names the variable, %2 is its
// value and %3 the maximum.
const char* const notSeconds =
    translatable("the environment variable %1 is '%2', not a whole number of seconds from 0 to %3");
const char* const notBytesPerSecond = translatable(
    "the environment variable %1 is '%2', not a whole number of bytes per second from 0 to %3");

// Sets `value` to the variable's when it is set and not empty.
void takeVariable(const char* name, long maximum, const char* complaint, long& value) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0')
    return;
  errno = 0;
  char* end = nullptr;
  const long long number = std::strtoll(text, &end, 10);
  // strtoll also takes leading blanks and a sign: a count is plain digits.
  const bool digitsOnly = *text >= '0' && *text <= '9' && *end == '\0' && errno == 0;
  if (!digitsOnly || number > maximum)
    throw EInvalidParameter(prefixDetail, std::ostringstream() << translate(
                                              complaint, {name, text, std::to_string(maximum)}));
  value = static_cast<long>(number);
}
} // namespace

ServerTimeouts ServerTimeouts::fromEnvironment() {
  ServerTimeouts limits;
  takeVariable(connectVariable, maximumSeconds, notSeconds, limits.connectSeconds);
  takeVariable(readVariable, maximumSeconds, notSeconds, limits.readSeconds);
  takeVariable(downloadVariable, maximumSeconds, notSeconds, limits.downloadSeconds);
  takeVariable(lowSpeedLimitVariable, maximumBytesPerSecond, notBytesPerSecond,
               limits.lowSpeedBytesPerSecond);
  takeVariable(lowSpeedTimeVariable, maximumSeconds, notSeconds, limits.lowSpeedSeconds);
  return limits;
}

std::string secondsText(long seconds) { return std::to_string(seconds) + " s"; }
