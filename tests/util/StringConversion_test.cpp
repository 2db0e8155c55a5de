/*
 * Tests the conversions between numbers and text, the stream insertion that reports failure, and
 * the formatting of times. Numbers must come out the same under any locale, so one test repeats
 * conversions under a German one. Failures are expected as exceptions whose text names the value
 * and the type. The last tests cover a fixed time, results that cannot be delivered, and use from
 * several threads.
 */
#include "libutil/StringConversion.h"
#include "libutil/time_strings.h"
#include "tests/support/GermanLocale.h"
#include "tests/support/InternalError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The precision counts significant digits, not decimals: 123.456 with 4 gives 123.5. Trailing
// zeros are dropped, a large value such as 1234567 with 3 digits switches to 1.23e+06, and NaN is
// written without its sign.
TEST(StringConversion, ToTextSpecialValuesAndPrecision) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    int precision;
    const char* text;
  } cases[] = {
      {inf, 4, "inf"},
      {inf, 17, "inf"},
      {-inf, 4, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), 4, "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), 2, "NaN"},
      {std::numeric_limits<double>::signaling_NaN(), 4, "NaN"},
      {5.0, 4, "5"},
      {123.456, 4, "123.5"},
      {0.000123456, 4, "0.0001235"},
      {-2.5, 6, "-2.5"},
      {1234567.0, 3, "1.23e+06"},
      {0.0, 4, "0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(toText(c.value, c.precision), c.text) << c.value << " / " << c.precision;
  EXPECT_EQ(toText(std::numeric_limits<float>::infinity(), 3), "inf");
  EXPECT_EQ(toText(0.1f, 3), "0.1");
}

// Leading blanks are skipped and reading stops at the first character that cannot continue the
// number, so "2.5x" gives 2.5 and is no error.
TEST(StringConversion, FromTextReadsTheLongestNumber) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* text;
    float value;
  } cases[] = {
      {"inf", inf},   {"INF", inf},  {"+INF", inf},     {"0", 0.0f},
      {"2.5x", 2.5f}, {"-3", -3.0f}, {"  7.25", 7.25f}, {"1e3", 1000.0f},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fromText(c.text), c.value) << c.text;
}

// Image attributes go through these texts into files: under German they keep the
// point, and a comma ends the number as any other character would.
TEST(StringConversion, TheLocaleChangesNoNumber) {
  // Must live to the end of the test, as the conversions below are to run under it.
  GermanLocale german;
  if (!german.active())
    GTEST_SKIP() << "no German locale on this system";
  EXPECT_EQ(toText(123.456, 4), "123.5");
  EXPECT_EQ(toText(-2.5f, 6), "-2.5");
  EXPECT_EQ(toText(1234567.0, 3), "1.23e+06");
  EXPECT_EQ(fromText("2.5 m"), 2.5f);
  EXPECT_EQ(fromText("0.125"), 0.125f);
  EXPECT_EQ(fromText("1,5"), 1.0f);
}

TEST(StringConversion, FromTextRejectsTextWithoutANumber) {
  // In "x1" a digit does follow, but the text has to begin with the number.
  for (const char* text : {"abc", "", "x1"}) {
    try {
      fromText(text);
      ADD_FAILURE() << "no error for '" << text << "'";
    } catch (const EStringConversionError& e) {
      EXPECT_EQ(e.what(),
                std::string("string conversion of '") + text + "' to type 'float' failed.");
    }
  }
  // Only positive infinity is special: "-inf" reads as strtod reads it.
  EXPECT_TRUE(std::isinf(fromText("-inf")));
}

TEST(StringConversion, GuardedInsertionChainsAndReportsFailedStreams) {
  std::ostringstream ok;
  // Each call returns its stream, so the innermost runs first and the output is 2.5, then " m ",
  // then 3.
  guardedInsert(guardedInsert(guardedInsert(ok, 2.5), std::string(" m ")), 3);
  guardedInsert(ok, " ");
  guardedInsert(ok, 7u);
  EXPECT_EQ(ok.str(), "2.5 m 3 7");

  // The message gives the type as the compiler spells it; the literal "abc" is reported as a
  // pointer, not as an array of characters.
  const struct {
    std::function<void(std::ostream&)> insert;
    const char* message;
  } cases[] = {
      {[](std::ostream& s) { guardedInsert(s, 1.5); },
       "conversion of value '1.5' of type 'double' to string failed."},
      {[](std::ostream& s) { guardedInsert(s, 42); },
       "conversion of value '42' of type 'int' to string failed."},
      {[](std::ostream& s) { guardedInsert(s, 42u); },
       "conversion of value '42' of type 'unsigned int' to string failed."},
      {[](std::ostream& s) { guardedInsert(s, "abc"); },
       "conversion of value 'abc' of type 'char const*' to string failed."},
  };
  for (const auto& c : cases) {
    std::ostringstream broken;
    // Breaks the stream beforehand, so every insertion is bound to fail without touching any real
    // output.
    broken.setstate(std::ios::badbit);
    try {
      c.insert(broken);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const EStringConversionError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(TimeStrings, FormatsBrokenDownTime) {
  std::tm time{};
  // std::tm counts years from 1900 and months from 0, so 126 and 11 stand for December 2026.
  time.tm_year = 2026 - 1900;
  time.tm_mon = 11;
  time.tm_mday = 3;
  time.tm_hour = 7;
  time.tm_min = 5;
  time.tm_sec = 9;
  EXPECT_EQ(tm_to_string(time, "%Y-%m-%d %H:%M:%S"), "2026-12-03 07:05:09");
  EXPECT_EQ(tm_to_string(time, "%Y:%m:%d"), "2026:12:03");
}

TEST(TimeStrings, EmptyOrOverlongResultIsAnInternalError) {
  std::tm time{};
  // The second format contains no conversion, so its result would be as long as itself, 300
  // characters.
  for (const std::string& format : {std::string(), std::string(300, 'x')}) {
    SCOPED_TRACE(format.size());
    expectInternalError([&] { tm_to_string(time, format); }, "tm_to_string", {"time_strings.cpp"});
  }
}

TEST(TimeStrings, NowTextIsSafeFromManyThreads) {
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized; each thread writes only its own element, so
  // no lock is needed here.
  std::vector<std::string> results(8);
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&results, i] {
      // Many rounds make the threads overlap. Each round overwrites the last, so only the final
      // text of each thread is checked.
      for (int k = 0; k < 200; ++k)
        results[i] = nowText("%Y-%m-%d %H:%M:%S %Z");
    });
  for (auto& t : threads)
    t.join();
  for (const auto& r : results)
    EXPECT_TRUE(std::regex_match(r, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\S+")))
        << r;
}

} // namespace
