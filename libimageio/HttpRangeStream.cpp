/*
 * Serves an image library's reads from a file on a web server. A read tries the shared block
 * cache, then the one-time read-ahead, then this stream's small window, and last a direct request.
 * Whatever needs the network goes through fetch, which hands libcurl's callbacks a RangeAnswer on
 * its stack and judges the outcome once the transfer has ended. The streams of a file share its
 * identity, cache, counters and cancel flag through HttpRemoteFile; the position, window and
 * libcurl handle belong to one stream.
 */
#include "libimageio/HttpRangeStream.h"

#include "libimageio/OpenEXRMetadataExtent.h"
#include "libutil/Exceptions.h"
#include "libutil/Translate.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <sstream>
#include <strings.h>
#include <utility>

// How a range read maps onto libcurl: one easy handle per stream, so libcurl keeps
// its connection open between requests; each read is one GET with CURLOPT_RANGE,
// and after the first answer an "If-Range" header with the file's validator. The
// header callback sees each status line as it arrives and ends the transfer at
// once on anything but 206 (or a redirect), which is how a whole-file answer is
// refused before its body comes. No exception may cross libcurl's C frames, so
// the callbacks keep one and the caller rethrows it.

namespace {
constexpr int maximumAttempts = 4;
// The header of a file this program writes is a few hundred bytes; its offset
// tables follow it.
constexpr std::size_t firstReadAhead = 16384;
// 16 MiB, as much as HttpRemoteFile gives its cache. A larger read-ahead would be fetched and then
// dropped by the store.
constexpr std::size_t largestReadAhead = 16u << 20;
constexpr std::size_t smallReadWindow = 4096;

bool startsWithNoCase(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return text.size() >= n && ::strncasecmp(text.c_str(), prefix, n) == 0;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    return std::string();
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The state of one request, shared with libcurl's callbacks.
struct RangeAnswer {
  HttpRemoteFile* file = nullptr;
  std::uint64_t start = 0; // the first byte asked for
  char* into = nullptr;
  std::size_t capacity = 0; // bytes asked for
  std::size_t received = 0;
  long status = 0;
  std::string reason;
  bool rangeGiven = false; // a Content-Range "bytes a-b/size" with a == start
  HttpRemoteFile::Identity identity;
  bool refused = false; // ended at a status line other than 206
  bool tooLong = false; // more bytes came than were asked for
  std::exception_ptr failure;

  // libcurl calls this once per header line, for redirects and interim answers as well as the
  // final one. Returning anything but the line's length ends the transfer.
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto& answer = *static_cast<RangeAnswer*>(self);
    const std::size_t n = size * count;
    try {
      const std::string line(data, n);
      if (line.compare(0, 5, "HTTP/") == 0) {
        std::istringstream fields(trimmed(line));
        std::string version;
        fields >> version >> answer.status;
        std::getline(fields >> std::ws, answer.reason);
        // A new status line begins a new answer, so the range and identity read from a redirect or
        // interim answer must not count for the next one.
        answer.rangeGiven = false;
        answer.identity = HttpRemoteFile::Identity();
        const bool redirect = answer.status >= 300 && answer.status < 400;
        const bool interim = answer.status >= 100 && answer.status < 200;
        if (answer.status != 206 && !redirect && !interim) {
          answer.refused = true;
          return 0;
        }
      } else if (startsWithNoCase(line, "content-range:")) {
        const std::string value = trimmed(line.substr(14));
        unsigned long long first = 0, last = 0, total = 0;
        if (std::sscanf(value.c_str(), "bytes %llu-%llu/%llu", &first, &last, &total) == 3) {
          answer.rangeGiven = first == answer.start;
          answer.identity.size = total;
        }
      } else if (startsWithNoCase(line, "etag:")) {
        const std::string value = trimmed(line.substr(5));
        // If-Range takes only a strong ETag.
        if (value.compare(0, 2, "W/") != 0)
          answer.identity.etag = value;
      } else if (startsWithNoCase(line, "last-modified:")) {
        answer.identity.lastModified = trimmed(line.substr(14));
      } else if (trimmed(line).empty() && answer.status == 206) {
        // The empty line ends the headers. Fields may come in any order, so the answer is judged
        // here, when all are known and before a body byte is written to the reader's buffer.
        if (!answer.rangeGiven)
          throw EIosFailure(std::ostringstream() << translate(
                                "Error reading URL '%1': the server's answer does not say which "
                                "bytes it holds (no usable Content-Range)",
                                {answer.file->displayUrl}));
        answer.file->confirm(answer.identity);
      }
    } catch (...) {
      answer.failure = std::current_exception();
      return 0;
    }
    return n;
  }

  static std::size_t onData(char* data, std::size_t size, std::size_t count, void* self) {
    auto& answer = *static_cast<RangeAnswer*>(self);
    const std::size_t n = size * count;
    // A redirect that libcurl does not follow can bring a body of its own, which must not reach
    // the buffer.
    if (answer.status != 206)
      return 0;
    // Never writes past the caller's buffer: with 100 bytes asked for, 90 received and 16
    // arriving, 10 are copied and tooLong is set. The counter still takes all 16, since they were
    // transferred.
    const std::size_t take = std::min(n, answer.capacity - answer.received);
    std::memcpy(answer.into + answer.received, data, take);
    answer.received += take;
    answer.file->counters.addBytes(n);
    if (take < n) {
      answer.tooLong = true;
      return 0;
    }
    return n;
  }

  // libcurl calls this during the transfer, also while no data comes, so a cancel reaches a
  // stalled request. A result other than 0 aborts it.
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<RangeAnswer*>(self)->file->cancelled.load(std::memory_order_acquire) ? 1 : 0;
  }
};

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A connection that broke: asking again may well succeed.
bool isDroppedConnection(CURLcode code) {
  // Connect failures and time-outs are not among these, so they fail at the first attempt.
  return code == CURLE_PARTIAL_FILE || code == CURLE_GOT_NOTHING || code == CURLE_RECV_ERROR ||
         code == CURLE_SEND_ERROR;
}

