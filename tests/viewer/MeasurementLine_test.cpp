#include "viewer/MeasurementLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

MeasurementPoint pointAt(const vec3& position, const vec3& error = vec3()) {
  MeasurementPoint p;
  p.position = position;
  p.error = error;
  return p;
}

TEST(MeasurementLine, LengthUncertaintyAndText) {
  struct Case {
    MeasurementPoint a, b;
    double length, uncertainty;
    std::string text;
  } cases[] = {
      {pointAt({0, 0, 0}), pointAt({3, 4, 0}), 5, 0, "5 m"},
      // Both ends move outwards: b to 1.1, a to -0.1.
      {pointAt({0, 0, 0}, {0.1, 0, 0}), pointAt({1, 0, 0}, {0.1, 0, 0}), 1, 0.2, "1 m"},
      {pointAt({1, 0, 0}, {0.1, 0, 0}), pointAt({0, 0, 0}, {-0.1, 0, 0}), 1, 0.2, "1 m"},
      // An error across the line hardly lengthens it; the first end moves only
      // where that takes it away from the second.
      {pointAt({0, 0, 0}), pointAt({10, 0, 0}, {0, 0.1, 0}), 10, std::hypot(10, 0.1) - 10, "10 m"},
      {pointAt({0, 0, 0}, {0, 0.1, 0}), pointAt({10, 0, 0}), 10, 0, "10 m"},
      // Cut to thousandths, then four significant digits.
      {pointAt({0, 0, 0}), pointAt({1.23456, 0, 0}), 1.23456, 0, "1.234 m"},
      {pointAt({0, 0, 0}), pointAt({123.4567, 0, 0}), 123.4567, 0, "123.5 m"},
      {pointAt({0, 0, 0}), pointAt({0, 0.9999, 0}), 0.9999, 0, "0.999 m"},
      // Ends apart in every axis: the length counts each of them, depth included.
      {pointAt({1, 2, 3}), pointAt({4, -2, 15}), 13, 0, "13 m"},
      {pointAt({-0.5, 1.25, 2}), pointAt({0.5, -0.75, -0.25}), std::sqrt(10.0625), 0, "3.172 m"},
      {pointAt({1.2, -0.4, 2.2}), pointAt({2.0, 0.3, -1.2}), std::sqrt(12.69), 0, "3.562 m"},
      // Errors in every axis: b moves to (4.1, -2.1, 15.1), a to (0.9, 2.1, 2.9).
      {pointAt({1, 2, 3}, {0.1, 0.1, 0.1}), pointAt({4, -2, 15}, {0.1, 0.1, 0.1}), 13,
       std::sqrt(3.2 * 3.2 + 4.2 * 4.2 + 12.2 * 12.2) - 13, "13 m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const MeasurementLine line(c.a, c.b);
    EXPECT_NEAR(line.length(), c.length, 1e-12);
    EXPECT_NEAR(line.uncertainty(), c.uncertainty, 1e-12);
    EXPECT_EQ(line.lengthText(), c.text);
  }
}

} // namespace
