/*
 * Hands out the indexes below count through one atomic counter, so a thread that finishes early
 * takes the next one and no index runs twice.
 */
#include "viewer/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

void forEachInParallel(int count, const std::function<void(int)>& work) {
  std::atomic<int> next{0};
  std::mutex failureMutex;
  std::exception_ptr failure;
  const auto worker = [&] {
    for (int i; (i = next++) < count;) {
      try {
        work(i);
      } catch (...) {
        // Threads can fail at the same time; the first to get the lock is kept, and the remaining
        // indexes still run.
        std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure)
          failure = std::current_exception();
      }
    }
  };
  const int threads =
      std::min(count, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  std::vector<std::thread> helpers;
  try {
    // Starts at 1 because the calling thread works too; a count of 0 or 1 starts no helper.
    for (int t = 1; t < threads; ++t)
      helpers.emplace_back(worker);
  } catch (...) {
    // Fewer helpers than cores: the calling thread does the rest.
  }
  worker();
  for (auto& helper : helpers)
    helper.join();
  if (failure)
    std::rethrow_exception(failure);
}
