#include "app/MeasurementRecords.h"

#include <cstdio>

namespace {
template <typename... Args> std::string formatted(const char* format, Args... args) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}
} // namespace

std::string angleRecordText(const AngleMeasurement& m) {
  return formatted("A \t%d\t%g, %g\n", m.imageIndex + 1, m.phi, m.theta);
}

std::string pointRecordText(int number, const MeasurementPoint& point) {
  const vec3& p = point.position;
  return formatted("P%d \t%g, %g, %g\n", number, p.x, p.y, p.z);
}

std::string lineRecordText(int number, const std::string& lengthWord, const MeasurementLine& line) {
  // The word comes from a translation and may be long: no fixed buffer for it.
  return "L" + std::to_string(number) + " \t" + lengthWord + ": " + line.lengthText() + "\n";
}
