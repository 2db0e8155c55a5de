#pragma once
// Expectations on the three-line text of an internal error: the function, the
// file and line of the check, and the support line.

#include "libutil/Exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    result.push_back(line);
  return result;
}

// "in file '<path ending in one of fileNames>' at line '<digits>'."
inline bool isFileAndLine(const std::string& line, std::initializer_list<std::string> fileNames) {
  const std::string head = "in file '";
  const std::string middle = "' at line '";
  const std::string tail = "'.";
  const std::size_t middleAt = line.find(middle);
  if (line.compare(0, head.size(), head) != 0 || middleAt == std::string::npos ||
      line.size() < middleAt + middle.size() + tail.size() ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string path = line.substr(head.size(), middleAt - head.size());
  const std::string number =
      line.substr(middleAt + middle.size(), line.size() - tail.size() - middleAt - middle.size());
  bool knownFile = false;
  for (const std::string& name : fileNames)
    knownFile = knownFile || (path.size() >= name.size() &&
                              path.compare(path.size() - name.size(), name.size(), name) == 0);
  return knownFile && !number.empty() &&
         number.find_first_not_of("0123456789") == std::string::npos;
}

// Runs `action` and checks that it fails with the internal-error text naming
// `function` and a check in one of `fileNames`.
inline void expectInternalError(const std::function<void()>& action, const std::string& function,
                                std::initializer_list<std::string> fileNames) {
  SCOPED_TRACE(function);
  try {
    action();
    ADD_FAILURE() << "no exception";
  } catch (const EInternalError& e) {
    const std::vector<std::string> text = textLines(e.what());
    ASSERT_EQ(text.size(), 3u) << e.what();
    EXPECT_EQ(text[0], "Internal error in function '" + function + "'");
    EXPECT_TRUE(isFileAndLine(text[1], fileNames)) << text[1];
    EXPECT_EQ(text[2], "Please contact Kalvorant support.");
  }
}
