#pragma once
// Numbers as text in the C locale, whatever locale the process runs in. The window
// sets the user's locale for its messages, and under German printf writes "1,5":
// a file or a database value read by programs must keep the point, or "1,5, 2,5"
// cannot be told apart from four numbers.

#include <string>

// printf-style formatting with the C locale's decimal point and no grouping.
std::string classicFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// strtod with the C locale's decimal point; `end` as strtod sets it.
double classicStrtod(const char* text, char** end);
