#pragma once
// A tiled OpenEXR file on a web server, read by HTTP range requests: each reader
// of the image has a range stream of its own (one connection per loader worker),
// all sharing the file's identity check, block cache and counters.

#include "libimageio/OpenEXRImage.h"

#include <memory>
#include <string>

class HttpRemoteFile;

class OpenEXRHttpImage : public OpenEXRImage {
public:
  // Opens the file's first reader (the header and offset tables); `url` as given,
  // the image's `url` and messages without its password. The time-outs are read
  // from the environment now. Throws EIosFailure when the server cannot be
  // reached, does not answer range requests, or the file is no usable image.
  explicit OpenEXRHttpImage(const std::string& url);
  OpenEXRHttpImage(std::shared_ptr<HttpRemoteFile> file, const std::string& displayUrl);
  ~OpenEXRHttpImage() override;

  // Also ends a request in progress.
  void cancel() override;
  TransferCounters* transferCounters() override;

private:
  std::shared_ptr<HttpRemoteFile> file;
};

// Factory (see ImageContainerFactories.h): answers for an "http:" or "https:" URL
// (any case) whose path, before any "?" or "#", ends in ".exr" in any case.
IImageTileSource* openOpenEXRHttpSource(const std::string& url);
