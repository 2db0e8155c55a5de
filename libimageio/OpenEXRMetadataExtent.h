#pragma once
// Where the header and the tile-offset tables of a single-part tiled OpenEXR file
// end, found from the file's first bytes: how much a reader over a network fetches
// ahead when it opens, so that opening takes one or two requests instead of one per
// offset.

#include <cstddef>
#include <cstdint>

struct OpenEXRMetadataExtent {
  enum class Result {
    found,    // `end` is where the offset tables end
    needMore, // the header goes on beyond the bytes given
    unknown,  // not a single-part tiled file, or a header this code cannot size
  };
  Result result = Result::unknown;
  std::uint64_t end = 0;
};

// `bytes` are the file's first `count` bytes. Never throws.
OpenEXRMetadataExtent openEXRMetadataExtent(const char* bytes, std::size_t count);
