/*
 * Keeps the viewing state and converts between window pixels, directions and image coordinates.
 * Each single-value setter sends its value through constrained, stores the result and then tells
 * the observer. Zooming and transitions go through those same setters, so the constraints bind
 * them too. The pixel conversions depend on the viewport size, and those that need the shown image
 * check that one is set.
 */
#include "viewer/View.h"

#include "libutil/Exceptions.h"

#include <algorithm>
#include <cmath>

View::View(IObserver* observer) : observer(observer) {}

// Writes the fields directly, so the observer is not told.
void View::reset() {
  phi = 0;
  theta = halfPi;
  fov = halfPi - 1e-6;
  eye[0] = eye[1] = eye[2] = 0;
}

void View::setViewport(unsigned width, unsigned height) {
  viewportWidth = width;
  viewportHeight = height;
}

void View::addConstraints(IConstraints* c) {
  // The constraint added last sees the raw value first, and the one added first has the final
  // word.
  constraints.push_front(c);
  c->setViewer(this);
}

// The member pointer picks the limit, so one loop serves every quantity. With no constraints the
// value comes back unchanged.
double View::constrained(double (IConstraints::*constrain)(double), double value) const {
  for (IConstraints* c : constraints)
    value = (c->*constrain)(value);
  return value;
}

void View::changed() {
  if (observer)
    observer->viewChanged();
}

void View::moved() {
  if (observer)
    observer->positionChanged();
}

void View::setPhi(double value) {
  phi = constrained(&IConstraints::constrainPhi, value);
  changed();
}

void View::setTheta(double value) {
  theta = constrained(&IConstraints::constrainTheta, value);
  changed();
}

void View::setFov(double value) {
  fov = constrained(&IConstraints::constrainFov, value);
  // Passing the stored position through its setters makes the observer hear positionChanged twice
  // before viewChanged.
  setX(eye[0]);
  setY(eye[1]);
  changed();
}

void View::setX(double value) {
  eye[0] = constrained(&IConstraints::constrainX, value);
  moved();
}

void View::setY(double value) {
  eye[1] = constrained(&IConstraints::constrainY, value);
  moved();
}

void View::setZ(double value) {
  eye[2] = constrained(&IConstraints::constrainZ, value);
  moved();
}

void View::setFStop(double value) {
  fStop = constrained(&IConstraints::constrainFStop, value);
  changed();
}

// With no constraint attached this is 0.
double View::getMinFov() const { return constrained(&IConstraints::constrainFov, 0); }

// Two steps take a field of view of 1.21 to 1.0; negative steps zoom the other way.
void View::zoomIn(int steps, int x, int y) { zoomAt(fov / std::pow(1.1, steps), x, y); }

void View::zoomOut(int steps, int x, int y) { zoomAt(fov * std::pow(1.1, steps), x, y); }

void View::zoomAt(double newFov, int x, int y) {
  if (x != -1 && y != -1) {
    // Both unit length: the construction below works on the chord between them.
    const vec3 c = viewDirection();
    const vec3 p = normalise(pixelToDirection(x, y));
    // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
    const double alpha = std::acos(std::max(-1.0, std::min(1.0, dot(c, p))));
    // Only a pointer away from the centre moves the centre.
    if (alpha > 0) {
      // A point at angle alpha from the centre appears at tan(alpha) / tan(fov / 2) of the half
      // diagonal; beta is the angle that keeps this ratio under newFov. With fov 90 degrees, alpha
      // 45 and tan(newFov / 2) = 0.5, beta is about 26.6 degrees.
      const double beta = std::atan(std::tan(newFov / 2) * std::tan(alpha) / std::tan(fov / 2));
      const double gamma = alpha / 2;
      // The new centre is the point on the chord from p to c seen at angle beta from p. Gamma is
      // half the chord's angle, so distances are measured from its midpoint. In the example k is
      // 0.485 and the centre lies 0.586 of the way from p to c.
      const double k = std::tan(beta - gamma) + std::tan(gamma);
      const vec3 centre = p + (c - p) * (k / (2 * std::tan(gamma)));
      setPhi(vectorToPhi(centre));
      setTheta(vectorToTheta(centre));
    }
  }
  setFov(newFov);
  changed();
}

