#include "libutil/DetachedWork.h"

#include <atomic>

namespace {
std::atomic<int> count{0};
} // namespace

DetachedWork::DetachedWork() { count.fetch_add(1, std::memory_order_relaxed); }

// Release: whatever the work did is complete before it stops counting.
DetachedWork::~DetachedWork() { count.fetch_sub(1, std::memory_order_release); }

int DetachedWork::running() { return count.load(std::memory_order_acquire); }
