#pragma once
// The part of space a camera sees, for culling tiles.

#include "viewer/Geometry.h"

#include <array>

// Six planes (a, b, c, d) with (a, b, c) of unit length: right, left, bottom, top,
// far, near. A point is inside where a x + b y + c z + d >= 0 for every plane.
struct Frustum {
  enum Plane { right, left, bottom, top, far, near };
  std::array<std::array<double, 4>, 6> planes{};

  // False only when one plane has the whole box outside; boxes that straddle a
  // plane count as visible.
  bool intersectsBox(const pointxyz<double>& minimum, const pointxyz<double>& maximum) const;
};
