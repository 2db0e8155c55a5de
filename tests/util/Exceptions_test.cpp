/*
 * Holds the exception classes and the check, logging, system-error and version helpers to the
 * texts they produce. An exception built with prefixDetail gets the prefix of its class and a
 * closing full stop, while one built from a plain stream or string keeps its text as given. Texts
 * are compared whole, so a changed space or full stop in the library fails a test here.
 */
#include "libutil/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

TEST(Exceptions, PrefixingConstructorsFrameTheDetail) {
  // Both members are strings, so the result of what() is copied while the temporary exception
  // still exists; a stored pointer would dangle by the time the loop reads it.
  struct Case {
    std::string actual;
    std::string expected;
  };
  const Case cases[] = {
      {EInternalError(prefixDetail, std::ostringstream() << "glXMakeCurrent failed: x").what(),
       "Internal error: glXMakeCurrent failed: x."},
      {EInvalidParameter(prefixDetail, std::ostringstream() << "bad").what(),
       "Invalid parameter: bad."},
      {EIosFailure(prefixDetail, std::ostringstream() << "file 'a' does not exist").what(),
       "Io stream failure: file 'a' does not exist."},
      {ESynchronization(prefixDetail, std::ostringstream() << "Invalid argument").what(),
       "Synchonization error: Invalid argument."},
      // An empty detail still gives the separator and the full stop.
      {EIosFailure(prefixDetail, std::ostringstream()).what(), "Io stream failure: ."},
      {EInternalError(prefixDetail, std::ostringstream()).what(), "Internal error: ."},
      // A detail that ends as a sentence gets no second full stop.
      {EIosFailure(prefixDetail, std::ostringstream() << "no such file.").what(),
       "Io stream failure: no such file."},
      {fullStop("Is it there?"), "Is it there?"},
      {fullStop("at last!"), "at last!"},
      {fullStop("a sentence"), "a sentence."},
      {fullStop(""), "."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.actual, c.expected);
}

TEST(Exceptions, PlainConstructorsKeepTheMessageAsIs) {
  std::ostringstream named;
  named << "Error opening URL 'u': URLStream error " << 7;
  EXPECT_STREQ(EIosFailure(named).what(), "Error opening URL 'u': URLStream error 7");
  EXPECT_STREQ(EInternalError(std::ostringstream() << "as is").what(), "as is");
  EXPECT_STREQ(ETimeout(std::ostringstream() << "t").what(), "t");
  EXPECT_STREQ(EStringConversionError(std::ostringstream() << "s").what(), "s");
  // "Internal Error: " is part of the argument here, not a prefix added by the class.
  EXPECT_STREQ(Eyae("Internal Error: glXCreateNewContext failed.").what(),
               "Internal Error: glXCreateNewContext failed.");
  EXPECT_STREQ(StringifiedException("text").what(), "text");
  // A null pointer is an empty message, not a crash.
  EXPECT_STREQ(Eyae(static_cast<const char*>(nullptr)).what(), "");
  EXPECT_STREQ(StringifiedException(static_cast<const char*>(nullptr)).what(), "");
  EXPECT_STREQ(ESynchronization(static_cast<const char*>(nullptr)).what(), "");
}

TEST(Exceptions, CopiesKeepTheirOwnText) {
  auto* original = new EIosFailure(std::ostringstream() << "kept");
  EIosFailure copy(*original);
  // Deleted before the copy is read, so a copy that only shared the original's text would read
  // freed memory.
  delete original;
  EXPECT_STREQ(copy.what(), "kept");
  // Catchable through the common base and std::exception.
  try {
    // Throwing a named object declared outside the try block copies it again, so the text must
    // survive a second copy.
    throw copy;
  } catch (const StringifiedException& e) {
    EXPECT_STREQ(e.what(), "kept");
  }
}

TEST(Exceptions, TerminatedHasAFixedText) {
  EXPECT_STREQ(ETerminated().what(), "Task has been terminated.");
  // The const reference keeps the temporary alive to the end of the test, and the call through it
  // must reach the overriding what().
  const std::exception& base = ETerminated();
  EXPECT_STREQ(base.what(), "Task has been terminated.");
}

TEST(Exceptions, InternalErrorCheckGivesThreeLines) {
  int line = 0;
  try {
    // The check must stay on the very next line: anything put between the two, even a comment,
    // makes the expected line number wrong.
    line = __LINE__ + 1;
    KALVORA_CHECK(1 + 1 == 3, "MemoryBlock<unsigned char>::allocate");
    FAIL() << "the check did not throw";
  } catch (const EInternalError& e) {
    const std::string expected = std::string("Internal error in function "
                                             "'MemoryBlock<unsigned char>::allocate'\nin file '") +
                                 __FILE__ + "' at line '" + std::to_string(line) +
                                 "'.\nPlease contact Kalvorant support.";
    EXPECT_EQ(e.what(), expected);
  }
  EXPECT_NO_THROW(KALVORA_CHECK(true, "never"));
}

TEST(Exceptions, LogLineHasTimeLevelAndText) {
  const struct {
    LogLevel level;
    const char* name;
  } cases[] = {
      {LOG_DEBUG, "DEBUG"}, {LOG_INFO, "INFO"}, {LOG_WARNING, "WARNING"}, {LOG_ERROR, "ERROR"}};
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    logMessage(c.level, "renderer: llvmpipe");
    const std::string line = testing::internal::GetCapturedStdout();
    // regex_match has to cover the whole capture, so a missing newline or a second line of output
    // fails as well.
    const std::regex shape("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\S+ " + std::string(c.name) +
                           ": renderer: llvmpipe\n");
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
  }
}

TEST(Exceptions, SystemErrorTexts) {
  EXPECT_EQ(systemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(systemErrorText(EACCES), "Permission denied");
  // Codes the system has no text for give an empty text, not "Unknown error N".
  for (int code : {-1, 0x7FFFFF, 12345})
    EXPECT_EQ(systemErrorText(code), "") << code;

  // Cleared so that the text can only come from the failing access() below, and read right after
  // it because later calls may overwrite errno.
  errno = 0;
  ASSERT_EQ(access("/nonexistent/kalvora", R_OK), -1);
  EXPECT_EQ(lastSystemErrorText(), "No such file or directory");
}

TEST(Exceptions, ModuleVersionHasThreeNumbers) {
  // The whole text must match: 1.2.3 passes, 1.2 and 1.2.3-rc1 do not.
  EXPECT_TRUE(std::regex_match(moduleVersionText(), std::regex("\\d+\\.\\d+\\.\\d+")))
      << moduleVersionText();
}

} // namespace
