#pragma once
// Time stamps for log lines and file attributes.

#include <ctime>
#include <string>

// strftime of `time` with `format`; an empty result is an internal error.
std::string tm_to_string(const std::tm& time, const std::string& format);
// tm_to_string of the local time now; safe to call from any thread.
std::string nowText(const std::string& format);