std::string statusText(long status, const std::string& reason) {
  // HTTP/2 status lines have no reason phrase; the number then stands alone.
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
}
} // namespace

// The base class reads `remote` before it is moved from, and `file` is declared ahead of `handle`,
// whose initialiser uses it. Reordering the members would break this.
HttpRangeStream::HttpRangeStream(std::shared_ptr<HttpRemoteFile> remote)
    : Imf::IStream(remote->displayUrl.c_str()), file(std::move(remote)),
      handle(makeCurlHandle(file->displayUrl)) {
  CURL* curl = handle.get();
  // Requests need the URL with its credentials; displayUrl is for messages. The options set here
  // hold for the handle's lifetime, while fetch sets those that change per request.
  curl_easy_setopt(curl, CURLOPT_URL, file->url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  // The system's certificates, which is libcurl's default; said here so that no
  // later change turns the check off by accident.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  applyServerTimeouts(curl, file->limits);
  // libcurl leaves progress calls off by default; without this line onProgress would not run and a
  // cancel would wait for the transfer to end.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &RangeAnswer::onProgress);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent().c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &RangeAnswer::onHeader);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &RangeAnswer::onData);
}

HttpRangeStream::~HttpRangeStream() = default;

// Each round asks for what is still missing. If 200 of 500 bytes from 1000 arrive before the
// connection breaks, the next round asks for 1200-1499 and writes at into + 200. Rounds are
// counted across the whole call, and progress does not reset the count.
std::size_t HttpRangeStream::fetch(std::uint64_t start, std::size_t count, char* into,
                                   bool mayEndEarly) {
  CURL* curl = handle.get();
  std::size_t got = 0;
  for (int attempt = 1; got < count; ++attempt) {
    if (file->cancelled.load(std::memory_order_acquire))
      throw ETerminated();
    RangeAnswer answer;
    answer.file = file.get();
    answer.start = start + got;
    answer.into = into + got;
    answer.capacity = count - got;
    // Both ends of an HTTP range are inclusive, hence the - 1: 16384 bytes from 0 are "0-16383".
    const std::string range =
        std::to_string(answer.start) + "-" + std::to_string(start + count - 1);
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    // Read anew each round, because the first answer may have fixed the identity since. While it
    // is empty, no If-Range header is sent.
    const std::string validator = file->validator();
    if (!validator.empty())
      headers.reset(curl_slist_append(nullptr, ("If-Range: " + validator).c_str()));
    curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &answer);

    file->counters.addRequest();
    const auto began = std::chrono::steady_clock::now();
    const CURLcode code = curl_easy_perform(curl);
    // libcurl keeps the pointer to the list without copying it, and `headers` frees the list at
    // the end of this round.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    // Counted before any check, so that bytes received ahead of a break are kept for the next
    // round.
    got += answer.received;
    // A callback that stops the transfer makes libcurl report a mere write or abort error. The
    // causes noted in `answer` and the cancel flag are therefore looked at before `code`.
    if (answer.failure)
      std::rethrow_exception(answer.failure);
    if (file->cancelled.load(std::memory_order_acquire))
      throw ETerminated();
    std::uint64_t size = 0;
    const bool known = file->size(size);
    if (answer.refused) {
      const std::string status = statusText(answer.status, answer.reason);
      // A success status other than 206 on the first contact means that ranges are not supported.
      // Once the identity is known, a refusal is reported as a changed file, since If-Range makes
      // a server with another file send all of it.
      if (answer.status >= 200 && answer.status < 300 && !known)
        throw EIosFailure(std::ostringstream() << translate(
                              "Error opening URL '%1': the server does not send parts of files: "
                              "it answered a range request with %2 instead of 206 Partial "
                              "Content, and the whole file is not downloaded; serve the file "
                              "from a server that answers range requests, such as nginx",
                              {file->displayUrl, status}));
      if (known)
        // TRANSLATORS: %1 is an HTTP status, e.g. "200 OK" or "404 Not Found"
        file->throwChanged(translate("the server answered %1", {status}));
      throw EIosFailure(std::ostringstream()
                        << translate("Error opening URL '%1': %2", {file->displayUrl, status}));
    }
    if (answer.tooLong)
      throw EIosFailure(std::ostringstream() << translate(
                            "Error reading URL '%1': the server sent more bytes than were asked "
                            "for (bytes %2)",
                            {file->displayUrl, range}));
    if (code == CURLE_OK) {
      // A server cuts a range at the file's end: 16384 bytes asked of a 10000-byte file give
      // 10000, which is a full result only if the caller allows it. Otherwise the next check
      // throws.
      if (got < count && known && start + got >= size && mayEndEarly)
        break;
      if (got < count && known && start + count > size)
        throw EIosFailure(std::ostringstream() << translate(
                              "Error reading URL '%1': bytes %2 lie beyond the end of the file "
                              "(%3 bytes)",
                              {file->displayUrl, range, std::to_string(size)}));
      // A short answer that ended cleanly is continued like a broken one, but one that brought
      // nothing would repeat itself and is given up at once.
      if (got < count && (answer.received == 0 || attempt >= maximumAttempts))
        throw EIosFailure(std::ostringstream() << translate(
                              "Error reading URL '%1': the server sent too few of the bytes %2",
                              {file->displayUrl, range}));
      continue;
    }
    // Asks again without a pause. If the last byte came before the break, the loop condition ends
    // the fetch instead.
    if (isDroppedConnection(code) && attempt < maximumAttempts)
      continue;
    std::string timeout;
    if (code == CURLE_OPERATION_TIMEDOUT)
      timeout = timeoutText(curl, file->limits, std::chrono::steady_clock::now() - began);
    const std::string detail = curlErrorText(code, timeout);
    if (isDroppedConnection(code))
      // TRANSLATORS: %2 is a number of attempts, %3 libcurl's error
      throw EIosFailure(std::ostringstream() << translate(
                            "Error reading URL '%1': the connection broke %2 times in a row: %3",
                            {file->displayUrl, std::to_string(attempt), detail}));
    throw EIosFailure(std::ostringstream()
                      << translate("Error reading URL '%1': %2", {file->displayUrl, detail}));
  }
  return got;
}

