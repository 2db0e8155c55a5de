#pragma once
// Memory for blocks of one size that come and go by the hundred: tile pixels. A
// block from the heap is fresh memory the kernel maps page by page on first touch,
// one fault per 4 KiB (some 400 for a 512-pixel half RGB tile, several
// milliseconds on a virtual machine: as long as decoding the tile). The pool carves
// blocks of one size from large mappings aligned so that the kernel may back them
// with 2 MiB pages, and hands a released block to the next taker as it is, already
// mapped. A mapping goes back to the system as soon as none of its blocks is taken,
// so the pool holds at most one mapping's worth of blocks more than its busiest
// moment needed.
//
// Threads: any thread may take and give; one mutex guards the pool. The pool is
// process-wide and lives until exit.

#include <cstddef>

namespace BlockPool {

// A block of `bytes` (> 0), aligned to 64 bytes, contents undefined. Throws
// std::bad_alloc when the system has no memory.
char* take(std::size_t bytes);
// Returns a block that take(bytes) gave, with the same `bytes`.
void give(char* block, std::size_t bytes);

// Bytes mapped from the system for blocks, taken or free.
std::size_t mappedBytes();

} // namespace BlockPool
