#include "libutil/UrlAccess.h"

#include "libutil/CurlTransfer.h"
#include "libutil/Exceptions.h"
#include "libutil/FileHandling.h"
#include "libutil/Translate.h"
#include "libutil/UrlForDisplay.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <strings.h>

// How URL reading maps onto libcurl:
// - "http:" URLs are fetched with an HTTP GET (IPv4, redirects followed); every
//   other text is a local file, "file://" in front of the path being removed.
// - The stream's error numbers are libcurl's codes, reported with libcurl's text:
//   "URLStream error 7 (Couldn't connect to server)". A local file that cannot be
//   opened is code 37 (CURLE_FILE_COULDNT_READ_FILE), one that cannot be read 26
//   (CURLE_READ_ERROR).
// - A server that sends no reply at all (CURLE_GOT_NOTHING) is asked again, up to
//   ten attempts in all.
// - Any HTTP status of 400 or more means the resource is missing.
// - The limits of ServerTimeouts map onto libcurl's connect time-out, total
//   time-out and low-speed limit; which one ended a transfer is told apart
//   afterwards (no connection yet, the whole time spent, or else too slow), since
//   libcurl reports all three as error 28.
// - Cancelling: libcurl calls the transfer-progress callback several times a
//   second while data flows and about once a second while it waits; the callback
//   ends the transfer when the cancel flag is set.
// Each call uses its own curl handle; the only shared state is the one-time
// global initialisation.

namespace {
constexpr int maximumAttempts = 10;
constexpr std::size_t probeBytes = 1000;
constexpr std::size_t downloadBlockBytes = 16384;

// Receives the data of a transfer block by block; returns false to end the
// transfer early (on purpose).
using Consumer = std::function<bool(const char* data, std::size_t size)>;

struct TransferResult {
  CURLcode code = CURLE_OK;
  long status = 0;      // HTTP status of the final answer; 0 for local files
  std::string reason;   // its reason phrase as the server sent it
  bool stopped = false; // the consumer ended the transfer
  std::string timeout;  // for CURLE_OPERATION_TIMEDOUT: which limit, and how long it is
};

bool isCancelled(const TransferControl& control) {
  return control.cancelled != nullptr && control.cancelled->load(std::memory_order_acquire);
}

void throwIfCancelled(const TransferControl& control) {
  if (isCancelled(control))
    throw ETerminated();
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return text.size() >= n && ::strncasecmp(text.c_str(), prefix, n) == 0;
}

std::string localPath(const std::string& url) {
  return startsWithNoCase(url, "file://") ? url.substr(7) : url;
}

// A web server's "not found" page delivered as content.
bool isNotFoundPage(const std::string& text) {
  static const char doctype[] = "<!DOCTYPE HTML PUBLIC";
  return text.compare(0, sizeof doctype - 1, doctype) == 0 &&
         text.find("404 Not Found") != std::string::npos;
}

// State of one HTTP attempt, shared with libcurl's callbacks. No exception may
// cross libcurl's C frames, so the callbacks keep one and the caller rethrows it.
struct HttpAttempt {
  const Consumer* consumer = nullptr;
  const TransferControl* control = nullptr;
  long status = 0;
  std::string reason;
  bool stopped = false;
  bool missing = false;
  std::exception_ptr failure;

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto& attempt = *static_cast<HttpAttempt*>(self);
    const std::size_t n = size * count;
    try {
      std::string line(data, n);
      // A status line starts every answer, also the interim and redirecting ones.
      if (line.compare(0, 5, "HTTP/") == 0) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
          line.pop_back();
        std::istringstream fields(line);
        std::string version;
        long status = 0;
        fields >> version >> status;
        std::string reason;
        std::getline(fields >> std::ws, reason);
        attempt.status = status;
        attempt.reason = reason;
      }
    } catch (...) {
      attempt.failure = std::current_exception();
      return 0;
    }
    return n;
  }

  static std::size_t onData(char* data, std::size_t size, std::size_t count, void* self) {
    auto& attempt = *static_cast<HttpAttempt*>(self);
    const std::size_t n = size * count;
    if (attempt.status >= 400) {
      // The body of an error answer is never the resource.
      attempt.missing = true;
      return 0;
    }
    try {
      if (!(*attempt.consumer)(data, n)) {
        attempt.stopped = true;
        return 0;
      }
    } catch (...) {
      attempt.failure = std::current_exception();
      return 0;
    }
    return n;
  }

  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return isCancelled(*static_cast<HttpAttempt*>(self)->control) ? 1 : 0;
  }
};

TransferResult httpTransfer(const std::string& url, const Consumer& consumer,
                            const TransferControl& control) {
  const ServerTimeouts& limits = control.limits;
  TransferResult result;
  for (int attempt = 1; attempt <= maximumAttempts; ++attempt) {
    throwIfCancelled(control);
    const CurlHandle handle = makeCurlHandle(urlForDisplay(url));
    CURL* curl = handle.get();
    HttpAttempt state;
    state.consumer = &consumer;
    state.control = &control;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    applyServerTimeouts(curl, limits);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &HttpAttempt::onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent().c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpAttempt::onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpAttempt::onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);

    const auto start = std::chrono::steady_clock::now();
    const CURLcode code = curl_easy_perform(curl);
    if (state.failure)
      std::rethrow_exception(state.failure);
    if (code == CURLE_ABORTED_BY_CALLBACK)
      throwIfCancelled(control);
    result.code = state.stopped || state.missing ? CURLE_OK : code;
    if (result.code == CURLE_OPERATION_TIMEDOUT)
      result.timeout = timeoutText(curl, limits, std::chrono::steady_clock::now() - start);
    result.status = state.status;
    result.reason = state.reason;
    result.stopped = state.stopped;
    // No reply at all: ask again.
    if (code != CURLE_GOT_NOTHING)
      break;
  }
  return result;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

