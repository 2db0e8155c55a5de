#include "libimageio/HttpRemoteFile.h"

#include "libutil/Exceptions.h"
#include "libutil/Translate.h"
#include "libutil/UrlForDisplay.h"

#include <sstream>
#include <utility>

namespace {
// The cache holds the header and offset tables: a cube of 65536-pixel faces in
// tiles of 256 has 3 MB of them.
constexpr std::size_t cacheBytes = 16u << 20;
} // namespace

HttpRemoteFile::HttpRemoteFile(std::string givenUrl, const ServerTimeouts& timeouts)
    : url(std::move(givenUrl)), displayUrl(urlForDisplay(url)), limits(timeouts),
      cache(cacheBytes) {}

std::string HttpRemoteFile::validator() const {
  std::lock_guard<std::mutex> lock(mutex);
  if (!known)
    return std::string();
  return first.etag.empty() ? first.lastModified : first.etag;
}

bool HttpRemoteFile::size(std::uint64_t& bytes) const {
  std::lock_guard<std::mutex> lock(mutex);
  if (known)
    bytes = first.size;
  return known;
}

void HttpRemoteFile::confirm(const Identity& answer) {
  std::unique_lock<std::mutex> lock(mutex);
  if (!known) {
    known = true;
    first = answer;
    return;
  }
  const Identity kept = first;
  lock.unlock();
  if (answer.size != kept.size)
    // TRANSLATORS: %1 and %2 are numbers of bytes
    throwChanged(translate("it is %1 bytes long now, not %2",
                           {std::to_string(answer.size), std::to_string(kept.size)}));
  // A validator the server leaves out of an answer is not a change; one it sends
  // must be the first one.
  if (!kept.etag.empty() && !answer.etag.empty() && answer.etag != kept.etag)
    // TRANSLATORS: %1 and %2 are the server's ETag texts
    throwChanged(translate("its ETag is %1 now, not %2", {answer.etag, kept.etag}));
  if (!kept.lastModified.empty() && !answer.lastModified.empty() &&
      answer.lastModified != kept.lastModified)
    // TRANSLATORS: %1 and %2 are dates as the server sends them
    throwChanged(
        translate("it was modified on %1, not on %2", {answer.lastModified, kept.lastModified}));
}

void HttpRemoteFile::throwChanged(const std::string& detail) const {
  throw EIosFailure(std::ostringstream() << translate(
                        "Error reading URL '%1': the file changed on the server while it was "
                        "open (%2); open it again",
                        {displayUrl, detail}));
}
