#include "libutil/UrlForDisplay.h"

#include <cctype>
#include <strings.h>

namespace {
// The scheme's end ("://"), or npos when the text does not begin with a scheme
// (letter, then letters, digits, "+", "-" or ".").
std::string::size_type schemeEnd(const std::string& url) {
  const std::string::size_type end = url.find("://");
  if (end == std::string::npos || end == 0 || std::isalpha(static_cast<unsigned char>(url[0])) == 0)
    return std::string::npos;
  for (std::string::size_type i = 1; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.')
      return std::string::npos;
  }
  return end;
}

bool isScheme(const std::string& url, std::string::size_type end, const char* scheme) {
  return url.size() >= end && ::strncasecmp(url.c_str(), scheme, end) == 0 && scheme[end] == '\0';
}

std::string hidden(const std::string& url, std::string::size_type from, std::string::size_type to) {
  return url.substr(0, from) + "***" + url.substr(to);
}
} // namespace

std::string urlForDisplay(const std::string& url) {
  const std::string::size_type end = schemeEnd(url);
  if (end == std::string::npos)
    return url;
  const std::string::size_type start = end + 3;
  if (isScheme(url, end, "pq") || isScheme(url, end, "odbc")) {
    // The password ends at a ":"; whichever ":" a reader takes, it is not after
    // the last one.
    const std::string::size_type colon = url.rfind(':');
    return colon == std::string::npos || colon < start ? url : hidden(url, start, colon);
  }
  // The password begins after the user's ":" and ends at an "@"; whichever "@" a
  // reader takes, it is not after the last one.
  const std::string::size_type colon = url.find(':', start);
  const std::string::size_type at = url.rfind('@');
  if (colon == std::string::npos || at == std::string::npos || at < colon)
    return url;
  return hidden(url, colon + 1, at);
}
