#include "libutil/ClassicNumbers.h"
#include "tests/support/GermanLocale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Under German, printf would write "1,5, 2,25": the numbers keep their point, and
// the thread's own locale is as it was afterwards.
TEST(ClassicNumbers, KeepThePointUnderAnyLocale) {
  GermanLocale german;
  if (!german.active())
    GTEST_SKIP() << "no German locale on this system";
  const struct {
    const char* format;
    double value;
    const char* text;
  } cases[] = {
      {"%g", 1.5, "1.5"},          {"%g", 1234567.0, "1.23457e+06"},
      {"%.2f", 1234.5, "1234.50"}, {"%'.1f", 1234.5, "1234.5"}, // no grouping either
      {"%2.1f m", 0.25, "0.2 m"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classicFormat(c.format, c.value), c.text) << c.format;
  EXPECT_EQ(classicFormat("%g, %g", -0.5, 2.25), "-0.5, 2.25");

  char* end = nullptr;
  const char* text = "2.75, 3";
  EXPECT_EQ(classicStrtod(text, &end), 2.75);
  EXPECT_EQ(end, text + 4);

  char local[32];
  std::snprintf(local, sizeof local, "%g", 1.5);
  EXPECT_STREQ(local, "1,5") << "the German locale is left in place";
}

// A text longer than any fixed buffer comes out whole.
TEST(ClassicNumbers, LongTextsComeOutWhole) {
  const std::string word(1000, 'w');
  EXPECT_EQ(classicFormat("%s %d", word.c_str(), 7), word + " 7");
}

} // namespace
