#include "viewer/DefaultStereoPointMeasurementBehavior.h"

#include "libutil/Exceptions.h"
#include "libutil/Translate.h"
#include "viewer/IEventHandler.h"
#include "viewer/IInternalEventHandler.h"
#include "viewer/Image.h"
#include "viewer/KalvoraViewer.h"
#include "viewer/Renderer.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

void DefaultStereoPointMeasurementBehavior::attach(KalvoraViewer* v) {
  KALVORA_CHECK(v->getImageCount() == 2, "DefaultStereoPointMeasurementBehavior::attach");
  AngleMeasurementBehavior::attach(v);
}

bool DefaultStereoPointMeasurementBehavior::isMeasurable(int x, int y) const {
  IImage* image = viewer->getCurrentImage();
  if (!image)
    return false;
  const MeasurableWindow window =
      measurableWindow(state, viewer->getCurrentImageId(), isZoomedIn(),
                       static_cast<unsigned>(image->getTileSource()->width));
  const vec3 d = viewer->pixelToDirection(x, y);
  return window.contains(wrapAngle(vectorToPhi(d)), vectorToTheta(d));
}

bool DefaultStereoPointMeasurementBehavior::onMouseDown(int x, int y, int& button,
                                                        ModifierState modifiers) {
  return isMeasurable(x, y) && AngleMeasurementBehavior::onMouseDown(x, y, button, modifiers);
}

bool DefaultStereoPointMeasurementBehavior::onMouseMove(int, int, ModifierState) {
  viewer->getInternalHandler()->updateCursor();
  return false;
}

ViewerCursor DefaultStereoPointMeasurementBehavior::getCursor() {
  if (!measureKey)
    return ViewerCursor::none;
  const bool measurable = isMeasurable(viewer->getLastPointerX(), viewer->getLastPointerY());
  const bool zoomedIn = isZoomedIn();
  if (measurable)
    return zoomedIn ? ViewerCursor::measureCross : ViewerCursor::measureMagnifier;
  return zoomedIn ? ViewerCursor::blockedMeasureCross : ViewerCursor::blockedMeasureMagnifier;
}

bool DefaultStereoPointMeasurementBehavior::undo() {
  if (!AngleMeasurementBehavior::undo() && !state.upperMeasured && !state.lowerMeasured)
    return false;
  // Back to the image of the first click, at its polar angle.
  const int current = viewer->getCurrentImageId();
  if (state.lowerMeasured && current == state.upperId) {
    viewer->setTheta(state.thetaLower);
    viewer->selectImage(state.lowerId);
  } else if (state.upperMeasured && current == state.lowerId) {
    viewer->setTheta(state.thetaUpper);
    viewer->selectImage(state.upperId);
  }
  state.upperMeasured = state.lowerMeasured = false;
  return true;
}

void DefaultStereoPointMeasurementBehavior::reportDirection(int imageIndex, double phi,
                                                            double theta) {
  StereoState& s = state;
  if (imageIndex == s.upperId) {
    s.phiUpper = phi;
    s.thetaUpper = theta;
    s.upperMeasured = true;
  } else {
    s.phiLower = phi;
    s.thetaLower = theta;
    s.lowerMeasured = true;
  }
  if (s.upperMeasured && s.lowerMeasured &&
      !(std::abs(s.thetaUpper - s.thetaLower) > 2 * angleUncertainty)) {
    // Rays this close to parallel meet far away or nowhere, and the error box,
    // worked out with both angles moved towards each other, would turn inside
    // out: no point, no heading sample. The direction just taken is dropped; the
    // other stays, and the view stays in this image to take it again.
    (imageIndex == s.upperId ? s.upperMeasured : s.lowerMeasured) = false;
    viewer->getInternalHandler()->showError(
        translate("The two directions of this point are parallel within the precision of a "
                  "click, so no position can be measured from them. Take the direction in this "
                  "image again, or measure a nearer point."));
    return;
  }
  if (s.upperMeasured && s.lowerMeasured) {
    KALVORA_CHECK(s.headingSamples == 0 || s.thetaLower < s.thetaUpper,
                  "DefaultStereoPointMeasurementBehavior::reportDirection");
    if (s.headingSamples == 0) {
      // Which image is the upper one shows only in the first point: the lower eye
      // sees it higher up.
      if (s.thetaUpper < s.thetaLower) {
        std::swap(s.upperId, s.lowerId);
        std::swap(s.thetaUpper, s.thetaLower);
        std::swap(s.phiUpper, s.phiLower);
        std::cout << "swapping upper <-> lower image\n";
      }
      viewer->getImage(s.lowerId)->getPosition()[1] -= s.baseDistance;
      auto at = [this](int id, const vec3& expected) {
        const double* p = viewer->getImage(id)->getPosition();
        return norm(vec3(p[0], p[1], p[2]) - expected) < 1e-6;
      };
      KALVORA_CHECK(at(s.lowerId, vec3(0, -s.baseDistance, 0)) && at(s.upperId, vec3()),
                    "DefaultStereoPointMeasurementBehavior::reportDirection");
    }
    double& heading = viewer->getImage(s.lowerId)->getOrientation()[0];
    heading = averageHeading(heading, s.headingSamples, headingSample(s.phiUpper, s.phiLower));
    ++s.headingSamples;
    reportPoint(stereoPoint(s.baseDistance, s.thetaUpper, s.thetaLower, s.phiUpper));
    s.upperMeasured = s.lowerMeasured = false;
  }
  viewer->selectImage(viewer->getCurrentImageId() == s.upperId ? s.lowerId : s.upperId);
}

