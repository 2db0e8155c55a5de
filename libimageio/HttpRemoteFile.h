#pragma once
// One file on a web server, read in pieces by HTTP range requests: what every
// connection to it shares.
//
// - Identity: the first answer fixes the file's length and its validator (a strong
//   ETag, else Last-Modified). Every later request names the validator in If-Range,
//   so that a server holding another file answers with all of it instead of a
//   piece, and every later answer must agree on both; anything else means the file
//   changed while it was open, which is an error, never tiles of another file.
// - The block cache of the header and the tile-offset tables, fetched once.
// - The counters shown in the service panel, and the cancel flag.
//
// `url` is the URL as given (credentials included), used only for requests;
// `displayUrl` is what messages show.
//
// Threads: any thread may use it; the identity is guarded by its own mutex, the
// cache and the counters guard themselves. `readAheadMutex` is held by the one
// connection that fetches the header and tables, so the others wait for them
// instead of fetching them again.

#include "libimageio/HttpBlockCache.h"
#include "libimageio/TransferCounters.h"
#include "libutil/UrlAccess.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class HttpRemoteFile {
public:
  HttpRemoteFile(std::string url, const ServerTimeouts& limits);

  const std::string url;
  const std::string displayUrl;
  const ServerTimeouts limits;
  std::atomic<bool> cancelled{false};
  HttpBlockCache cache;
  TransferCounters counters;

  // What an answer said about the file.
  struct Identity {
    std::uint64_t size = 0; // from Content-Range "bytes a-b/size"
    std::string etag;       // as sent, quotes included; empty when none or weak
    std::string lastModified;
  };
  // The validator for If-Range; empty before the first answer or when the server
  // sent none.
  std::string validator() const;
  // The first call keeps `answer`; later ones throw EIosFailure when it differs.
  void confirm(const Identity& answer);
  // Whether the length is known yet, and it.
  bool size(std::uint64_t& bytes) const;

  // Throws EIosFailure "Error reading URL '<url>': the file changed on the server
  // while it was open (<detail>); open it again".
  [[noreturn]] void throwChanged(const std::string& detail) const;

  std::mutex readAheadMutex;
  bool readAheadDone = false; // guarded by readAheadMutex

private:
  mutable std::mutex mutex;
  bool known = false; // guarded by mutex
  Identity first;     // guarded by mutex
};
