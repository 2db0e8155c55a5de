#pragma once
// The German locale for the life of a scope, as the window sets it for a German
// user: printf and strtod (the C locale) and streams made without a locale of
// their own (the C++ global locale) write and read a decimal comma. Both are put
// back however the test ends.

#include <clocale>
#include <locale>
#include <stdexcept>
#include <string>

class GermanLocale {
public:
  GermanLocale() : previousC(std::setlocale(LC_ALL, nullptr)) {
    try {
      // A named locale made global sets the C locale too.
      std::locale::global(std::locale("de_DE.UTF-8"));
      isActive = true;
    } catch (const std::runtime_error&) {
    }
  }
  ~GermanLocale() {
    std::locale::global(previousCpp);
    std::setlocale(LC_ALL, previousC.c_str());
  }
  GermanLocale(const GermanLocale&) = delete;
  GermanLocale& operator=(const GermanLocale&) = delete;

  // False where the system has no German locale (scripts/install-deps test
  // generates it).
  bool active() const { return isActive; }

private:
  std::string previousC;
  std::locale previousCpp;
  bool isActive = false;
};
