/*
 * Limits each navigation value to the range its kind of image allows. The limits that depend on
 * zoom or image size are worked out afresh from the viewer at each call; without a viewer or a
 * current image those values pass unchanged. The pan limits follow from the field of view in
 * force, so a change of zoom calls for constraining the position again.
 */
#include "viewer/Constraints.h"

#include "viewer/Geometry.h"
#include "viewer/IViewInfo.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double maximumFStop = 4.0;
constexpr double widestSphericalFov = 2.0943951023931953; // 120 degrees
} // namespace

double SphericalConstraints::constrainPhi(double phi) { return wrapAngle(phi); }

double SphericalConstraints::constrainTheta(double theta) {
  return std::min(std::max(theta, 0.0), M_PI);
}

double SphericalConstraints::constrainFov(double fov) {
  if (!viewer || !viewer->hasCurrentImage())
    return fov;
  const double narrowest = viewer->zoomToFov(4.0);
  if (fov < narrowest)
    return narrowest;
  if (fov > widestSphericalFov)
    return widestSphericalFov;
  return fov;
}

double SphericalConstraints::constrainFStop(double fStop) { return std::min(fStop, maximumFStop); }

double FlatConstraints::constrainPhi(double) { return 0.0; }

double FlatConstraints::constrainTheta(double) { return halfPi; }

double FlatConstraints::constrainFov(double fov) {
  if (!viewer || !viewer->hasCurrentImage())
    return fov;
  const double w = viewer->getViewportWidth(), h = viewer->getViewportHeight();
  const double d = std::sqrt(w * w + h * h);
  // The field of view spans the viewport's diagonal d. For an extent of 2 in a 400 x 300 viewport,
  // d is 500 and fovX is 2 atan(1.25), about 103 degrees.
  const double fovX = 2 * std::atan(d * (viewer->getImageExtentX() / 2) / w);
  const double fovY = 2 * std::atan(d * (viewer->getImageExtentY() / 2) / h);
  const double narrowest = viewer->zoomToFov(1.0);
  // The larger angle lets the whole image be seen; the zoom limit is applied last and wins over
  // it.
  return std::max(std::min(fov, std::max(fovX, fovY)), narrowest);
}

double FlatConstraints::constrainX(double x) {
  if (!viewer || !viewer->hasCurrentImage())
    return x;
  const double extent = viewer->getImageExtentX();
  const double t = std::tan(
      horizontalFov(viewer->getFov(), viewer->getViewportWidth(), viewer->getViewportHeight()) / 2);
  // An image narrower than the view is centred.
  if (extent / 2 < t)
    return extent / 2;
  return std::max(std::min(x, std::max(extent - t, 0.0)), t);
}

double FlatConstraints::constrainY(double y) {
  if (!viewer || !viewer->hasCurrentImage())
    return y;
  const double extent = viewer->getImageExtentY();
  const double t = std::tan(
      verticalFov(viewer->getFov(), viewer->getViewportWidth(), viewer->getViewportHeight()) / 2);
  if (extent / 2 < t)
    return -extent / 2;
  // The image runs from 0 down to -extent: with an extent of 1 and t = 0.2, y stays between -0.8
  // and -0.2.
  return std::max(std::min(y, -t), -std::max(extent - t, 0.0));
}

double FlatConstraints::constrainZ(double) { return 0.0; }

double FlatConstraints::constrainFStop(double fStop) { return std::min(fStop, maximumFStop); }
