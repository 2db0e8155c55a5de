#pragma once
// The lines of the saved-measurement file: one per measurement, in the order
// measured, each ending in a newline, with nothing before, between or after them.
// Numbers are written printf-style with %g (six significant digits, the shorter of
// fixed and exponent form), as they always have been: files saved earlier and the
// programs that read them expect exactly this.

#include "viewer/AngleMeasurement.h"
#include "viewer/MeasurementLine.h"
#include "viewer/MeasurementPoint.h"

#include <string>

// "A \t<image index + 1>\t<phi>, <theta>\n", the angles in radians.
std::string angleRecordText(const AngleMeasurement& measurement);
// "P<number> \t<x>, <y>, <z>\n", the position in metres.
std::string pointRecordText(int number, const MeasurementPoint& point);
// "L<number> \t<length word>: <length text>\n": the word is "length" in the user's
// language, the text the line's length cut to thousandths with its unit.
std::string lineRecordText(int number, const std::string& lengthWord, const MeasurementLine& line);
