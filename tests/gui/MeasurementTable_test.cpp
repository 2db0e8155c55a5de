// The saved measurements as a table: rows, quoting and numbers that read back
// exactly, whatever the locale.

#include "app/MeasurementTable.h"
#include "tests/support/GermanLocale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

namespace {

// Without an error argument the point counts as exact, which is why the line in session() is
// expected to have an uncertainty of 0.
MeasurementPoint pointAt(vec3 position, vec3 error = vec3()) {
  MeasurementPoint p;
  p.position = position;
  p.error = error;
  return p;
}

// Fourteen columns. Rows end in "\r\n" as this line does, and the comparisons below are byte for
// byte.
const char* const header = "kind,id,x (m),y (m),z (m),error x (m),error y (m),error z (m),"
                           "length (m),uncertainty (m),phi (rad),theta (rad),image 1,image 2\r\n";

// The records of one session, each kind once, with the names users give images.
std::list<MeasurementRecord> session() {
  MeasurementRecords records;
  AngleMeasurement angle;
  // No column shows this index: the row leaves the id empty for an angle and identifies the image
  // by its name.
  angle.imageIndex = 1;
  // More digits than a double holds; the nearest double is written as 0.12345678901234568.
  angle.phi = 0.123456789012345678;
  angle.theta = 1.5e-7;
  records.addAngle(angle, {"/data/pan \"north\", 2024.exr"});
  // The 4 is the object's id and stays out of the table; the id column holds the point's number
  // among points, here 1.
  records.addPoint(pointAt(vec3(1.2, -0.4, 1.0 / 3), vec3(0.001, -2e-5, 0)), 4,
                   {"/data/upper.exr", "http://host/lower,1/"});
  // The ends differ by 3, -4 and 12, so the length is 13. The blanks around the second name make
  // it a field that needs quotes.
  records.addLine(MeasurementLine(pointAt(vec3(1, 2, 3)), pointAt(vec3(4, -2, 15))), "length", 5,
                  {"/data/upper.exr", " padded "});
  return records.all();
}

// In the order session() adds the records. A row keeps its place through theta with empty fields,
// then adds one field per image name, so the angle with one image ends a column early.
const char* const sessionTable[] = {
    "angle,,,,,,,,,,0.12345678901234568,1.5e-07,\"/data/pan \"\"north\"\", 2024.exr\"\r\n",
    "point,1,1.2,-0.4,0.3333333333333333,0.001,-2e-05,0,,,,,/data/upper.exr,"
    "\"http://host/lower,1/\"\r\n",
    "line,1,,,,,,,13,0,,,/data/upper.exr,\" padded \"\r\n",
};

TEST(MeasurementTable, OneRowPerRecordAfterTheHeader) {
  const std::list<MeasurementRecord> records = session();
  // Must stop the test on failure: the loop steps through sessionTable once per record and would
  // run past its three rows.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(measurementTableHeader(), header);
  std::string whole = header;
  auto expected = std::begin(sessionTable);
  for (const MeasurementRecord& record : records) {
    EXPECT_EQ(measurementTableRow(record), *expected);
    whole += *expected++;
  }
  EXPECT_EQ(measurementTableText(records), whole);
  EXPECT_EQ(measurementTableText({}), header);
}

// A line whose ends are uncertain: its uncertainty is the one the viewer
// computes, written whole.
TEST(MeasurementTable, LinesCarryLengthAndUncertainty) {
  const MeasurementLine line(pointAt(vec3(0, 0, 0), vec3(0.01, 0.01, 0.01)),
                             pointAt(vec3(0, 0, 2), vec3(0.02, 0, 0.03)));
  MeasurementRecords records;
  records.addLine(line, "length", 1);
  // A second line, so that the row checked below carries number 2. Neither has image names, so the
  // row ends with the empty phi and theta.
  records.addLine(line, "length", 2);
  EXPECT_EQ(measurementTableRow(records.all().back()),
            "line,2,,,,,,,2," + exactNumber(line.uncertainty()) + ",,\r\n");
  // The row above is compared with the same uncertainty() call, so this bound makes sure the value
  // is a real one: more than the 0.03 depth error of the far end alone.
  EXPECT_GT(line.uncertainty(), 0.03);
}

// Commas, quotes, line breaks and blanks at either end call for quotes, and a quote inside is
// doubled, so a lone one becomes four. Inner blanks and UTF-8 bytes do not.
TEST(MeasurementTable, FieldsAreQuotedOnlyWhenTheyMustBe) {
  const struct {
    const char* text;
    const char* field;
  } cases[] = {
      {"", ""},
      {"plain.exr", "plain.exr"},
      {"a,b", "\"a,b\""},
      {"say \"cheese\"", "\"say \"\"cheese\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {" lead", "\" lead\""},
      {"trail\t", "\"trail\t\""},
      {"in side", "in side"},
      {"Gr\xc3\xbc\xc3\x9f"
       "e.exr",
       "Gr\xc3\xbc\xc3\x9f"
       "e.exr"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tableField(c.text), c.field) << c.text;
}

TEST(MeasurementTable, NumbersReadBackExactly) {
  const double values[] = {0,
                           -0.0,
                           0.1,
                           1.0 / 3,
                           -2.0 / 3,
                           1234567.891,
                           6.02214076e23,
                           1e-300,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::lowest()};
  for (const double value : values) {
    const std::string text = exactNumber(value);
    EXPECT_EQ(text.find(','), std::string::npos) << text;
    // Compares values, not digits. Since -0.0 == 0.0, a lost sign would pass here; the "-0" check
    // below catches it.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
  EXPECT_EQ(exactNumber(0.1), "0.1");
  EXPECT_EQ(exactNumber(-0.0), "-0");
  // NaN equals nothing, itself included, so it can only be checked by its text.
  EXPECT_EQ(exactNumber(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(exactNumber(-std::numeric_limits<double>::infinity()), "-inf");
}

// The German locale writes a decimal comma in printf and streams; the table
// keeps the point, or every number would split into two columns.
TEST(MeasurementTable, TheLocaleChangesNoNumber) {
  GermanLocale german;
  if (!german.active())
    GTEST_SKIP() << "no German locale on this system";
  std::string whole = header;
  for (const char* row : sessionTable)
    whole += row;
  // session() runs after the locale is set, so both adding the records and writing the table
  // happen under it.
  EXPECT_EQ(measurementTableText(session()), whole);
}

// Only the last extension counts, in any case of letters: "points.csv.txt" is no table, nor is
// "csv" without its dot, while a bare ".csv" is one.
TEST(MeasurementTable, TheExtensionChoosesTheTable) {
  const struct {
    const char* path;
    bool table;
  } cases[] = {
      {"/tmp/points.csv", true},
      {"points.CSV", true},
      {"/a.b/c.Csv", true},
      {".csv", true},
      {"/tmp/points.txt", false},
      {"/tmp/points", false},
      {"/tmp/csv", false},
      {"/tmp/points.csv.txt", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(namesMeasurementTable(c.path), c.table) << c.path;
}

} // namespace
