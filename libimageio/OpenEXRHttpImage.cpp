/*
 * Connects the OpenEXR tile source to a file on a web server. The factory accepts a URL by its
 * scheme and extension, and the image hands its base class an opener that makes a new
 * HttpRangeStream on every call, all over one shared HttpRemoteFile. Cancelling and the transfer
 * counters go through that shared file.
 */
#include "libimageio/OpenEXRHttpImage.h"

#include "libimageio/HttpRangeStream.h"
#include "libimageio/HttpRemoteFile.h"
#include "libutil/UrlForDisplay.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace {
bool startsWithNoCase(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return text.size() >= n && ::strncasecmp(text.c_str(), prefix, n) == 0;
}

// Object stores sign their URLs in the query: the name is the path before it.
bool isRemoteOpenEXRFile(const std::string& url) {
  if (!startsWithNoCase(url, "http://") && !startsWithNoCase(url, "https://"))
    return false;
  // A name such as "a.exr?sig=x" is cut to "a.exr"; without "?" or "#" the whole URL is kept.
  const std::string path = url.substr(0, url.find_first_of("?#"));
  return path.size() >= 4 && ::strcasecmp(path.c_str() + path.size() - 4, ".exr") == 0;
}

OpenEXRStreamOpener rangeStreams(const std::shared_ptr<HttpRemoteFile>& file) {
  return
      [file]() -> std::unique_ptr<Imf::IStream> { return std::make_unique<HttpRangeStream>(file); };
}
} // namespace

OpenEXRHttpImage::OpenEXRHttpImage(const std::string& url)
    : OpenEXRHttpImage(std::make_shared<HttpRemoteFile>(url, ServerTimeouts::fromEnvironment()),
                       urlForDisplay(url)) {}

// The opener copies the pointer before `file` takes it over: the base class is initialised first,
// and its constructor already opens a stream.
OpenEXRHttpImage::OpenEXRHttpImage(std::shared_ptr<HttpRemoteFile> remote,
                                   const std::string& displayUrl)
    : OpenEXRImage(rangeStreams(remote), displayUrl), file(std::move(remote)) {
  this->url = displayUrl;
}

OpenEXRHttpImage::~OpenEXRHttpImage() = default;

void OpenEXRHttpImage::cancel() {
  file->cancelled.store(true, std::memory_order_release);
  OpenEXRImage::cancel();
}

TransferCounters* OpenEXRHttpImage::transferCounters() { return &file->counters; }

IImageTileSource* openOpenEXRHttpSource(const std::string& url) {
  if (!isRemoteOpenEXRFile(url))
    return nullptr;
  return new OpenEXRHttpImage(url);
}
