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
    std::lock_guard<std::mutex> lock(translatorMutex);
    translator = currentTranslator;
  }
  return translator ? (*translator)(text) : text;
}

void setTranslator(Translator translator) {
  auto installed = translator ? std::make_shared<const Translator>(std::move(translator))
                              : std::shared_ptr<const Translator>();
  std::lock_guard<std::mutex> lock(translatorMutex);
  currentTranslator = std::move(installed);
}
