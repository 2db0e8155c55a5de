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
//
// A transfer is limited by the ServerTimeouts it is given (connecting, the whole
// transfer, a minimum speed); running past one ends it with EIosFailure
// "Error opening URL '<url>': URLStream error 28: <what took how long> (<the
// environment variable that sets the limit>)". A
// transfer given a cancel flag ends soon (within about a second) after another
// thread sets the flag, with ETerminated; local files look at the flag between
// blocks.

#include "libutil/ServerTimeouts.h"

#include <atomic>
#include <cstddef>
#include <string>

// How one transfer is limited and stopped.
struct TransferControl {
  ServerTimeouts limits = ServerTimeouts::fromEnvironment();
  // When not null, setting the flag (from any thread) ends the transfer.
  const std::atomic<bool>* cancelled = nullptr;
};

// Whether the first five characters are "http:", in any case.
bool isHttpUrl(const std::string& text);

// Whether the resource can be read and is not a web server's "not found" answer
// (an HTTP status of 400 or more, or a "404 Not Found" HTML page). Reads at most
// its first 1000 bytes; a resource of no bytes, or one that cannot be reached
// in time, is not there. A cancelled probe throws ETerminated.
bool urlExists(const std::string& url, const TransferControl& control = TransferControl());

// The first `limit` bytes of the resource (all of it when it is shorter), read as
// urlExists reads: empty when the resource is missing, cannot be reached or is a
// "not found" answer.
std::string readUrlHead(const std::string& url, std::size_t limit,
                        const TransferControl& control = TransferControl());

// Copies the resource to the local file `path` (created or truncated). Fails with
// EIosFailure "Error opening URL '<url>': URLStream error <code> (<text>)" when the
// transfer fails, or "Error opening URL '<url>': 404 Not Found" (or the status the
// server gave) when the server has no such resource; <url> is urlForDisplay(url),
// without its password. A partly written file is left for the caller to remove. A local file that
// cannot be written fails with "Error writing file '<path>': <system text>".
void downloadUrl(const std::string& url, const std::string& path,
                 const TransferControl& control = TransferControl());
