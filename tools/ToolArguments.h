#pragma once
// The arguments of a command-line tool, walked in order: each is an option, an
// option's value (the argument after it) or a name. Mistakes in them are a
// UsageError, which the tools answer with their usage text and exit status 2.

#include <stdexcept>
#include <string>

class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// True when any argument is "--help": help wins over every mistake in the others.
bool asksForHelp(int argc, const char* const* argv);

class ToolArguments {
public:
  ToolArguments(int argc, const char* const* argv) : argc(argc), argv(argv) {}

  // Moves to the next argument; false after the last.
  bool next() {
    if (++at >= argc)
      return false;
    current = argv[at];
    return true;
  }
  const std::string& argument() const { return current; }
  // The argument after the current option, which it takes as its value; throws
  // UsageError "OPTION wants a value" after the last. argument() stays the
  // option's name, for the messages about its value.
  std::string value();

private:
  int argc;
  const char* const* argv;
  int at = 0;
  std::string current;
};