void DefaultStereoPointMeasurementBehavior::reportPoint(const MeasurementPoint& point) {
  viewer->getEventHandler()->pointMeasured(&point);
}

bool DefaultStereoPointMeasurementBehavior::draw(IRenderer& renderer) {
  const StereoState& s = state;
  const int current = viewer->getCurrentImageId();
  if (s.headingSamples == 0 ||
      !((s.upperMeasured && current == s.lowerId) || (s.lowerMeasured && current == s.upperId)))
    return false;
  // Along the meridian of the first direction, over the polar angles where the
  // point can lie in the second image.
  pointxyz<double> p = sphericalToVector(s.phiUpper, lowestMeasurableTheta, 1);
  pointxyz<double> q = sphericalToVector(s.phiLower, highestMeasurableTheta, 1);
  if (s.upperMeasured)
    q = sphericalToVector(s.phiUpper, s.thetaUpper, 0.5);
  else
    p = sphericalToVector(s.phiLower, s.thetaLower, 0.5);
  renderer.setPixelMode(false);
  renderer.setColor(0, 1, 0, 1);
  renderer.setLineWidth(1.0f);
  renderer.renderLine(p, q);
  return false;
}

namespace {
// `complaint` is a whole sentence marked translatable(), with %1 for the text.
[[noreturn]] void refuseOrientation(const std::string& text, const char* complaint) {
  throw EInvalidParameter(std::ostringstream() << translate(complaint, {text}));
}
} // namespace

void DefaultStereoPointMeasurementBehavior::deserialize(const std::string& text) {
  std::istringstream in(text);
  double heading = 0;
  long long samples = 0; // signed, so that "-1" is seen for what it is
  int upper = 0, lower = 0;
  in >> heading >> samples >> upper >> lower;
  if (in.fail() || !(in >> std::ws).eof() || !std::isfinite(heading))
    refuseOrientation(text, translatable("The stereo orientation '%1' cannot be read: it needs a "
                                         "heading, a number of points and the ids of the upper "
                                         "and the lower image, separated by spaces."));
  // A heading is the average over the points measured so far: without one it is
  // no heading, and the next point would take the pair for uncalibrated and move
  // the lower image a second time.
  if (samples < 1 || samples > std::numeric_limits<unsigned>::max())
    refuseOrientation(text, translatable("The stereo orientation '%1' gives no valid number of "
                                         "measured points: a heading comes from at least one."));
  // The ids come from outside: they must name the two open images.
  const int count = static_cast<int>(viewer->getImageCount());
  if (!(0 <= upper && upper < count && 0 <= lower && lower < count && upper != lower))
    refuseOrientation(text, translatable("The stereo orientation '%1' names images other than the "
                                         "two open ones."));
  state.headingSamples = static_cast<unsigned>(samples);
  state.upperId = upper;
  state.lowerId = lower;
  IImage* lowerImage = viewer->getImage(lower);
  lowerImage->getOrientation()[0] = heading;
  lowerImage->getPosition()[1] = -state.baseDistance;
  std::cout << heading << " " << samples << " " << upper << " " << lower << std::endl;
}

void DefaultStereoPointMeasurementBehavior::takeOverMeasurement(IStereoMeasurement& previous) {
  auto* other = dynamic_cast<DefaultStereoPointMeasurementBehavior*>(&previous);
  KALVORA_CHECK(other, "DefaultStereoPointMeasurementBehavior::takeOverMeasurement");
  savedFov = other->savedFov;
  savedPhi = other->savedPhi;
  savedTheta = other->savedTheta;
  measureKey = other->measureKey;
  state = other->state;
}
