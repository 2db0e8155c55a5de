#pragma once
// The saved measurements as a table (comma-separated values, RFC 4180), for
// spreadsheets and scripts: a header row, then one row per record in the order
// measured, every row ending in CR LF.
//
// Columns: kind ("angle", "point" or "line"), id (the number of a point or line
// as the text file and the hotspot show it; empty for an angle), x, y, z and the
// error box's half-widths of a point in metres, length and uncertainty of a line
// in metres, phi and theta of an angle in radians, then the names of the images
// measured in (the angle's image, or the stereo pair). A column that does not
// belong to the record's kind is empty.
//
// The table is read by programs, whatever the user's language: the header and the
// kinds are never translated, and numbers are written in the C locale's form
// ("." before the fraction, no grouping) with as many digits as it takes to read
// back the very same double.

#include "app/MeasurementRecords.h"

#include <list>
#include <string>

// The field as it stands in a row: quoted (inner quotes doubled) when it holds a
// comma, a quote, a line break or space at either end, as it is otherwise.
std::string tableField(const std::string& text);
// The shortest text that reads back as exactly this value; "nan", "inf", "-inf"
// for the values that have no number.
std::string exactNumber(double value);

// The header row and one record's row, each with its CR LF.
std::string measurementTableHeader();
std::string measurementTableRow(const MeasurementRecord& record);
// The whole file: the header and every record's row.
std::string measurementTableText(const std::list<MeasurementRecord>& records);

// True for a file name that asks for the table: one ending in ".csv", any case.
bool namesMeasurementTable(const std::string& path);
