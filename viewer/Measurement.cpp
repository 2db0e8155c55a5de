#include "viewer/Measurement.h"

#include "libutil/Exceptions.h"
#include "libutil/StringConversion.h"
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

const std::string lengthUnit = "m";

namespace {
constexpr double pi = 3.141592653589793;
// The polar angles outside which nothing is measured: the tripod below and the sky
// above give no usable points.
constexpr double lowestMeasurableTheta = 0.3490658503988659; // 20 degrees
constexpr double highestMeasurableTheta = 2.792526803190927; // 160 degrees
// How exactly a direction can be clicked: 0.03 degrees.
constexpr double angleUncertainty = 0.0005235987755982988;

// The eight corners of the box spanned by an error vector; corner 0 is the vector.
vec3 errorCorner(const vec3& e, int i) {
  return vec3(i & 1 ? -e.x : e.x, i & 2 ? -e.y : e.y, i & 4 ? -e.z : e.z);
}
} // namespace

// ---------------------------------------------------------------- lines

double MeasurementLine::length() const { return norm(b.position - a.position); }

double MeasurementLine::uncertainty() const {
  // The second end goes to the corner of its box that lengthens the line most, the
  // first to the corner of its box that points farthest away from the moved second.
  const vec3 d = b.position - a.position;
  vec3 p;
  double best = 0;
  for (int i = 0; i < 8; ++i) {
    const vec3 corner = errorCorner(b.error, i);
    if (norm(d + corner) > best) {
      p = corner;
      best = norm(d + corner);
    }
  }
  const vec3 r = a.position - (b.position + p);
  vec3 q;
  best = 0;
  for (int i = 0; i < 8; ++i) {
    const vec3 corner = errorCorner(a.error, i);
    if (dot(r, corner) > best) {
      q = corner;
      best = dot(r, corner);
    }
  }
  return norm(b.position + p - a.position - q) - length();
}

std::string MeasurementLine::lengthText() const {
  // Cut, not rounded: a length is never shown longer than measured.
  return toText(std::floor(length() * 1000) / 1000, 4) + " " + lengthUnit;
}

// ---------------------------------------------------------------- the stereo computation

vec3 triangulate(double base, double thetaUpper, double thetaLower, double phi) {
  // Law of sines in the triangle upper eye, lower eye, point: the angle at the lower
  // eye is thetaLower, the one at the point thetaUpper - thetaLower.
  const double r = std::sin(thetaLower) * base / std::sin(thetaUpper - thetaLower);
  return vec3(sphericalToVector(phi, thetaUpper, r));
}

MeasurementPoint stereoPoint(double base, double thetaUpper, double thetaLower, double phi) {
  MeasurementPoint point;
  point.position = triangulate(base, thetaUpper, thetaLower, phi);
  point.error = triangulate(base, thetaUpper - angleUncertainty, thetaLower + angleUncertainty,
                            phi + angleUncertainty) -
                point.position;
  return point;
}

double headingSample(double phiUpper, double phiLower) {
  double delta = phiLower - phiUpper;
  if (delta > pi)
    delta -= 2 * pi;
  else if (delta < -pi)
    delta += 2 * pi;
  return delta;
}

double averageHeading(double heading, unsigned samples, double delta) {
  const double n = samples;
  return (n * heading + (delta + heading)) / (n + 1);
}

bool MeasurableWindow::contains(double phi, double theta) const {
  if (!(lowestTheta < theta && theta < highestTheta))
    return false;
  return lo < hi ? lo < phi && phi < hi : lo < phi || phi < hi;
}

MeasurableWindow measurableWindow(const StereoState& s, int currentImage, bool zoomedIn,
                                  unsigned imageWidth) {
  const bool calibrated = s.headingSamples > 0;
  const bool secondInUpper = calibrated && s.lowerMeasured && currentImage == s.upperId;
  const bool secondInLower = calibrated && s.upperMeasured && currentImage == s.lowerId;
  MeasurableWindow w;
  // The upper eye sees the point lower down than the lower eye does.
  w.lowestTheta = secondInUpper ? s.thetaLower : lowestMeasurableTheta;
  w.highestTheta = secondInLower ? s.thetaUpper : highestMeasurableTheta;
  if (secondInUpper || secondInLower) {
    const double halfDegrees = zoomedIn ? 409.6 / imageWidth : 5.0;
    const double half = halfDegrees / 180 * pi;
    const double h = s.lowerMeasured ? s.phiLower : s.phiUpper;
    w.lo = wrapAngle(h - half);
    w.hi = wrapAngle(h + half);
  } else {
    w.lo = 0;
    w.hi = 2 * pi;
  }
  return w;
}

// ---------------------------------------------------------------- angles

bool AngleMeasurementBehavior::isZoomedIn() const {
  return viewer->getFov() <= viewer->getMinFov() + 0.001;
}

