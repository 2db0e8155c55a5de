#include "libutil/Translate.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Removes the translator however the test ends: the other tests read English.
struct GermanTranslator {
  explicit GermanTranslator(std::map<std::string, std::string> texts) {
    setTranslator([texts](const std::string& text) {
      const auto found = texts.find(text);
      return found == texts.end() ? text : found->second;
    });
  }
  ~GermanTranslator() { setTranslator(Translator()); }
};

// A message with values is translated whole, and the translation places the
// values where its language wants them.
TEST(Translate, ValuesGoWhereTheTranslationPutsThem) {
  const std::string english = "Error opening image '%1' for reading: %2";
  EXPECT_EQ(translate(english, {"a.exr", "gone."}),
            "Error opening image 'a.exr' for reading: gone.");
  const GermanTranslator german(
      {{english, "%2 (beim Öffnen des Bildes '%1')"}, {"plain %3A", "schlicht %3A"}});
  const struct {
    std::string actual, expected;
  } cases[] = {
      {translate(english, {"a.exr", "weg."}), "weg. (beim Öffnen des Bildes 'a.exr')"},
      // A value is not searched for markers again, and a marker without a value stays.
      {translate(english, {"%2", "x"}), "x (beim Öffnen des Bildes '%2')"},
      {translate(english, {"only"}), "%2 (beim Öffnen des Bildes 'only')"},
      // Percent-encodings in texts without values are texts like any other.
      {translate("plain %3A"), "schlicht %3A"},
      {translate("untranslated %1", {"v"}), "untranslated v"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.actual, c.expected);
}

} // namespace
