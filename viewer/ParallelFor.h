#pragma once
// Work spread over the cores for the length of one call.

#include <functional>

// Runs work(0) .. work(count - 1) on one thread per core, the calling thread
// among them; rethrows the first failure once every thread has ended.
void forEachInParallel(int count, const std::function<void(int)>& work);
