/*
 * Looks texts up through one process-wide translator, guarded by a mutex, and fills numbered
 * placeholders after the lookup.
 */
#include "libutil/Translate.h"

#include <memory>
#include <mutex>

namespace {
std::mutex translatorMutex;
std::shared_ptr<const Translator> currentTranslator;
} // namespace

std::string translate(const std::string& text) {
  std::shared_ptr<const Translator> translator;
  {
    // Only the pointer is copied under the lock; the copy keeps the translator alive during the
    // call even if setTranslator replaces it.
    std::lock_guard<std::mutex> lock(translatorMutex);
    translator = currentTranslator;
  }
  return translator ? (*translator)(text) : text;
}

std::string translate(const std::string& text, std::initializer_list<std::string> values) {
  const std::string translated = translate(text);
  std::string result;
  for (std::size_t i = 0; i < translated.size(); ++i) {
    const char next = i + 1 < translated.size() ? translated[i + 1] : '\0';
    const std::size_t index = static_cast<std::size_t>(next - '1');
    // "%2 of %1" with {"10", "3"} gives "3 of 10". A number without a value stays as written, and
    // inserted values are not scanned again.
    if (translated[i] == '%' && next >= '1' && next <= '9' && index < values.size()) {
      result += *(values.begin() + index);
      ++i;
    } else {
      result += translated[i];
    }
  }
  return result;
}

void setTranslator(Translator translator) {
  auto installed = translator ? std::make_shared<const Translator>(std::move(translator))
                              : std::shared_ptr<const Translator>();
  std::lock_guard<std::mutex> lock(translatorMutex);
  currentTranslator = std::move(installed);
}
