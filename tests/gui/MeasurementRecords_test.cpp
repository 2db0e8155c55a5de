// The lines of the saved-measurement file, byte for byte.

#include "app/MeasurementRecords.h"
#include "tests/support/GermanLocale.h"
#include "viewer/SavedMeasurements.h"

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

// ", " separates the numbers, so a German decimal comma would make "1,5, 2,5" of
// two numbers: the file is the same in every language, and reads back.
TEST(MeasurementRecords, TheLocaleChangesNoByte) {
  AngleMeasurement angle;
  angle.imageIndex = 0;
  angle.phi = -2.5;
  angle.theta = 1.5e-7;
  MeasurementRecords records;
  records.addPoint(pointAt(1.5, -0.25, 1234567), 1);
  records.addAngle(angle);
  records.addLine(MeasurementLine(pointAt(1.2, -0.4, 2.2), pointAt(2.0, 0.3, -1.2)), "length", 2);
  const std::string english = measurementFileText(records.all());
  ASSERT_EQ(english, "P1 \t1.5, -0.25, 1.23457e+06\nA \t1\t-2.5, 1.5e-07\nL1 \tlength: 3.562 m\n");

  GermanLocale german;
  if (!german.active())
    GTEST_SKIP() << "no German locale on this system";
  MeasurementRecords again;
  again.addPoint(pointAt(1.5, -0.25, 1234567), 1);
  again.addAngle(angle);
  again.addLine(MeasurementLine(pointAt(1.2, -0.4, 2.2), pointAt(2.0, 0.3, -1.2)), "length", 2);
  EXPECT_EQ(measurementFileText(again.all()), english);

  const std::vector<SavedMeasurement> read = parseSavedMeasurements(english, "points.txt");
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].label, "P1");
  EXPECT_DOUBLE_EQ(read[0].position.x, 1.5);
  EXPECT_DOUBLE_EQ(read[0].position.y, -0.25);
  EXPECT_NEAR(read[0].position.z, 1234570, 1); // six digits: 1.23457e+06
  EXPECT_EQ(read[1].label, "A1");
  EXPECT_EQ(read[2].kind, SavedMeasurement::Kind::line);
}

// Points and lines are numbered apart; taking a record back frees its number for
// the next of its own kind only, whatever was measured in between.
TEST(MeasurementRecords, NumbersFollowTheKindOfEachRecord) {
  AngleMeasurement angle;
  angle.phi = 0.5;
  angle.theta = 1;
  const MeasurementPoint a = pointAt(1, 2, 3), b = pointAt(4, -2, 15);
  const MeasurementLine line(a, b);
  const struct {
    const char* steps; // a: angle, p: point, l: line, u: undo
    const char* file;
    int nextPoint, nextLine;
  } cases[] = {
      {"ppup", "P1 \t1, 2, 3\nP2 \t1, 2, 3\n", 3, 1},
      {"papuup", "P1 \t1, 2, 3\nP2 \t1, 2, 3\n", 3, 1},
      {"plpuul", "P1 \t1, 2, 3\nL1 \tlength: 13 m\n", 2, 2},
      {"lalup", "L1 \tlength: 13 m\nA \t1\t0.5, 1\nP1 \t1, 2, 3\n", 2, 2},
      {"pppuuu", "", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    MeasurementRecords records;
    int objectId = 0;
    for (const char* step = c.steps; *step; ++step) {
      switch (*step) {
      case 'a': records.addAngle(angle); break;
      case 'p': records.addPoint(a, ++objectId); break;
      case 'l': records.addLine(line, "length", ++objectId); break;
      default: records.takeLast(); break;
      }
    }
    EXPECT_EQ(measurementFileText(records.all()), c.file);
    EXPECT_EQ(records.nextNumber(MeasurementKind::point), c.nextPoint);
    EXPECT_EQ(records.nextNumber(MeasurementKind::line), c.nextLine);
  }
}

// Undo removes the object drawn for the record it takes back; a new set of images
// starts the numbering again.
TEST(MeasurementRecords, TakingBackReturnsTheRecordWithItsObject) {
  MeasurementRecords records;
  AngleMeasurement angle;
  records.addPoint(pointAt(1, 2, 3), 7);
  records.addAngle(angle);
  records.addLine(MeasurementLine(pointAt(0, 0, 0), pointAt(0, 0, 2)), "length", 9);

  const MeasurementRecord line = records.takeLast();
  EXPECT_EQ(line.kind, MeasurementKind::line);
  EXPECT_EQ(line.objectId, 9);
  EXPECT_EQ(line.text, "L1 \tlength: 2 m\n");
  EXPECT_EQ(records.takeLast().kind, MeasurementKind::angle);

  const std::list<MeasurementRecord> taken = records.takeAll();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken.front().objectId, 7);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(records.nextNumber(MeasurementKind::point), 1);
  records.addPoint(pointAt(5, 5, 5), 11);
  EXPECT_EQ(measurementFileText(records.all()), "P1 \t5, 5, 5\n");
}

} // namespace
