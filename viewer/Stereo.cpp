/*
 * Turns pairs of viewing angles into points with an error estimate, averages the heading between
 * the two images, and limits where the second direction of a pair may lie. Angles are in radians,
 * and no state is kept between calls.
 */
#include "viewer/Stereo.h"

#include <cmath>

namespace {
constexpr double pi = 3.141592653589793;
} // namespace

vec3 triangulate(double base, double thetaUpper, double thetaLower, double phi) {
  // Law of sines in the triangle upper eye, lower eye, point: the angle at the lower
  // eye is thetaLower, the one at the point thetaUpper - thetaLower.
  const double r = std::sin(thetaLower) * base / std::sin(thetaUpper - thetaLower);
  return vec3(sphericalToVector(phi, thetaUpper, r));
}

MeasurementPoint stereoPoint(double base, double thetaUpper, double thetaLower, double phi) {
  MeasurementPoint point;
  point.position = triangulate(base, thetaUpper, thetaLower, phi);
  // Moving the two polar angles towards each other narrows the angle at the point by 0.06 degrees,
  // which puts it further away.
  point.error = triangulate(base, thetaUpper - angleUncertainty, thetaLower + angleUncertainty,
                            phi + angleUncertainty) -
                point.position;
  return point;
}

double headingSample(double phiUpper, double phiLower) {
  double delta = phiLower - phiUpper;
  // One turn is enough for angles within 0..2 pi: 0.1 and 6.2 differ by 6.1, which becomes about
  // -0.18.
  if (delta > pi)
    delta -= 2 * pi;
  else if (delta < -pi)
    delta += 2 * pi;
  return delta;
}

double averageHeading(double heading, unsigned samples, double delta) {
  const double n = samples;
  // delta + heading is the new sample in absolute terms. Heading 0.1 after 3 samples with delta
  // 0.04 gives (0.3 + 0.14) / 4 = 0.11.
  return (n * heading + (delta + heading)) / (n + 1);
}

bool MeasurableWindow::contains(double phi, double theta) const {
  if (!(lowestTheta < theta && theta < highestTheta))
    return false;
  // A window from 6.2 to 0.1 crosses 0, so 6.25 and 0.05 both lie inside it.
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
    // Zoomed in, the half width shrinks with the image's width: 8192 pixels give 0.05 degrees.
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
