#pragma once
// Sends std::cout nowhere while it lives: the log lines of renderers and images,
// which would break into a benchmark's table.

#include <iostream>

namespace bench {

class QuietOutput {
public:
  QuietOutput() : saved(std::cout.rdbuf(nullptr)) {}
  QuietOutput(const QuietOutput&) = delete;
  QuietOutput& operator=(const QuietOutput&) = delete;
  ~QuietOutput() { std::cout.rdbuf(saved); }

private:
  std::streambuf* saved;
};

} // namespace bench
