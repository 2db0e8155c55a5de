// The lines of the saved-measurement file, byte for byte.

#include "app/MeasurementRecords.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

MeasurementPoint pointAt(double x, double y, double z) {
  MeasurementPoint p;
  p.position = vec3(x, y, z);
  return p;
}

TEST(MeasurementRecords, AnglesPointsAndLines) {
  AngleMeasurement angle;
  angle.imageIndex = 1;
  angle.phi = 0.123456789;
  angle.theta = 1.5e-7;
  EXPECT_EQ(angleRecordText(angle), "A \t2\t0.123457, 1.5e-07\n");
  EXPECT_EQ(pointRecordText(3, pointAt(1.2, -0.4, 2.2)), "P3 \t1.2, -0.4, 2.2\n");
  EXPECT_EQ(pointRecordText(12, pointAt(1234567, -0.000012345, 0)),
            "P12 \t1.23457e+06, -1.2345e-05, 0\n");

  // A line's length counts every axis: these ends are 13 m apart, 5 m of it
  // across and 12 m in depth.
  const struct {
    MeasurementPoint a, b;
    const char* word;
    const char* record;
  } lines[] = {
      {pointAt(1, 2, 3), pointAt(4, -2, 15), "length", "L1 \tlength: 13 m\n"},
      {pointAt(1.2, -0.4, 2.2), pointAt(2.0, 0.3, -1.2), "length", "L1 \tlength: 3.562 m\n"},
      {pointAt(-0.5, 1.25, 2), pointAt(0.5, -0.75, -0.25), "L\xc3\xa4nge",
       "L1 \tL\xc3\xa4nge: 3.172 m\n"},
  };
  for (const auto& c : lines)
    EXPECT_EQ(lineRecordText(1, c.word, MeasurementLine(c.a, c.b)), c.record);
  EXPECT_EQ(lineRecordText(27, std::string(300, 'w'),
                           MeasurementLine(pointAt(0, 0, 0), pointAt(0, 0, 2))),
            "L27 \t" + std::string(300, 'w') + ": 2 m\n");
}

} // namespace
