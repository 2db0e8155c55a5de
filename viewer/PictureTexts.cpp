/*
 * Turns the viewer's current state into labelled texts. Numbers pass through two local formatters:
 * angles are converted from radians and get six significant digits, tone values get two decimals.
 */
#include "viewer/PictureTexts.h"

#include "libutil/ClassicNumbers.h"
#include "libutil/Exceptions.h"
#include "libutil/UrlForDisplay.h"
#include "viewer/KalvoraViewer.h"

#include <cmath>

namespace {
// 1 radian comes out as 57.2958 and pi / 2 as 90.
std::string degrees(double radians) { return classicFormat("%.6g", radians * 180 / M_PI); }

std::string fixed(double value) { return classicFormat("%.2f", value); }
} // namespace

std::vector<PictureText> pictureTexts(const KalvoraViewer& viewer) {
  std::vector<PictureText> texts;
  const int current = viewer.getCurrentImageId();
  if (current >= 0)
    texts.emplace_back("Image", urlForDisplay(viewer.getImageName(current)));
  texts.emplace_back("View", "phi " + degrees(viewer.getPhi()) + ", theta " +
                                 degrees(viewer.getTheta()) + ", fov " + degrees(viewer.getFov()));
  // The settings hold desaturation but the text gives its complement, so 0.25 is written as
  // saturation 0.75. The f-stop, the white balance switch and the sharpening come from the viewer
  // itself.
  const ToneSettings& tone = viewer.getToneSettings();
  // Sharpening switched off draws none, whatever amount waits for it.
  texts.emplace_back("Tone", "f-stop " + fixed(viewer.getFStop()) + ", gamma " + fixed(tone.gamma) +
                                 ", saturation " + fixed(1 - tone.desaturation) +
                                 ", white balance " + (viewer.autoWhiteBalance ? "auto" : "off") +
                                 ", sharpen " +
                                 fixed(viewer.sharpenEnabled ? viewer.sharpenAmount : 0.0));
  texts.emplace_back("Software", "KalvoraViewer " + moduleVersionText());
  return texts;
}
