#pragma once
// The lines of the saved-measurement file: one per measurement, in the order
// measured, each ending in a newline, with nothing before, between or after them.
// Numbers are written printf-style with %g (six significant digits, the shorter of
// fixed and exponent form), as they always have been: files saved earlier and the
// programs that read them expect exactly this. The decimal point is the C locale's
// whatever language the window speaks: ", " separates the numbers.

#include "viewer/AngleMeasurement.h"
#include "viewer/MeasurementLine.h"
#include "viewer/MeasurementPoint.h"

#include <array>
#include <list>
#include <string>
#include <vector>

// "A \t<image index + 1>\t<phi>, <theta>\n", the angles in radians.
std::string angleRecordText(const AngleMeasurement& measurement);
// "P<number> \t<x>, <y>, <z>\n", the position in metres.
std::string pointRecordText(int number, const MeasurementPoint& point);
// "L<number> \t<length word>: <length text>\n": the word is "length" in the user's
// language, the text the line's length cut to thousandths with its unit.
std::string lineRecordText(int number, const std::string& lengthWord, const MeasurementLine& line);

enum class MeasurementKind { angle, point, line };

// One line of the file and the object drawn for it in the viewer (0: none), with
// what was measured (the member of its kind) for those who want the numbers whole.
struct MeasurementRecord {
  MeasurementKind kind = MeasurementKind::angle;
  int objectId = 0;
  std::string text;
  int number = 0; // of a point or line; angles have none
  AngleMeasurement angle;
  MeasurementPoint point;
  MeasurementLine line;
  // The images measured in, as they may be shown: the angle's image, or the
  // stereo pair of a point or line.
  std::vector<std::string> imageNames;
};

// The records in the order measured. Points and lines are numbered apart, each
// from 1: a record taken back frees its number for the next of its kind.
class MeasurementRecords {
public:
  // The number the next point or line gets (angles have none).
  int nextNumber(MeasurementKind kind) const;

  void addAngle(const AngleMeasurement& measurement, std::vector<std::string> imageNames = {});
  void addPoint(const MeasurementPoint& point, int objectId,
                std::vector<std::string> imageNames = {});
  void addLine(const MeasurementLine& line, const std::string& lengthWord, int objectId,
               std::vector<std::string> imageNames = {});

  bool empty() const { return records.empty(); }
  const std::list<MeasurementRecord>& all() const { return records; }
  // Removes the last record and returns it; the records must not be empty.
  MeasurementRecord takeLast();
  // Removes every record and returns them; numbering starts again.
  std::list<MeasurementRecord> takeAll();

private:
  void add(MeasurementRecord record);

  std::list<MeasurementRecord> records;
  std::array<int, 3> counts{}; // records kept, by kind
};

// The whole file for these records.
std::string measurementFileText(const std::list<MeasurementRecord>& records);
