#pragma once
// An OpenEXR input stream over HTTP range requests ("Range: bytes=a-b") to one
// file on a web server, so that a reader fetches the header, the offset tables and
// the tiles it reads, never the whole file.
//
// - Each stream has one libcurl handle and so one kept-alive connection: one stream
//   per loader worker, as OpenEXRImage opens them.
// - The first stream of a file fetches the header and tile-offset tables ahead in
//   one or two requests into the file's block cache; every later stream opens from
//   there without a request.
// - A small read outside the cache (the library reads a tile's head as five
//   4-byte numbers) fetches a window of 4 KB ahead of it, which the head and the
//   start of the tile's data are then read from; the rest of the data is fetched
//   as it is asked for: one or two requests per tile, hardly a byte too many.
// - Only "206 Partial Content" is taken. A server that answers with the whole file
//   ("200 OK") is refused at its status line, before the body is downloaded.
// - A connection that breaks (closed, reset, an answer cut short) is tried again,
//   from the byte it got to, up to four attempts in all; time-outs and refusals are
//   not tried again. The time-outs are the file's ServerTimeouts.
// - "https:" checks the server's certificate against the system's certificates.
// - Messages name the file by its displayUrl (no password).
//
// Threads: one stream serves one thread at a time (as Imf::IStream does); the
// streams of one file share it through a shared pointer.

#include "libimageio/HttpRemoteFile.h"
#include "libutil/CurlTransfer.h"

#include <OpenEXR/ImfIO.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class HttpRangeStream : public Imf::IStream {
public:
  // Makes the handle; the first request goes out with the first read.
  explicit HttpRangeStream(std::shared_ptr<HttpRemoteFile> file);
  ~HttpRangeStream() override;

  bool read(char c[], int n) override;
  std::uint64_t tellg() override { return position; }
  void seekg(std::uint64_t at) override { position = at; }

  // Fetches [start, start + count) into `into`: the bytes received, fewer than
  // `count` only where the file ends and `mayEndEarly`.
  std::size_t fetch(std::uint64_t start, std::size_t count, char* into, bool mayEndEarly);

private:
  void readAhead();

  std::shared_ptr<HttpRemoteFile> file;
  CurlHandle handle;
  std::uint64_t position = 0;
  std::uint64_t windowStart = 0; // the bytes of the last small read's window
  std::string window;
};
