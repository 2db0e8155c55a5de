/*
 * Writes measurement records as comma-separated text and recognises the file names that ask for
 * it. The header and the record rows go through one helper, which escapes every field and ends the
 * row. Numbers come from the measured values kept in the record, not from its rounded text. The
 * header and the row of each kind must agree on the order of the twelve fixed columns that stand
 * before the image names.
 */
#include "app/MeasurementTable.h"

#include "viewer/MeasurementLine.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <system_error>

namespace {
const char* kindName(MeasurementKind kind) {
  switch (kind) {
  case MeasurementKind::angle: return "angle";
  case MeasurementKind::point: return "point";
  case MeasurementKind::line: return "line";
  }
  return "";
}

// An empty field still gets its comma, which keeps later columns in place. Each entry of `more` is
// preceded by a comma, so `fields` must hold at least one entry.
std::string row(std::initializer_list<std::string> fields, const std::vector<std::string>& more) {
  std::string text;
  bool first = true;
  for (const std::string& field : fields) {
    text += (first ? "" : ",") + tableField(field);
    first = false;
  }
  for (const std::string& field : more)
    text += "," + tableField(field);
  return text + "\r\n";
}

std::string withUnit(const char* name, const std::string& unit) {
  return std::string(name) + " (" + unit + ")";
}
} // namespace

std::string tableField(const std::string& text) {
  // The casts matter for names with bytes above 127: isspace is undefined for a negative char. The
  // empty text is ruled out first because front() and back() need a character.
  const bool padded = !text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) ||
                                        std::isspace(static_cast<unsigned char>(text.back())));
  if (!padded && text.find_first_of(",\"\r\n") == std::string::npos)
    return text;
  std::string quoted = "\"";
  for (const char c : text) {
    // A quote is written twice: a"b becomes "a""b".
    if (c == '"')
      quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string exactNumber(double value) {
  // Handled before to_chars, which may write a NaN with a sign.
  if (std::isnan(value))
    return "nan";
  if (std::isinf(value))
    return value < 0 ? "-inf" : "inf";
  // to_chars ignores the locale and, without a precision, writes the shortest
  // text that reads back as this very value.
  char buffer[64];
  // 0.1 comes out as "0.1", not as 0.10000000000000001. The longest such text of a double has 24
  // characters, so the buffer has room to spare.
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (result.ec != std::errc())
    return "nan";
  // to_chars writes no terminating null; result.ptr marks the end.
  return std::string(buffer, result.ptr);
}

std::string measurementTableHeader() {
  const std::string rad = "rad";
  return row({"kind", "id", withUnit("x", lengthUnit), withUnit("y", lengthUnit),
              withUnit("z", lengthUnit), withUnit("error x", lengthUnit),
              withUnit("error y", lengthUnit), withUnit("error z", lengthUnit),
              withUnit("length", lengthUnit), withUnit("uncertainty", lengthUnit),
              withUnit("phi", rad), withUnit("theta", rad), "image 1", "image 2"},
             {});
}

std::string measurementTableRow(const MeasurementRecord& record) {
  const std::string kind = kindName(record.kind);
  switch (record.kind) {
  case MeasurementKind::angle:
    // Nine empty fields stand for id, position, error, length and uncertainty, so phi lands in
    // column eleven.
    return row({kind, "", "", "", "", "", "", "", "", "", exactNumber(record.angle.phi),
                exactNumber(record.angle.theta)},
               record.imageNames);
  case MeasurementKind::point: {
    const vec3& p = record.point.position;
    const vec3& e = record.point.error;
    return row({kind, std::to_string(record.number), exactNumber(p.x), exactNumber(p.y),
                exactNumber(p.z), exactNumber(e.x), exactNumber(e.y), exactNumber(e.z), "", "", "",
                ""},
               record.imageNames);
  }
  case MeasurementKind::line:
    // Six empty fields skip the position and error of a point; the last two are phi and theta.
    return row({kind, std::to_string(record.number), "", "", "", "", "", "",
                exactNumber(record.line.length()), exactNumber(record.line.uncertainty()), "", ""},
               record.imageNames);
  }
  return "";
}

std::string measurementTableText(const std::list<MeasurementRecord>& records) {
  std::string text = measurementTableHeader();
  for (const MeasurementRecord& record : records)
    text += measurementTableRow(record);
  return text;
}

bool namesMeasurementTable(const std::string& path) {
  static const std::string extension = ".csv";
  // Without this check the unsigned subtraction below would wrap for a shorter path and substr
  // would throw.
  if (path.size() < extension.size())
    return false;
  const std::string end = path.substr(path.size() - extension.size());
  // Only the path's characters are lowered, so the extension above must stay in lower case:
  // "a.CSV" matches, "a.csv.txt" does not.
  for (std::size_t i = 0; i < extension.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(end[i])) != extension[i])
      return false;
  return true;
}
