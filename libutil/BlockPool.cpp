#include "libutil/BlockPool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Free blocks are poisoned, so a tile used after its release still trips AddressSanitizer.
#define KALVORA_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define KALVORA_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define KALVORA_POISON(address, size) ((void)(address), (void)(size))
#define KALVORA_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace {

constexpr std::size_t hugePage = std::size_t(2) << 20;
constexpr std::size_t alignment = 64;

// One mapping, cut into blocks of one size.
struct Slab {
  char* base = nullptr;
  std::size_t length = 0;
  std::vector<char*> free;
  std::size_t blocks = 0;
};

struct SizeClass {
  std::size_t stride = 0;     // block size rounded up to the alignment
  std::size_t slabBlocks = 0; // blocks per mapping
  std::vector<std::unique_ptr<Slab>> slabs;
};

// A number of blocks that fills whole huge pages when it can, and a mapping of at
// least a few of them when it cannot; never so many that an almost empty mapping
// keeps much memory.
std::size_t blocksPerSlab(std::size_t stride) {
  const std::size_t exact = hugePage / std::gcd(stride, hugePage);
  if (exact <= 16)
    return exact;
  return std::max<std::size_t>(1, (4 * hugePage + stride - 1) / stride);
}

// A mapping of `length` bytes that starts on a huge-page boundary, so that the
// kernel can back every whole 2 MiB of it with one page.
char* mapAligned(std::size_t length) {
  const std::size_t padded = length + hugePage;
  void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED)
    throw std::bad_alloc();
  char* start = static_cast<char*>(raw);
  char* aligned = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + hugePage - 1) &
                                          ~(hugePage - 1));
  if (aligned > start)
    munmap(start, static_cast<std::size_t>(aligned - start));
  char* end = start + padded;
  if (end > aligned + length)
    munmap(aligned + length, static_cast<std::size_t>(end - (aligned + length)));
  // Only a hint: without transparent huge pages the mapping still works, with
  // small pages.
  madvise(aligned, length, MADV_HUGEPAGE);
  return aligned;
}

class Pool {
public:
  char* take(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    SizeClass& sizeClass = classFor(bytes);
    // The fullest slab with room first, so that the emptiest ones run dry and go back.
    Slab* best = nullptr;
    for (const auto& slab : sizeClass.slabs)
      if (!slab->free.empty() && (!best || slab->free.size() < best->free.size()))
        best = slab.get();
    if (!best)
      best = addSlab(sizeClass);
    char* block = best->free.back();
    best->free.pop_back();
    KALVORA_UNPOISON(block, bytes);
    return block;
  }

  void give(char* block, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    SizeClass& sizeClass = classFor(bytes);
    auto owner = slabsByBase.upper_bound(block);
    --owner; // the block lies in the slab with the greatest base not above it
    Slab* slab = owner->second;
    KALVORA_POISON(block, sizeClass.stride);
    slab->free.push_back(block);
    if (slab->free.size() < slab->blocks)
      return;
    KALVORA_UNPOISON(slab->base, slab->length);
    munmap(slab->base, slab->length);
    mapped -= slab->length;
    slabsByBase.erase(owner);
    auto& slabs = sizeClass.slabs;
    slabs.erase(std::find_if(slabs.begin(), slabs.end(),
                             [slab](const std::unique_ptr<Slab>& s) { return s.get() == slab; }));
  }

  std::size_t mappedBytes() {
    std::lock_guard<std::mutex> lock(mutex);
    return mapped;
  }

private:
  SizeClass& classFor(std::size_t bytes) {
    const std::size_t stride = (bytes + alignment - 1) / alignment * alignment;
    SizeClass& sizeClass = classes[stride];
    if (sizeClass.stride == 0) {
      sizeClass.stride = stride;
      sizeClass.slabBlocks = blocksPerSlab(stride);
    }
    return sizeClass;
  }

  Slab* addSlab(SizeClass& sizeClass) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto slab = std::make_unique<Slab>();
    slab->blocks = sizeClass.slabBlocks;
    slab->length = (sizeClass.stride * slab->blocks + page - 1) / page * page;
    slab->base = mapAligned(slab->length);
    // Handed out from the front, so the first tiles share the first huge page.
    for (std::size_t i = slab->blocks; i-- > 0;)
      slab->free.push_back(slab->base + i * sizeClass.stride);
    KALVORA_POISON(slab->base, slab->length);
    mapped += slab->length;
    Slab* raw = slab.get();
    slabsByBase[raw->base] = raw;
    sizeClass.slabs.push_back(std::move(slab));
    return raw;
  }

  std::mutex mutex;
  std::map<std::size_t, SizeClass> classes; // by stride
  std::map<char*, Slab*> slabsByBase;
  std::size_t mapped = 0;
};

// Never destroyed: blocks may be given back by static objects during exit.
Pool& pool() {
  static Pool* const instance = new Pool;
  return *instance;
}

} // namespace

namespace BlockPool {

char* take(std::size_t bytes) { return pool().take(bytes); }

void give(char* block, std::size_t bytes) { pool().give(block, bytes); }

std::size_t mappedBytes() { return pool().mappedBytes(); }

} // namespace BlockPool