// The lock is held through the requests, so other streams of the file wait here and then find the
// bytes in the cache.
void HttpRangeStream::readAhead() {
  std::lock_guard<std::mutex> lock(file->readAheadMutex);
  if (file->readAheadDone)
    return;
  // Set before fetching: if that throws, no stream repeats the read-ahead, and later reads fetch
  // their bytes themselves.
  file->readAheadDone = true;
  std::string bytes(firstReadAhead, '\0');
  bytes.resize(fetch(0, bytes.size(), &bytes[0], true));
  // While the extent is unknown, the amount grows fourfold: 16 KiB, 64 KiB, 256 KiB, up to the
  // file's size or the limit. A result that is neither found nor needMore leaves `wanted` at 0 and
  // ends the loop.
  for (;;) {
    const OpenEXRMetadataExtent extent = openEXRMetadataExtent(bytes.data(), bytes.size());
    std::uint64_t size = 0;
    file->size(size);
    std::uint64_t wanted = 0;
    if (extent.result == OpenEXRMetadataExtent::Result::found)
      wanted = std::min<std::uint64_t>(extent.end, size);
    else if (extent.result == OpenEXRMetadataExtent::Result::needMore)
      wanted = std::min<std::uint64_t>(4 * bytes.size(), size);
    wanted = std::min<std::uint64_t>(wanted, largestReadAhead);
    // Nothing more to get: the metadata is already here, the file has ended, or the limit is
    // reached.
    if (wanted <= bytes.size())
      break;
    const std::size_t have = bytes.size();
    bytes.resize(static_cast<std::size_t>(wanted));
    bytes.resize(have + fetch(have, bytes.size() - have, &bytes[have], true));
    // The extent's end was known before this fetch, so there is no need to parse again.
    if (extent.result == OpenEXRMetadataExtent::Result::found)
      break;
  }
  file->cache.store(0, std::move(bytes));
}

