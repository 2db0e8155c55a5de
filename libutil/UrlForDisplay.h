#pragma once
// The form of a path or URL that may be shown: window titles, the information
// panel, messages, exceptions and log lines use only this form, never the URL as
// given, which may hold a password.
//
// A text "SCHEME://..." shows "***" wherever its password could be:
// - "pq://" and "odbc://" (any case) put the password first,
//   [PASSWORD:][USER@]...: everything between "://" and the last ":" of the URL is
//   hidden, e.g. "pq://***:USER@HOST/DB/TABLE/ID".
// - Every other scheme puts the user first, [USER[:PASSWORD]@]...: everything
//   between the first ":" after "://" and the last "@" of the URL is hidden, e.g.
//   "http://USER:***@HOST/folder/".
// The hidden part is wider than the password where the URL is unusual, so that
// it covers the password however the URL is read: one with a raw ":", "@" or "/"
// in it, or an "@" later in the path. Texts without "://" (local paths) and URLs
// without such a ":" are shown as they are.
//
// Threads: a pure function; any thread may call it.

#include <string>

std::string urlForDisplay(const std::string& url);
