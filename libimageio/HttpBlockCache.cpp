/*
 * Keeps fetched pieces of a file in a map ordered by start and serves reads that may span several
 * of them. The stored total bounds what is accepted; nothing is evicted to make room. Each method
 * holds the mutex throughout.
 */
#include "libimageio/HttpBlockCache.h"

#include <algorithm>
#include <cstring>
#include <iterator>

void HttpBlockCache::store(std::uint64_t start, std::string bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  if (bytes.empty() || stored + bytes.size() > capacity)
    return;
  const auto found = blocks.find(start);
  // A block at the same start is replaced only by a longer one.
  if (found != blocks.end() && found->second.size() >= bytes.size())
    return;
  if (found != blocks.end())
    stored -= found->second.size();
  stored += bytes.size();
  blocks[start] = std::move(bytes);
}

bool HttpBlockCache::copy(std::uint64_t start, char* into, std::size_t count) const {
  std::lock_guard<std::mutex> lock(mutex);
  std::uint64_t at = start;
  const std::uint64_t end = start + count;
  while (at < end) {
    // The block that starts last at or before `at`; blocks may overlap.
    auto block = blocks.upper_bound(at);
    if (block == blocks.begin())
      return false;
    block = std::prev(block);
    const std::uint64_t blockEnd = block->first + block->second.size();
    if (blockEnd <= at)
      return false;
    // With blocks 0-99 and 80-199, a read of 50-149 takes 50 bytes from the first, then 50 from
    // offset 20 of the second. A gap met later leaves `into` partly written.
    const std::uint64_t take = std::min(blockEnd, end) - at;
    std::memcpy(into + (at - start), block->second.data() + (at - block->first),
                static_cast<std::size_t>(take));
    at += take;
  }
  return true;
}

std::uint64_t HttpBlockCache::contiguousEnd() const {
  std::lock_guard<std::mutex> lock(mutex);
  std::uint64_t end = 0;
  for (const auto& block : blocks) {
    // Blocks come in order of start, so the first one beyond `end` marks the gap.
    if (block.first > end)
      break;
    end = std::max<std::uint64_t>(end, block.first + block.second.size());
  }
  return end;
}