// Returns true or throws. `position` moves only after the bytes are in place, so a failed read
// leaves it where it was.
bool HttpRangeStream::read(char c[], int n) {
  if (n < 0)
    throw EIosFailure(std::ostringstream()
                      << translate("Error reading URL '%1': a read of %2 bytes was asked for",
                                   {file->displayUrl, std::to_string(n)}));
  const std::size_t count = static_cast<std::size_t>(n);
  if (count == 0 || file->cache.copy(position, c, count)) {
    position += count;
    return true;
  }
  readAhead();
  // Needed even when readAhead returned at once, because another stream may have filled the cache
  // while this one waited for the lock.
  if (file->cache.copy(position, c, count)) {
    position += count;
    return true;
  }
  const auto windowHas = [this](std::uint64_t at) {
    return at >= windowStart && at < windowStart + window.size();
  };
  // A read that begins inside the window keeps it, even if it runs past its end. Reads of 4096
  // bytes or more go straight to their destination and leave the window as it is.
  if (!windowHas(position) && count < smallReadWindow) {
    window.resize(smallReadWindow);
    windowStart = position;
    window.resize(fetch(position, window.size(), &window[0], true));
  }
  std::size_t done = 0;
  if (windowHas(position)) {
    // With a window of 5000-9095, a read of 500 bytes at 9000 takes 96 from it and fetches the
    // other 404 from 9096.
    done = std::min<std::size_t>(count, windowStart + window.size() - position);
    std::memcpy(c, window.data() + (position - windowStart), done);
  }
  if (done < count)
    fetch(position + done, count - done, c + done, false);
  position += count;
  return true;
}
