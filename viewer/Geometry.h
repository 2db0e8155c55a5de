#pragma once
// Points, vectors and the two projection geometries that place image coordinates in
// the viewer's world.
//
// World frame: right-handed, +y up. phi is the pan angle about +y (0 along +z, pi/2
// along +x), theta the polar angle from +y (0 up, pi/2 horizontal, pi down).

#include <cmath>

constexpr double twoPi = 6.283185307179586;
constexpr double halfPi = 1.5707963267948966;

// A homogeneous point. Sum, difference and scaling act on x, y, z and give w = 1.
template <typename T> struct pointxyz {
  T x = 0, y = 0, z = 0, w = 1;

  pointxyz() = default;
  pointxyz(T x, T y, T z, T w = 1) : x(x), y(y), z(z), w(w) {}

  pointxyz operator+(const pointxyz& o) const { return pointxyz(x + o.x, y + o.y, z + o.z); }
  pointxyz operator-(const pointxyz& o) const { return pointxyz(x - o.x, y - o.y, z - o.z); }
  pointxyz operator*(T s) const { return pointxyz(x * s, y * s, z * s); }
  bool operator==(const pointxyz& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
};

template <typename T> pointxyz<T> operator*(T s, const pointxyz<T>& p) { return p * s; }

struct vec3 {
  double x = 0, y = 0, z = 0;

  vec3() = default;
  vec3(double x, double y, double z) : x(x), y(y), z(z) {}
  // The point read as a 3-vector: (x / w, y / w, z / w).
  explicit vec3(const pointxyz<double>& p) : x(p.x / p.w), y(p.y / p.w), z(p.z / p.w) {}

  vec3 operator+(const vec3& o) const { return vec3(x + o.x, y + o.y, z + o.z); }
  vec3 operator-(const vec3& o) const { return vec3(x - o.x, y - o.y, z - o.z); }
  vec3 operator-() const { return vec3(-x, -y, -z); }
  vec3 operator*(double s) const { return vec3(x * s, y * s, z * s); }
  vec3 operator/(double s) const { return vec3(x / s, y / s, z / s); }
  pointxyz<double> toPoint() const { return pointxyz<double>(x, y, z); }
};

inline vec3 operator*(double s, const vec3& v) { return v * s; }
inline double dot(const vec3& a, const vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec3 cross(const vec3& a, const vec3& b) {
  return vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline double norm(const vec3& v) { return std::sqrt(dot(v, v)); }
inline vec3 normalise(const vec3& v) { return v / norm(v); }

// (r sin(theta) sin(phi), r cos(theta), r sin(theta) cos(phi)).
pointxyz<double> sphericalToVector(double phi, double theta, double r);
// atan2(x, z) in [0, 2 pi); 0 when x and z are both 0.
double vectorToPhi(const vec3& v);
double vectorToTheta(const vec3& v);
// fmod(a, 2 pi), brought into [0, 2 pi).
double wrapAngle(double a);
// Turns v about z by angles.z, then about x by angles.y, then about y by angles.x.
vec3 rotateByAngles(const vec3& angles, const vec3& v);

// The horizontal and vertical fields of view that a diagonal one gives a viewport.
double horizontalFov(double diagonalFov, double width, double height);
double verticalFov(double diagonalFov, double width, double height);

struct ImageCoordinates {
  double u = 0;
  double v = 0;
};

class IGeometry {
public:
  virtual ~IGeometry();
  virtual pointxyz<double> imageToPoint(double u, double v) const = 0;
  virtual ImageCoordinates rayToImage(const pointxyz<double>& position,
                                      const pointxyz<double>& direction) const = 0;
};

// Image coordinates are (phi, theta).
class SphericalGeometry : public IGeometry {
public:
  pointxyz<double> imageToPoint(double phi, double theta) const override;
  // The position is ignored: a panorama is seen from its centre.
  ImageCoordinates rayToImage(const pointxyz<double>& position,
                              const pointxyz<double>& direction) const override;
};

// A plane: image point (u, v) is origin + u du + v dv.
class FlatGeometry : public IGeometry {
public:
  // A rectangle around `center`: (u, v) in [0, 1]^2 covers center +- halfU +- halfV
  // with (0, 0) at center - halfU - halfV.
  struct Rectangle {
    pointxyz<double> center, halfU, halfV;
  };

  FlatGeometry(const pointxyz<double>& origin, const pointxyz<double>& du,
               const pointxyz<double>& dv);
  explicit FlatGeometry(const Rectangle& rectangle);

  pointxyz<double> imageToPoint(double u, double v) const override;
  // Where the ray from `position` along `direction` (of any length) meets the
  // image's plane. Only for the standard axes (du = +x, dv = -y) and a ray that
  // reaches the plane; anything else is a programming error.
  ImageCoordinates rayToImage(const pointxyz<double>& position,
                              const pointxyz<double>& direction) const override;

  const pointxyz<double>& getOrigin() const { return origin; }
  const pointxyz<double>& getDu() const { return du; }
  const pointxyz<double>& getDv() const { return dv; }

private:
  pointxyz<double> origin;
  pointxyz<double> du;
  pointxyz<double> dv;
};

// The geometry of face 0..5 of a cube image: the faces lie on the cube of side 2
// around the eye.
FlatGeometry cubeFaceGeometry(int face);
