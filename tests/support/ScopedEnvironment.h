#pragma once
// Environment variables set for the life of the object; what was there before
// comes back when it ends, also when a test fails. Set them before any thread
// that reads the environment starts: setenv is not thread-safe.

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

class ScopedEnvironment {
public:
  struct Setting {
    std::string name;
    std::string value;
  };

  ScopedEnvironment(std::initializer_list<Setting> settings)
      : ScopedEnvironment(std::vector<Setting>(settings)) {}
  explicit ScopedEnvironment(const std::vector<Setting>& settings) {
    for (const Setting& setting : settings) {
      const char* before = std::getenv(setting.name.c_str());
      saved_.push_back({setting.name, before != nullptr, before != nullptr ? before : ""});
      ::setenv(setting.name.c_str(), setting.value.c_str(), 1);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    // Backwards, so that a variable named twice gets its first value back.
    for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
      if (saved->wasSet)
        ::setenv(saved->name.c_str(), saved->value.c_str(), 1);
      else
        ::unsetenv(saved->name.c_str());
    }
  }

private:
  struct Saved {
    std::string name;
    bool wasSet;
    std::string value;
  };
  std::vector<Saved> saved_;
};
