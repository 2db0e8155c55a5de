#pragma once
// Reading resources named by "http:" URLs, "file://" URLs or plain paths.
//
// "http:" URLs (in any case) are fetched with an HTTP GET through libcurl (IPv4,
// redirects followed); anything else is a local file, with a leading "file://"
// removed. Error numbers in messages are libcurl's codes with libcurl's text; a
// local file that cannot be opened is error 37, one that cannot be read (a folder)
// error 26. An empty answer from a server (error 52) is asked for again, at most
// 10 attempts in all. Every call has its own transfer: the functions may run on
// several threads at once.

#include <cstddef>
#include <string>

// Whether the first five characters are "http:", in any case.
bool isHttpUrl(const std::string& text);

// Whether the resource can be read and is not a web server's "not found" answer
// (an HTTP status of 400 or more, or a "404 Not Found" HTML page). Reads at most
// its first 1000 bytes; a resource of no bytes, or one that cannot be reached,
// is not there.
bool urlExists(const std::string& url);

// The first `limit` bytes of the resource (all of it when it is shorter), read as
// urlExists reads: empty when the resource is missing, cannot be reached or is a
// "not found" answer.
std::string readUrlHead(const std::string& url, std::size_t limit);

// Copies the resource to the local file `path` (created or truncated). Fails with
// EIosFailure "Error opening URL '<url>': URLStream error <code> (<text>)" when the
// transfer fails, or "Error opening URL '<url>': 404 Not Found" (or the status the
// server gave) when the server has no such resource; <url> is urlForDisplay(url),
// without its password. A partly written file is left for the caller to remove. A local file that
// cannot be written fails with "Error writing file '<path>': <system text>".
void downloadUrl(const std::string& url, const std::string& path);

// Transfer limits for all threads (defaults 10 s and 30 s): a connection must be
// made within `connectSeconds`, and a transfer that moves less than one byte per
// second for `stallSeconds` ends with an error (libcurl's error 28).
void setUrlTimeouts(long connectSeconds, long stallSeconds);
