/*
 * Checks the texts that describe a viewer's picture against what its renderer was asked to draw.
 * One test sets view and tone, renders each sharpening case, and compares the recorded calls and
 * the texts with the same table row. The other covers a viewer with no image open.
 */
#include "ViewerFixture.h"
#include "tests/support/GermanLocale.h"
#include "viewer/PictureTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

// Keyed by name so that tests needn't know the order; a missing name reads as an empty string and
// fails the comparison.
std::map<std::string, std::string> textsOf(const KalvoraViewer& viewer) {
  std::map<std::string, std::string> texts;
  for (const PictureText& text : pictureTexts(viewer))
    texts[text.first] = text.second;
  return texts;
}

// The texts say what the frame shows: the sharpening drawn (none when it is
// switched off, whatever amount waits for it), the view in degrees and the tone,
// with the point in any language, as programs read them.
TEST(PictureTexts, SayWhatTheFrameShows) {
  GermanLocale german;
  if (!german.active())
    GTEST_SKIP() << "no German locale on this system";
  ViewerFixture f;
  f.open("memory:CUBE:512x512:512");
  // The setters take radians, while the text gives degrees.
  f.viewer->setFov(70 * M_PI / 180);
  f.viewer->setTheta(80 * M_PI / 180);
  f.viewer->setPhi(30.5 * M_PI / 180);
  f.viewer->setFStop(1.5);
  f.viewer->setGamma(0.8f);
  // The text shows the complement: 1 - 0.25 is saturation 0.75.
  f.viewer->setDesaturation(0.25f);
  const struct {
    bool enabled;
    float amount;
    bool autoWhiteBalance;
    const char* tone;
  } cases[] = {
      {true, 1.8f, false,
       "f-stop 1.50, gamma 0.80, saturation 0.75, white balance off, sharpen 1.80"},
      {false, 1.8f, true,
       "f-stop 1.50, gamma 0.80, saturation 0.75, white balance auto, sharpen 0.00"},
      {true, 0.5f, false,
       "f-stop 1.50, gamma 0.80, saturation 0.75, white balance off, sharpen 0.50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tone);
    f.viewer->sharpenEnabled = c.enabled;
    f.viewer->setSharpenAmount(c.amount);
    f.viewer->autoWhiteBalance = c.autoWhiteBalance;
    // Drops the calls of earlier cases, so the count below covers this render alone.
    f.renderer->clearCalls();
    ASSERT_TRUE(f.viewer->render());
    const auto sharpened = f.renderer->callsNamed("sharpen");
    // Must stop the test on a mismatch, since sharpened[0] is read next.
    ASSERT_EQ(sharpened.size(), c.enabled ? 1u : 0u);
    if (c.enabled) {
      EXPECT_FLOAT_EQ(static_cast<float>(sharpened[0].numbers[0]), c.amount);
    }

    std::map<std::string, std::string> texts = textsOf(*f.viewer);
    EXPECT_EQ(texts["Image"], "memory:CUBE:512x512:512");
    EXPECT_EQ(texts["View"], "phi 30.5, theta 80, fov 70");
    EXPECT_EQ(texts["Tone"], c.tone);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest open.
    EXPECT_EQ(texts["Software"].rfind("KalvoraViewer ", 0), 0u);
  }
}

TEST(PictureTexts, WithoutAnImageNoImageText) {
  ViewerFixture f;
  const std::vector<PictureText> texts = pictureTexts(*f.viewer);
  ASSERT_FALSE(texts.empty());
  // The image text would come first, so finding the view there shows it was left out.
  EXPECT_EQ(texts.front().first, "View");
}

} // namespace
