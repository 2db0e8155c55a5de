/*
 * Tests a box against six planes, using one corner per plane.
 */
#include "viewer/Frustum.h"

bool Frustum::intersectsBox(const pointxyz<double>& minimum,
                            const pointxyz<double>& maximum) const {
  for (const auto& p : planes) {
    // Picks the corner furthest along the normal: if that is outside, the whole box is.
    const double x = p[0] < 0 ? minimum.x : maximum.x;
    const double y = p[1] < 0 ? minimum.y : maximum.y;
    const double z = p[2] < 0 ? minimum.z : maximum.z;
    if (p[0] * x + p[1] * y + p[2] * z + p[3] < 0)
      return false;
  }
  return true;
}
