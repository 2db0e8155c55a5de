#pragma once
// What the URLs of the database containers share:
//
//   pq://[PASSWORD:][USER@][HOST/]DBNAME/TABLE/ID
//   odbc://[PASSWORD:][USER@]DSN/TABLE/ID
//
// The password comes first. A ":" or "@" inside a password or user name is written
// %3A or %40 (and "%" itself %25); password and user name are decoded after the
// URL has been split. Any other ":" after the password's own is refused rather
// than guessed at: it is most likely part of a password written without %3A, and
// the server's messages would echo it as a user, host or database name.
//
// Threads: no shared state besides the caller's compiled expression.

#include <regex>
#include <string>
#include <vector>

class DatabaseUrl {
public:
  // Matches `url` against `expression`, whose first two groups are the
  // optional password ("(.+?:)?") and user ("(.+?@)?") and whose further groups
  // are the path's parts. Every group but the last loses its last character.
  // Throws EIosFailure "Failed to parse URL: '<url>'." (the URL as
  // urlForDisplay shows it) when it does not match or holds a ":" it cannot
  // place.
  DatabaseUrl(const std::string& url, const std::regex& expression);

  std::string password; // decoded
  std::string user;     // decoded
  std::vector<std::string> parts;
};

// EIosFailure "Failed to parse URL: '<url>'." with the URL as urlForDisplay shows
// it, followed by the form a pq:// or odbc:// URL takes, then `hint` when one is
// given.
[[noreturn]] void throwUrlParseFailure(const std::string& url, const std::string& hint = "");

// "%XX" (two hex digits, not "%00") replaced by that byte; any other text as it is.
std::string percentDecoded(const std::string& text);
