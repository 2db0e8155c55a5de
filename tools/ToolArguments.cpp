/*
 * Searches a command line for --help, and moves the walk onto an option's value, keeping its name.
 */
#include "tools/ToolArguments.h"

#include <cstring>

bool asksForHelp(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0)
      return true;
  return false;
}

std::string ToolArguments::value() {
  if (at + 1 >= argc)
    throw UsageError(current + " wants a value");
  return argv[++at];
}
