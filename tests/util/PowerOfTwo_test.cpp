/*
 * Tests the check for powers of two and the rounding up to one, with values at and right beside a
 * power.
 */
#include "libutil/PowerOfTwo.h"

#include <gtest/gtest.h>

namespace {

TEST(PowerOfTwo, RecognisesPowersOfTwoOnly) {
  struct Case {
    long long value;
    bool power;
  } cases[] = {
      {-4, false}, {0, false},   {1, true},    {2, true},         {3, false},
      {256, true}, {257, false}, {768, false}, {1LL << 40, true}, {(1LL << 40) + 1, false}};
  for (const Case& c : cases)
    EXPECT_EQ(isPowerOfTwo(c.value), c.power) << c.value;
}

// Powers map to themselves and 0 maps to 1; 1u << 31 is the largest power a 32-bit unsigned holds.
TEST(PowerOfTwo, NextPowerOfTwoIsTheSmallestNotBelow) {
  struct Case {
    unsigned value, next;
  } cases[] = {{0, 1},       {1, 1},       {2, 2},
               {3, 4},       {5, 8},       {1024, 1024},
               {1025, 2048}, {1920, 2048}, {1u << 31, 1u << 31}};
  for (const Case& c : cases)
    EXPECT_EQ(nextPowerOfTwo(c.value), c.next) << c.value;
}

} // namespace
