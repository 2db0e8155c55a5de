#pragma once
// A private X server for tests that need a real display: Xvfb on the first free
// display number from 90 upward, one screen (1280 x 1024 at 24 bits unless told),
// no TCP, no reset, unless options say otherwise ("-listen tcp", "-extension
// MIT-SHM"...). The constructor returns once the server accepts connections; the
// destructor stops it. Should the test process die first, the server is told to end
// with it.

#include "tests/support/HttpServers.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class Xvfb {
public:
  // Throws std::runtime_error (with the server's log) when no server answers
  // within 10 seconds.
  // `screen` is Xvfb's "WIDTHxHEIGHTxDEPTH"; `options` go to the server after the
  // defaults, so they can undo them.
  explicit Xvfb(const std::string& screen = "1280x1024x24",
                const std::vector<std::string>& options = {});
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb();

  // ":N", for XOpenDisplay or the DISPLAY variable.
  const std::string& displayName() const { return displayName_; }
  int displayNumber() const { return number_; }

private:
  TempFolder work_;
  pid_t pid_ = -1;
  std::string displayName_;
  int number_ = -1;
};

} // namespace testsupport
