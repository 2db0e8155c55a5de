#pragma once
// Powers of two, which tile sides, pyramid levels and texture sizes are made of.

#include <climits>

constexpr bool isPowerOfTwo(long long value) { return value > 0 && (value & (value - 1)) == 0; }

// The smallest power of two not below `value` (1 for 0). `value` may be at most
// 2^31: no larger power fits an unsigned.
constexpr unsigned nextPowerOfTwo(unsigned value) {
  unsigned power = 1;
  while (power < value && power <= UINT_MAX / 2)
    power <<= 1;
  return power;
}
