#pragma once
// Polling for what another thread does, with a limit instead of a fixed sleep.

#include <chrono>
#include <functional>
#include <thread>

// True as soon as `condition` holds; false when it still does not after `ms`.
inline bool eventually(const std::function<bool()>& condition, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (condition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}
