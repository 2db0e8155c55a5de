/*
 * Reads measurement files strictly: the text is split into lines, each line at its first space and
 * tab into a label and a rest, and the label decides how the rest is read. The first line that
 * does not fit ends the whole read with an exception, so a caller gets all the records or none.
 */
#include "viewer/SavedMeasurements.h"

#include "libutil/Exceptions.h"
#include "libutil/Translate.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {
[[noreturn]] void unreadable(const std::string& fileName, int number, const std::string& line) {
  throw EInvalidParameter(std::ostringstream() << translate(
                              "Line %1 of the measurements file '%2' is not a measurement: '%3'.",
                              {std::to_string(number), fileName, line}));
}

// The numbers of `text`, separated by ", " as the file writes them; false unless
// exactly `count` numbers and nothing else.
bool readNumbers(const std::string& text, double* values, int count) {
  std::istringstream in(text);
  // The file has decimal points whatever the global locale; one with decimal commas would misread
  // both the numbers and the separators.
  in.imbue(std::locale::classic());
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      char comma = 0;
      if (!(in >> comma) || comma != ',')
        return false;
    }
    if (!(in >> values[i]))
      return false;
  }
  in >> std::ws;
  // Only white space may follow the last number: "1, 2, 3 " passes for three values, "1, 2, 3, 4"
  // does not.
  return in.eof();
}
} // namespace

std::vector<SavedMeasurement> parseSavedMeasurements(const std::string& text,
                                                     const std::string& fileName) {
  std::vector<SavedMeasurement> records;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const std::string::size_type tab = line.find(" \t");
    // An empty line is an error too, though the line break ending the last record adds none.
    if (line.empty() || tab == std::string::npos)
      unreadable(fileName, number, line);
    const std::string head = line.substr(0, tab), rest = line.substr(tab + 2);
    SavedMeasurement record;
    record.label = head;
    double values[3] = {0, 0, 0};
    // A label is one character followed by digits alone: "P12" qualifies, "P" and "P1a" do not.
    const bool numbered =
        head.size() > 1 && head.find_first_not_of("0123456789", 1) == std::string::npos;
    if (head == "A") {
      // "A \t<image number>\t<phi>, <theta>"
      const std::string::size_type second = rest.find('\t');
      int image = 0;
      std::istringstream imageText(rest.substr(0, second));
      // The order matters: the missing tab is ruled out before second + 1 is used as a position.
      if (second == std::string::npos || !(imageText >> image) || image < 1 ||
          !readNumbers(rest.substr(second + 1), values, 2))
        unreadable(fileName, number, line);
      record.kind = SavedMeasurement::Kind::angle;
      // The file counts images from 1: number 3 gives index 2 but keeps the label "A3".
      record.imageIndex = image - 1;
      record.label = "A" + std::to_string(image);
      record.position = vec3(sphericalToVector(values[0], values[1], 1));
    } else if (head[0] == 'P' && numbered) {
      if (!readNumbers(rest, values, 3))
        unreadable(fileName, number, line);
      record.kind = SavedMeasurement::Kind::point;
      record.position = vec3(values[0], values[1], values[2]);
    } else if (head[0] == 'L' && numbered && rest.find(": ") != std::string::npos) {
      // The length is not read; the ": " only tells that the record has the expected form, and
      // position keeps its default.
      record.kind = SavedMeasurement::Kind::line;
    } else {
      unreadable(fileName, number, line);
    }
    records.push_back(record);
  }
  return records;
}

std::vector<SavedMeasurement> readSavedMeasurements(const std::string& path) {
  // Binary mode leaves carriage returns in the text; after the numbers, readNumbers skips them as
  // white space.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (!file || !(text << file.rdbuf()))
    throw EIosFailure(std::ostringstream()
                      << translate("Can not read the measurements file '%1': %2",
                                   {path, fullStop(std::strerror(errno))}));
  return parseSavedMeasurements(text.str(), path);
}
