#pragma once
// The bytes of a remote file that every reader of it needs again: the header and
// the tile-offset tables, which each new reader parses when it opens. Kept once per
// file, so that a second loader worker opens without a request.
//
// Blocks are stored as fetched, by their start in the file; a read is served only
// when stored blocks cover all of it. Stores beyond `capacity` bytes are dropped:
// the reader then fetches those bytes itself.
//
// Threads: any thread may store and copy at once; one mutex guards the blocks.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class HttpBlockCache {
public:
  explicit HttpBlockCache(std::size_t capacity) : capacity(capacity) {}

  void store(std::uint64_t start, std::string bytes);
  // Copies [start, start + count) into `into` when stored blocks cover it all.
  bool copy(std::uint64_t start, char* into, std::size_t count) const;
  // The end of the stored bytes that run on without a gap from byte 0.
  std::uint64_t contiguousEnd() const;

private:
  const std::size_t capacity;
  mutable std::mutex mutex;
  std::map<std::uint64_t, std::string> blocks; // guarded by mutex
  std::size_t stored = 0;                      // guarded by mutex
};
