/*
 * Converts between directions, angles and image coordinates. The free functions do the
 * trigonometry in radians; the two geometries build on them, imageToPoint going from an image to
 * the world and rayToImage going back. The spherical one deals in angles alone, while the flat one
 * intersects a plane and accepts just the standard unit axes on the way back.
 */
#include "viewer/Geometry.h"

#include "libimageio/CubeFaces.h"
#include "libutil/Exceptions.h"

pointxyz<double> sphericalToVector(double phi, double theta, double r) {
  return pointxyz<double>(r * std::sin(theta) * std::sin(phi), r * std::cos(theta),
                          r * std::sin(theta) * std::cos(phi));
}

double vectorToPhi(const vec3& v) {
  // atan2 gives (-pi, pi], so negative results move up one turn: (-1, 0, 0) gives -pi/2 and then 3
  // pi/2.
  double phi = (v.x == 0 && v.z == 0) ? 0.0 : std::atan2(v.x, v.z);
  if (phi < 0)
    phi += twoPi;
  return phi;
}

// The vector must not have zero length, since the division would give NaN.
double vectorToTheta(const vec3& v) { return std::acos(v.y / norm(v)); }

double wrapAngle(double a) {
  // fmod keeps the sign of its argument: -pi/2 stays -pi/2 and needs a turn added, while 5 pi
  // becomes pi.
  double wrapped = std::fmod(a, twoPi);
  if (wrapped < 0)
    wrapped += twoPi;
  return wrapped;
}

vec3 rotateByAngles(const vec3& angles, const vec3& v) {
  const double a = angles.x, b = angles.y, c = angles.z;
  vec3 r = v;
  // Each step works on the result of the one before, so the order z, x, y matters. Positive angles
  // turn +x towards -y here, then +z towards +y, then +z towards +x, the way phi grows.
  r = vec3(std::cos(c) * r.x + std::sin(c) * r.y, -std::sin(c) * r.x + std::cos(c) * r.y, r.z);
  r = vec3(r.x, std::cos(b) * r.y + std::sin(b) * r.z, -std::sin(b) * r.y + std::cos(b) * r.z);
  r = vec3(std::cos(a) * r.x + std::sin(a) * r.z, r.y, -std::sin(a) * r.x + std::cos(a) * r.z);
  return r;
}

double horizontalFov(double diagonalFov, double width, double height) {
  const double diagonal = std::sqrt(width * width + height * height);
  // The tangent of the half angle scales with the side, not the angle itself. For 90 degrees
  // across 800 x 600 the diagonal is 1000, giving 2 atan(0.8), about 77 degrees; verticalFov gives
  // 2 atan(0.6), about 62.
  return 2 * std::atan(std::tan(diagonalFov / 2) * width / diagonal);
}

double verticalFov(double diagonalFov, double width, double height) {
  const double diagonal = std::sqrt(width * width + height * height);
  return 2 * std::atan(std::tan(diagonalFov / 2) * height / diagonal);
}

IGeometry::~IGeometry() = default;

pointxyz<double> SphericalGeometry::imageToPoint(double phi, double theta) const {
  return sphericalToVector(phi, theta, 1);
}

ImageCoordinates SphericalGeometry::rayToImage(const pointxyz<double>&,
                                               const pointxyz<double>& direction) const {
  const vec3 d(direction);
  return ImageCoordinates{vectorToPhi(d), vectorToTheta(d)};
}

FlatGeometry::FlatGeometry(const pointxyz<double>& origin, const pointxyz<double>& du,
                           const pointxyz<double>& dv)
    : origin(origin), du(du), dv(dv) {}

// Doubling the half axes makes (0.5, 0.5) land on the center again.
FlatGeometry::FlatGeometry(const Rectangle& r)
    : origin(r.center - r.halfU - r.halfV), du(r.halfU * 2.0), dv(r.halfV * 2.0) {}

pointxyz<double> FlatGeometry::imageToPoint(double u, double v) const {
  return origin + du * u + dv * v;
}

ImageCoordinates FlatGeometry::rayToImage(const pointxyz<double>& position,
                                          const pointxyz<double>& direction) const {
  // The result reads u and v straight from x and -y, which holds only for unit axes.
  KALVORA_CHECK(norm(vec3(du) - vec3(1, 0, 0)) < 1e-6 && norm(vec3(dv) - vec3(0, -1, 0)) < 1e-6,
                "FlatGeometry::rayToImage");
  // The ray must reach the plane: a direction parallel to it, or pointing away
  // from it, meets no image point.
  const double distance = origin.z - position.z;
  KALVORA_CHECK(direction.z != 0 && distance / direction.z > 0, "FlatGeometry::rayToImage");
  // With origin (0, 0, 1), the eye at 0 and direction (1, -1, 2), the scale is 0.5 and the image
  // point (0.5, 0.5).
  const pointxyz<double> p = position + direction * (distance / direction.z) - origin;
  return ImageCoordinates{p.x, -p.y};
}

FlatGeometry cubeFaceGeometry(int face) {
  const CubeFace& f = cubeFace(face);
  const auto point = [](const double(&v)[3]) { return pointxyz<double>(v[0], v[1], v[2]); };
  return FlatGeometry(FlatGeometry::Rectangle{point(f.centre), point(f.halfU), point(f.halfV)});
}