TransferResult fileTransfer(const std::string& url, const Consumer& consumer,
                            const TransferControl& control) {
  throwIfCancelled(control);
  TransferResult result;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(localPath(url).c_str(), "rb"));
  if (!file) {
    result.code = CURLE_FILE_COULDNT_READ_FILE;
    return result;
  }
  std::unique_ptr<char[]> buffer(new char[downloadBlockBytes]);
  for (;;) {
    throwIfCancelled(control);
    const std::size_t n = std::fread(buffer.get(), 1, downloadBlockBytes, file.get());
    if (n > 0 && !consumer(buffer.get(), n)) {
      result.stopped = true;
      break;
    }
    if (n < downloadBlockBytes) {
      // A folder opens but cannot be read (EISDIR).
      if (std::ferror(file.get()))
        result.code = CURLE_READ_ERROR;
      break;
    }
  }
  return result;
}

TransferResult transfer(const std::string& url, const Consumer& consumer,
                        const TransferControl& control) {
  return isHttpUrl(url) ? httpTransfer(url, consumer, control)
                        : fileTransfer(url, consumer, control);
}

[[noreturn]] void throwUrlFailure(const std::string& url, const std::string& detail) {
  throw EIosFailure(std::ostringstream()
                    << translate("Error opening URL '%1': %2", {urlForDisplay(url), detail}));
}

// The HTTP status line, which stays as the protocol has it.
const char* const notFoundStatus = "404 Not Found";

std::string statusText(const TransferResult& result) {
  if (result.status == 404)
    return notFoundStatus;
  std::string text = std::to_string(result.status);
  if (!result.reason.empty())
    text += " " + result.reason;
  return text;
}

std::string curlErrorText(const TransferResult& result) {
  return curlErrorText(result.code, result.timeout);
}
} // namespace

bool isHttpUrl(const std::string& text) { return startsWithNoCase(text, "http:"); }

std::string readUrlHead(const std::string& url, std::size_t limit, const TransferControl& control) {
  std::string head;
  if (limit == 0)
    return head;
  const Consumer collect = [&head, limit](const char* data, std::size_t size) {
    head.append(data, std::min(size, limit - head.size()));
    return head.size() < limit;
  };
  const TransferResult result = transfer(url, collect, control);
  if (result.status >= 400)
    return std::string();
  // A transfer that failed after data arrived still showed that the resource is
  // there; one that brought nothing did not.
  return isNotFoundPage(head) ? std::string() : head;
}

bool urlExists(const std::string& url, const TransferControl& control) {
  return !readUrlHead(url, probeBytes, control).empty();
}

void downloadUrl(const std::string& url, const std::string& path, const TransferControl& control) {
  std::unique_ptr<std::FILE, FileCloser> file;
  std::string first; // the first block, held back until it has been checked
  bool checked = false;
  bool notFoundPage = false;
  int writeError = 0;

  const auto openOutput = [&]() {
    file.reset(std::fopen(path.c_str(), "wb"));
    if (!file)
      writeError = errno;
    return static_cast<bool>(file);
  };
  const auto write = [&](const char* data, std::size_t size) {
    errno = 0;
    if (size > 0 && std::fwrite(data, 1, size, file.get()) != size) {
      writeError = errno != 0 ? errno : EIO;
      return false;
    }
    return true;
  };
  // Checks the first block (up to one block of data) and opens the file.
  const auto checkFirst = [&]() {
    checked = true;
    if (!first.empty() && isNotFoundPage(first)) {
      notFoundPage = true;
      return false;
    }
    const bool ok = openOutput() && write(first.data(), first.size());
    first.clear();
    return ok;
  };
  const Consumer store = [&](const char* data, std::size_t size) {
    if (checked)
      return write(data, size);
    const std::size_t take = std::min(size, downloadBlockBytes - first.size());
    first.append(data, take);
    if (first.size() < downloadBlockBytes)
      return true;
    return checkFirst() && write(data + take, size - take);
  };

  const TransferResult result = transfer(url, store, control);
  if (result.status >= 400)
    throwUrlFailure(url, statusText(result));
  if (notFoundPage)
    throwUrlFailure(url, notFoundStatus);
  if (writeError == 0 && result.code != CURLE_OK)
    throwUrlFailure(url, curlErrorText(result));
  if (writeError == 0 && !checked && !checkFirst() && notFoundPage)
    throwUrlFailure(url, notFoundStatus);
  if (writeError == 0 && file && std::fflush(file.get()) != 0)
    writeError = errno != 0 ? errno : EIO;
  if (writeError != 0)
    throwFileWriteFailure(path, writeError);
  if (std::fclose(file.release()) != 0)
    throwFileWriteFailure(path, errno);
}
