#include "libutil/ClassicNumbers.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace {
// Made once and never freed: threads may still format while the process ends.
locale_t classicLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// The calling thread's locale is the C locale while it lives; other threads keep theirs.
class ThreadLocaleScope {
public:
  ThreadLocaleScope() : previous(uselocale(classicLocale())) {}
  ~ThreadLocaleScope() { uselocale(previous); }
  ThreadLocaleScope(const ThreadLocaleScope&) = delete;
  ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;

private:
  locale_t previous;
};
} // namespace

std::string classicFormat(const char* format, ...) {
  ThreadLocaleScope scope;
  char buffer[256];
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  std::string text;
  if (length < 0) {
    text.clear();
  } else if (static_cast<std::size_t>(length) < sizeof buffer) {
    text.assign(buffer, static_cast<std::size_t>(length));
  } else {
    std::vector<char> longer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(longer.data(), longer.size(), format, again);
    text.assign(longer.data(), static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

double classicStrtod(const char* text, char** end) { return strtod_l(text, end, classicLocale()); }
