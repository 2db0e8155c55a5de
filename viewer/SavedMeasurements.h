#pragma once
// Reading back a saved-measurement file (the lines the window writes, see
// app/MeasurementRecords.h): the points and directions it holds, for drawing them
// over a picture of the view. Line records hold only a length: nothing to place.

#include "viewer/Geometry.h"

#include <string>
#include <vector>

struct SavedMeasurement {
  enum class Kind { angle, point, line } kind = Kind::point;
  // The record's label: "P3", "L1"; "A" and the image's number for an angle.
  std::string label;
  // An angle's image, counted from 0.
  int imageIndex = 0;
  // A point's position in metres; an angle's direction (phi, theta in radians) as a
  // unit vector. Nothing for a line.
  vec3 position;
};

// The records of the file's text, in order. A line that is none of the three
// kinds is EInvalidParameter naming `fileName` and the line's number.
std::vector<SavedMeasurement> parseSavedMeasurements(const std::string& text,
                                                     const std::string& fileName);
// The same for the file at `path`; a file that cannot be read is EIosFailure.
std::vector<SavedMeasurement> readSavedMeasurements(const std::string& path);
