#include "libutil/ServerTimeouts.h"

#include "libutil/Exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {
// Sets `value` to the variable's when it is set and not empty.
void takeVariable(const char* name, long maximum, const char* unit, long& value) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0')
    return;
  errno = 0;
  char* end = nullptr;
  const long long number = std::strtoll(text, &end, 10);
  // strtoll also takes leading blanks and a sign: a count is plain digits.
  const bool digitsOnly = *text >= '0' && *text <= '9' && *end == '\0' && errno == 0;
  if (!digitsOnly || number > maximum)
    throw EInvalidParameter(prefixDetail, std::ostringstream()
                                              << "the environment variable " << name << " is '"
                                              << text << "', not a whole number of " << unit
                                              << " from 0 to " << maximum);
  value = static_cast<long>(number);
}
} // namespace

ServerTimeouts ServerTimeouts::fromEnvironment() {
  ServerTimeouts limits;
  takeVariable(connectVariable, maximumSeconds, "seconds", limits.connectSeconds);
  takeVariable(readVariable, maximumSeconds, "seconds", limits.readSeconds);
  takeVariable(downloadVariable, maximumSeconds, "seconds", limits.downloadSeconds);
  takeVariable(lowSpeedLimitVariable, maximumBytesPerSecond, "bytes per second",
               limits.lowSpeedBytesPerSecond);
  takeVariable(lowSpeedTimeVariable, maximumSeconds, "seconds", limits.lowSpeedSeconds);
  return limits;
}

std::string secondsText(long seconds) { return std::to_string(seconds) + " s"; }
