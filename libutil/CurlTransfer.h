#pragma once
// What every libcurl transfer of this program shares: the one-time global
// initialisation, a handle that cleans itself up, the server time-outs mapped onto
// libcurl's options, and the texts that describe a failed transfer.
//
// Threads: initialiseCurl may be called from any thread (it runs once); a handle
// belongs to one thread at a time.

#include "libutil/ServerTimeouts.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

// Throws EIosFailure when libcurl cannot be initialised.
void initialiseCurl();

struct CurlHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;

// A new handle; throws EIosFailure "Error opening URL '<url>': can not create a
// libcurl handle" (`displayUrl` is the URL as messages show it).
CurlHandle makeCurlHandle(const std::string& displayUrl);

// Connect time-out, total time-out of one transfer and the low-speed limit; no
// signals (handles are used on several threads). 0 turns a limit off.
void applyServerTimeouts(CURL* curl, const ServerTimeouts& limits);

// Which limit ended a transfer that libcurl reports as timed out after `taken`.
std::string timeoutText(CURL* curl, const ServerTimeouts& limits,
                        std::chrono::steady_clock::duration taken);

// "URLStream error <code> (<libcurl's text>)", or with a time-out's description
// "URLStream error 28: <timeout>" when `timeout` is not empty.
std::string curlErrorText(CURLcode code, const std::string& timeout);

// "KalvoraViewer/<version>": how the program names itself to servers.
std::string userAgent();
