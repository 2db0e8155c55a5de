#pragma once
// Reading resources named by "http:" URLs, "file://" URLs or plain paths.

#include <string>

// Whether the first five characters are "http:", in any case.
bool isHttpUrl(const std::string& text);

// Whether the resource can be read and is not a web server's "not found" answer
// (an HTTP status of 400 or more, or a "404 Not Found" HTML page).
bool urlExists(const std::string& url);

// Copies the resource to the local file `path` (created or truncated). Fails with
// EIosFailure "Error opening URL '<url>': URLStream error <code> (<text>)" when the
// transfer fails, or "Error opening URL '<url>': 404 Not Found" (or the status the
// server gave) when the server has no such resource. A partly written file is left
// for the caller to remove.
void downloadUrl(const std::string& url, const std::string& path);

// Transfer limits: a connection must be made within `connectSeconds`, and a transfer
// that moves less than one byte per second for `stallSeconds` ends with an error.
void setUrlTimeouts(long connectSeconds, long stallSeconds);
