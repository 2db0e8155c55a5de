#include "libutil/time_strings.h"

#include "libutil/Exceptions.h"

std::string tm_to_string(const std::tm& time, const std::string& format) {
  char buffer[256];
  const std::size_t length = std::strftime(buffer, sizeof buffer, format.c_str(), &time);
  KALVORA_CHECK(length > 0, "tm_to_string");
  return std::string(buffer, length);
}

std::string nowText(const std::string& format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return tm_to_string(local, format);
}