bool AngleMeasurementBehavior::onMouseDown(int x, int y, int& button, ModifierState state) {
  if (state != controlKey || button != leftButton)
    return false;
  if (!isZoomedIn()) {
    savedFov = viewer->getFov();
    savedPhi = viewer->getPhi();
    savedTheta = viewer->getTheta();
    // Where the clicked point ends up at the largest magnification, reached by an
    // animation from the view as it is.
    viewer->zoomAt(viewer->getMinFov(), x, y);
    const double targetPhi = viewer->getPhi();
    const double targetTheta = viewer->getTheta();
    viewer->setPhi(savedPhi);
    viewer->setTheta(savedTheta);
    viewer->setFov(savedFov);
    viewer->startTransition(targetPhi, targetTheta, viewer->getMinFov(), 0.5);
    return true;
  }
  const vec3 d = viewer->pixelToDirection(x, y);
  restoreView();
  reportDirection(viewer->getCurrentImageId(), vectorToPhi(d), vectorToTheta(d));
  return false;
}

void AngleMeasurementBehavior::restoreView() {
  if (viewer->getFov() < savedFov) {
    viewer->setPhi(savedPhi);
    viewer->setTheta(savedTheta);
    viewer->setFov(savedFov);
  }
}

bool AngleMeasurementBehavior::undo() {
  if (!isZoomedIn() || !(viewer->getFov() < savedFov))
    return false;
  restoreView();
  return true;
}

void AngleMeasurementBehavior::refreshCursor() {
  viewer->getInternalHandler()->updateCursor();
  const ViewerCursor cursor = getCursor();
  viewer->showHotspots =
      !(cursor == ViewerCursor::measureCross || cursor == ViewerCursor::blockedMeasureCross);
}

bool AngleMeasurementBehavior::onMouseWheel(int, int, int, ModifierState) {
  refreshCursor();
  return false;
}

bool AngleMeasurementBehavior::onChar(char key, ModifierState) { return key == 'u' && undo(); }

bool AngleMeasurementBehavior::onKeyDown(char, ModifierState state) {
  measureKey = state == controlKey;
  refreshCursor();
  return false;
}

bool AngleMeasurementBehavior::onKeyUp(char, ModifierState state) {
  measureKey = state == controlKey;
  refreshCursor();
  return false;
}

ViewerCursor AngleMeasurementBehavior::getCursor() {
  if (!measureKey)
    return ViewerCursor::none;
  return isZoomedIn() ? ViewerCursor::measureCross : ViewerCursor::measureMagnifier;
}

void AngleMeasurementBehavior::reportDirection(int imageIndex, double phi, double theta) {
  AngleMeasurement measurement;
  measurement.imageIndex = imageIndex;
  measurement.phi = phi;
  measurement.theta = theta;
  viewer->getEventHandler()->angleMeasured(measurement);
}

// ---------------------------------------------------------------- stereo points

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

// ---------------------------------------------------------------- lines

void LineMeasurementBehavior::reportPoint(const MeasurementPoint& point) {
  if (firstPoint.isEmpty()) {
    firstPoint = point;
    return;
  }
  const MeasurementLine line(firstPoint, point);
  viewer->getEventHandler()->lineMeasured(&line);
  ++lineCount;
  std::cout << "id: " << lineCount << " dist: " << line.length() << " " << lengthUnit << " (+/- "
            << line.uncertainty() << ")" << std::endl;
  firstPoint = MeasurementPoint();
}

bool LineMeasurementBehavior::undo() {
  if (DefaultStereoPointMeasurementBehavior::undo())
    return true;
  if (firstPoint.isEmpty())
    return false;
  firstPoint = MeasurementPoint();
  return true;
}

bool LineMeasurementBehavior::draw(IRenderer& renderer) {
  DefaultStereoPointMeasurementBehavior::draw(renderer);
  if (firstPoint.isEmpty())
    return false;
  // Where the begun line starts, on the meridian of its first point at the polar
  // angle last taken in this image.
  renderer.setPixelMode(true);
  renderer.setColor(0, 1, 0, 1);
  const double theta =
      viewer->getCurrentImageId() == state.upperId ? state.thetaUpper : state.thetaLower;
  const pointxyz<double> s =
      renderer.project(sphericalToVector(vectorToPhi(firstPoint.position), theta, 1));
  if (s.z > 0)
    renderer.renderText(s.x - 5, s.y + 5, s.z, "X", 18, 30);
  return false;
}

IBehavior* makeMeasurementBehavior(ViewerMode mode) {
  switch (mode) {
  case ViewerMode::angleMeasurement: return new AngleMeasurementBehavior;
  case ViewerMode::pointMeasurement: return new DefaultStereoPointMeasurementBehavior;
  case ViewerMode::lineMeasurement: return new LineMeasurementBehavior;
  default: return nullptr;
  }
}
