/*
 * Turns angles, points and lines into lines of text and keeps them as records in a list beside a
 * count per kind. The three public add methods build a complete record, text included, and hand it
 * to the private add, which grows the count and the list; takeLast and takeAll shrink both. Since
 * the text is made with the record, the saved file is a plain concatenation.
 */
#include "app/MeasurementRecords.h"

#include "libutil/ClassicNumbers.h"
#include "libutil/Exceptions.h"

#include <utility>

namespace {
std::size_t indexOf(MeasurementKind kind) { return static_cast<std::size_t>(kind); }
} // namespace

std::string angleRecordText(const AngleMeasurement& m) {
  return classicFormat("A \t%d\t%g, %g\n", m.imageIndex + 1, m.phi, m.theta);
}

std::string pointRecordText(int number, const MeasurementPoint& point) {
  const vec3& p = point.position;
  return classicFormat("P%d \t%g, %g, %g\n", number, p.x, p.y, p.z);
}

std::string lineRecordText(int number, const std::string& lengthWord, const MeasurementLine& line) {
  // The word comes from a translation and may be long: no fixed buffer for it.
  return "L" + std::to_string(number) + " \t" + lengthWord + ": " + line.lengthText() + "\n";
}

// Reserves nothing: until a record is added the answer stays the same, so a hotspot can be
// labelled with it before addPoint is called.
int MeasurementRecords::nextNumber(MeasurementKind kind) const { return counts[indexOf(kind)] + 1; }

void MeasurementRecords::addAngle(const AngleMeasurement& measurement,
                                  std::vector<std::string> imageNames) {
  MeasurementRecord record;
  record.kind = MeasurementKind::angle;
  record.text = angleRecordText(measurement);
  record.angle = measurement;
  record.imageNames = std::move(imageNames);
  add(std::move(record));
}

void MeasurementRecords::addPoint(const MeasurementPoint& point, int objectId,
                                  std::vector<std::string> imageNames) {
  MeasurementRecord record;
  record.kind = MeasurementKind::point;
  record.objectId = objectId;
  // Taken before add() counts this record; afterwards it would be one too high.
  record.number = nextNumber(MeasurementKind::point);
  record.text = pointRecordText(record.number, point);
  record.point = point;
  record.imageNames = std::move(imageNames);
  add(std::move(record));
}

void MeasurementRecords::addLine(const MeasurementLine& line, const std::string& lengthWord,
                                 int objectId, std::vector<std::string> imageNames) {
  MeasurementRecord record;
  record.kind = MeasurementKind::line;
  record.objectId = objectId;
  record.number = nextNumber(MeasurementKind::line);
  record.text = lineRecordText(record.number, lengthWord, line);
  record.line = line;
  record.imageNames = std::move(imageNames);
  add(std::move(record));
}

void MeasurementRecords::add(MeasurementRecord record) {
  ++counts[indexOf(record.kind)];
  records.push_back(std::move(record));
}

MeasurementRecord MeasurementRecords::takeLast() {
  KALVORA_CHECK(!records.empty(), "MeasurementRecords::takeLast");
  MeasurementRecord last = std::move(records.back());
  records.pop_back();
  // After two points and a line, taking the line back leaves counts of 2 and 0, so the next line
  // is L1 again.
  --counts[indexOf(last.kind)];
  return last;
}

std::list<MeasurementRecord> MeasurementRecords::takeAll() {
  std::list<MeasurementRecord> taken;
  taken.swap(records);
  counts = {};
  return taken;
}

std::string measurementFileText(const std::list<MeasurementRecord>& records) {
  std::string text;
  for (const MeasurementRecord& record : records)
    text += record.text;
  return text;
}
