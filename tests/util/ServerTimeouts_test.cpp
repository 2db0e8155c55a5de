// The time limits as the environment sets them: defaults, accepted values and
// the values that are refused with a message naming the variable.
#include "libutil/Exceptions.h"
#include "libutil/ServerTimeouts.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// The variables that each test blanks first. One left out here would let the environment of the
// test run decide the result of a case.
const char* const allVariables[] = {"KALVORA_CONNECT_TIMEOUT", "KALVORA_READ_TIMEOUT",
                                    "KALVORA_DOWNLOAD_TIMEOUT", "KALVORA_LOW_SPEED_LIMIT",
                                    "KALVORA_LOW_SPEED_TIME"};

// None of the variables set (empty counts as not set), whatever the environment
// of the test run holds; then `changed`.
std::vector<ScopedEnvironment::Setting>
cleared(const std::vector<ScopedEnvironment::Setting>& changed = {}) {
  std::vector<ScopedEnvironment::Setting> settings;
  for (const char* name : allVariables)
    settings.push_back({name, ""});
  // Appended last, so a changed variable is in the list twice, first empty and then with its
  // value. The tests rely on the later entry taking effect, so the order matters.
  settings.insert(settings.end(), changed.begin(), changed.end());
  return settings;
}
} // namespace

TEST(ServerTimeouts, DefaultsLeaveRoomForASlowLineAndEachVariableSetsItsLimit) {
  // The expected values stand in the order connect, read, download, low speed in bytes per second,
  // low speed time. A case that changes one variable repeats the defaults for the others, which
  // shows that the limits are independent.
  const struct {
    const char* name;
    std::vector<ScopedEnvironment::Setting> settings;
    ServerTimeouts expected;
  } cases[] = {
      {"defaults", {}, {10, 30, 60, 1024, 15}},
      {"all set",
       {{"KALVORA_CONNECT_TIMEOUT", "1"},
        {"KALVORA_READ_TIMEOUT", "2"},
        {"KALVORA_DOWNLOAD_TIMEOUT", "0"}, // no limit
        {"KALVORA_LOW_SPEED_LIMIT", "1000000000"},
        {"KALVORA_LOW_SPEED_TIME", "86400"}},
       {1, 2, 0, 1000000000, 86400}},
      {"leading zeros", {{"KALVORA_READ_TIMEOUT", "007"}}, {10, 7, 60, 1024, 15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to stay in scope until the limits are read, and a new one is made for each case.
    const ScopedEnvironment environment(cleared(c.settings));
    const ServerTimeouts limits = ServerTimeouts::fromEnvironment();
    EXPECT_EQ(limits.connectSeconds, c.expected.connectSeconds);
    EXPECT_EQ(limits.readSeconds, c.expected.readSeconds);
    EXPECT_EQ(limits.downloadSeconds, c.expected.downloadSeconds);
    EXPECT_EQ(limits.lowSpeedBytesPerSecond, c.expected.lowSpeedBytesPerSecond);
    EXPECT_EQ(limits.lowSpeedSeconds, c.expected.lowSpeedSeconds);
  }
}

// Signs, blanks, fractions and units are refused, not skipped or cut off. Two values are one above
// their limit, 86401 and 1000000001, while the test above accepts the limits themselves. The value
// of twenty nines does not fit in 64 bits and must be reported like any other, not wrapped around.
TEST(ServerTimeouts, ValuesThatAreNoWholeCountAreRefused) {
  const struct {
    const char* variable;
    const char* value;
    // The end of the expected message: unit and range, which differ between the times and the
    // speed.
    const char* must;
  } cases[] = {
      {"KALVORA_READ_TIMEOUT", "abc", "seconds from 0 to 86400"},
      {"KALVORA_READ_TIMEOUT", "-5", "seconds from 0 to 86400"},
      {"KALVORA_READ_TIMEOUT", " 5", "seconds from 0 to 86400"},
      {"KALVORA_READ_TIMEOUT", "+5", "seconds from 0 to 86400"},
      {"KALVORA_CONNECT_TIMEOUT", "1.5", "seconds from 0 to 86400"},
      {"KALVORA_CONNECT_TIMEOUT", "10s", "seconds from 0 to 86400"},
      {"KALVORA_DOWNLOAD_TIMEOUT", "86401", "seconds from 0 to 86400"},
      {"KALVORA_LOW_SPEED_TIME", "99999999999999999999", "seconds from 0 to 86400"},
      {"KALVORA_LOW_SPEED_LIMIT", "1000000001", "bytes per second from 0 to 1000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    const ScopedEnvironment environment(cleared({{c.variable, c.value}}));
    try {
      // The result is dropped, because only the exception counts.
      ServerTimeouts::fromEnvironment();
      ADD_FAILURE() << "accepted";
    } catch (const EInvalidParameter& e) {
      // The whole text is compared, so the user gets to see both the variable and the value as it
      // was written.
      EXPECT_EQ(std::string(e.what()), std::string("Invalid parameter: the environment variable ") +
                                           c.variable + " is '" + c.value +
                                           "', not a whole number of " + c.must + ".");
    }
  }
}
