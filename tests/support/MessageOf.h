#pragma once
// The message of the EIosFailure an action throws, or a text saying what happened
// instead, so that one assertion shows the whole story.

#include "libutil/Exceptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

inline std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EIosFailure& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("not an EIosFailure: ") + e.what();
  }
  return "no exception";
}

// messageOf(action), where the action must end within 10 s: for actions that a
// time limit of a second or two ends (the bound only guards against a wait that
// does not end at all).
inline std::string boundedMessageOf(const std::function<void()>& action) {
  const auto start = std::chrono::steady_clock::now();
  std::string message = messageOf(action);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << message;
  return message;
}
