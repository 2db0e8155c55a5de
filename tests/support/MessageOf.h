#pragma once
// The message of the EIosFailure an action throws, or a text saying what happened
// instead, so that one assertion shows the whole story.

#include "libutil/Exceptions.h"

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
