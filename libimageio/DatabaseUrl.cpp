/*
 * Splits a database URL into password, user and path parts with a regular expression the caller
 * supplies. The constructor cuts the separators off the matched groups, refuses stray colons and
 * decodes last, so that an escaped %3A cannot pass for a separator. Failures go through
 * throwUrlParseFailure, which shows the URL in its display form and adds the expected form for the
 * schemes it knows.
 */
#include "libimageio/DatabaseUrl.h"

#include "libutil/Exceptions.h"
#include "libutil/Translate.h"
#include "libutil/UrlForDisplay.h"

#include <sstream>

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}
} // namespace

std::string percentDecoded(const std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::string::size_type i = 0; i < text.size(); ++i) {
    // Both digits must be there: a "%4" at the end stays as written. "%3A" gives 3 * 16 + 10 = 58,
    // the colon. Output is not scanned again, so "%2541" becomes "%41".
    const int high = text[i] == '%' && i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    // A NUL would end the text where the driver reads it.
    if (low >= 0 && (high != 0 || low != 0)) {
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

void throwUrlParseFailure(const std::string& url, const std::string& hint) {
  std::ostringstream message;
  message << translate("Failed to parse URL: '%1'.", {urlForDisplay(url)});
  // What to write instead: an id that is no number is the most common slip.
  if (url.compare(0, 5, "pq://") == 0)
    message << " "
            << translate("A database image is named "
                         "pq://[PASSWORD:][USER@][HOST/]DATABASE/TABLE/ID, where ID is a whole "
                         "number.");
  else if (url.compare(0, 7, "odbc://") == 0)
    message << " "
            << translate("A database image is named odbc://[PASSWORD:][USER@]DSN/TABLE/ID, where "
                         "ID is a whole number.");
  if (!hint.empty())
    message << " " << hint;
  throw EIosFailure(message);
}

DatabaseUrl::DatabaseUrl(const std::string& url, const std::regex& expression) {
  std::smatch match;
  if (!std::regex_search(url, match, expression) || match.size() < 4)
    throwUrlParseFailure(url);
  const std::size_t last = match.size() - 1;
  // Groups before the last end in their separator, "bob@" giving "bob"; an optional group that
  // matched nothing is empty and has none to cut.
  auto part = [&](std::size_t group) {
    const std::string text = match.str(group);
    return group == last || text.empty() ? text : text.substr(0, text.size() - 1);
  };
  const std::string rawUser = part(2);
  for (std::size_t group = 3; group <= last; ++group)
    parts.push_back(part(group));
  // Looks at the undecoded text: a raw password "a:b" before "bob@" leaves "b:bob" as the user,
  // which is refused.
  bool strayColon = rawUser.find(':') != std::string::npos;
  for (const std::string& text : parts)
    strayColon = strayColon || text.find(':') != std::string::npos;
  if (strayColon)
    throwUrlParseFailure(
        url, translate("A \":\" or \"@\" in a password or user name is written %3A or %40."));
  password = percentDecoded(part(1));
  user = percentDecoded(rawUser);
}
