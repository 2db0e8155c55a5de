#pragma once
// A measured line between two stereo points, with its length, how much longer it
// could be within the error boxes of its ends, and the text shown and saved for it.

#include "viewer/MeasurementPoint.h"

#include <string>

// The unit of every length; the base distance of a stereo pair is given in it.
extern const std::string lengthUnit;

struct MeasurementLine {
  MeasurementLine() = default;
  MeasurementLine(const MeasurementPoint& a, const MeasurementPoint& b) : a(a), b(b) {}

  double length() const;
  // Never negative.
  double uncertainty() const;
  // The length cut down to whole thousandths, four significant digits, and the unit.
  std::string lengthText() const;

  std::string name;
  MeasurementPoint a;
  MeasurementPoint b;
};

// Yellow, the colour every line is drawn in.
constexpr float lineColour[3] = {1, 1, 0};
