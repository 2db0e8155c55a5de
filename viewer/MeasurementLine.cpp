#include "viewer/MeasurementLine.h"

#include "libutil/StringConversion.h"

#include <cmath>

const std::string lengthUnit = "m";

namespace {
// The eight corners of the box spanned by an error vector; corner 0 is the vector.
vec3 errorCorner(const vec3& e, int i) {
  return vec3(i & 1 ? -e.x : e.x, i & 2 ? -e.y : e.y, i & 4 ? -e.z : e.z);
}
} // namespace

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
