#include "libutil/CurlTransfer.h"

#include "libutil/Exceptions.h"
#include "libutil/Translate.h"

#include <mutex>
#include <sstream>

void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK)
      throw EIosFailure(prefixDetail, std::ostringstream()
                                          << translate("can not initialise libcurl: %1",
                                                       {curl_easy_strerror(code)}));
  });
}

CurlHandle makeCurlHandle(const std::string& displayUrl) {
  initialiseCurl();
  CurlHandle handle(curl_easy_init());
  if (!handle)
    throw EIosFailure(std::ostringstream() << translate(
                          "Error opening URL '%1': can not create a libcurl handle", {displayUrl}));
  return handle;
}

void applyServerTimeouts(CURL* curl, const ServerTimeouts& limits) {
  // Threads: no signals for timeouts (the resolver must not longjmp).
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // 0 turns a limit off; for connecting libcurl then keeps its own 300 s.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.downloadSeconds);
  if (limits.lowSpeedBytesPerSecond > 0 && limits.lowSpeedSeconds > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
  }
}

std::string timeoutText(CURL* curl, const ServerTimeouts& limits,
                        std::chrono::steady_clock::duration taken) {
  curl_off_t connected = 0;
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
  // libcurl's clock starts a little after ours.
  const bool wholeTimeSpent =
      limits.downloadSeconds > 0 &&
      taken >= std::chrono::seconds(limits.downloadSeconds) - std::chrono::milliseconds(100);
  if (connected == 0)
    // TRANSLATORS: %1 is a time ("30 s"), %2 the environment variable that sets it
    return translate("no connection to the server within %1 (%2)",
                     {secondsText(limits.connectSeconds), ServerTimeouts::connectVariable});
  if (wholeTimeSpent)
    // TRANSLATORS: %1 is a time ("30 s"), %2 the environment variable that sets it
    return translate("the download took longer than %1 (%2)",
                     {secondsText(limits.downloadSeconds), ServerTimeouts::downloadVariable});
  // TRANSLATORS: %1 is a number of bytes, %2 a time ("30 s"), %3 and %4 the environment
  // variables that set them
  return translate("less than %1 bytes/s arrived for %2 (%3, %4)",
                   {std::to_string(limits.lowSpeedBytesPerSecond),
                    secondsText(limits.lowSpeedSeconds), ServerTimeouts::lowSpeedLimitVariable,
                    ServerTimeouts::lowSpeedTimeVariable});
}

std::string curlErrorText(CURLcode code, const std::string& timeout) {
  const std::string number = std::to_string(static_cast<int>(code));
  if (timeout.empty())
    // TRANSLATORS: %1 is libcurl's error number, %2 its description
    return translate("URLStream error %1 (%2)", {number, curl_easy_strerror(code)});
  // TRANSLATORS: %1 is libcurl's error number, %2 says which time limit the transfer exceeded
  return translate("URLStream error %1: %2", {number, timeout});
}

std::string userAgent() { return "KalvoraViewer/" + moduleVersionText(); }