void View::increaseFStop(int steps) { setFStop(fStop + 0.5 * steps); }

void View::decreaseFStop(int steps) { setFStop(fStop - 0.5 * steps); }

void View::startTransition(double targetPhi, double targetTheta, double targetFov, double seconds) {
  transition.startPhi = phi;
  transition.startTheta = theta;
  transition.startFov = fov;
  // From phi 0.1 to target 6.2 the direct way is 6.1; less a full turn the target is about -0.083,
  // only 0.18 away. At most one turn is corrected, which is enough for targets within one and a
  // half turns of phi.
  if (targetPhi > phi + M_PI)
    targetPhi -= twoPi;
  else if (targetPhi < phi - M_PI)
    targetPhi += twoPi;
  transition.targetPhi = targetPhi;
  transition.targetTheta = targetTheta;
  transition.targetFov = targetFov;
  transition.duration = seconds;
  transition.elapsed = 0;
}

bool View::advanceTransition(double seconds) {
  if (!isTransitionRunning())
    return false;
  // Capping at the duration makes t exactly 1 in the last step, so the targets themselves are set
  // and the transition ends. A duration of 0 returns above and never divides.
  transition.elapsed = std::min(transition.elapsed + seconds, transition.duration);
  const double t = transition.elapsed / transition.duration;
  // Interpolates from the stored start, not the current value, so a limit applied in one step does
  // not shift the next.
  setPhi((1 - t) * transition.startPhi + t * transition.targetPhi);
  setTheta((1 - t) * transition.startTheta + t * transition.targetTheta);
  setFov((1 - t) * transition.startFov + t * transition.targetFov);
  changed();
  return true;
}

vec3 View::viewDirection() const { return vec3(sphericalToVector(phi, theta, 1)); }

// A quarter turn in theta at the same phi is perpendicular to the view direction.
vec3 View::viewUp() const { return vec3(sphericalToVector(phi, theta - halfPi, 1)); }

vec3 View::pixelToDirection(int x, int y) const {
  // Held as doubles so that the divisions below keep their fractions.
  const double w = viewportWidth, h = viewportHeight;
  // A window not laid out yet has no pixels: every pointer is at the view's centre.
  if (w <= 0 || h <= 0)
    return rotateByAngles(vec3(phi, halfPi - theta, 0), vec3(0, 0, 1));
  // Maps pixels to -1..1 with 0 at the centre: in a width of 800, x = 600 gives 0.5. The y term is
  // reversed because window rows count downwards while the view's up is positive.
  const vec3 onScreen(std::tan(horizontalFov(fov, w, h) / 2) * (2 * x / w - 1),
                      std::tan(verticalFov(fov, w, h) / 2) * (1 - 2 * y / h), 1);
  return rotateByAngles(vec3(phi, halfPi - theta, 0), onScreen);
}

ImageCoordinates View::pixelToImage(int x, int y) const {
  KALVORA_CHECK(shownImage, "View::pixelToImage");
  // Not normalised: a flat image meets the ray where its plane is, not one unit
  // along it.
  const vec3 direction = rotateByAngles(shownImage->getOrientationAngles(), pixelToDirection(x, y));
  return shownImage->getGeometry().rayToImage(pointxyz<double>(eye[0], eye[1], eye[2]),
                                              direction.toPoint());
}

double View::zoomToFov(double zoom) const {
  KALVORA_CHECK(shownImage, "View::zoomToFov");
  return shownImage->zoomToFov(zoom, viewportWidth, viewportHeight);
}

double View::fovToZoom(double value) const {
  KALVORA_CHECK(shownImage, "View::fovToZoom");
  return shownImage->fovToZoom(value, viewportWidth, viewportHeight);
}

double View::getImageExtentX() const { return shownImage ? shownImage->getExtentX() : 0.0; }

double View::getImageExtentY() const { return shownImage ? shownImage->getExtentY() : 0.0; }
