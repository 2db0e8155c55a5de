#include "libimageio/CubeFaces.h"

#include "libutil/Exceptions.h"

namespace {
const CubeFace faces[cubeFaceCount] = {
    {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}, 5},   {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}, 0},
    {{0, 0, -1}, {-1, 0, 0}, {0, -1, 0}, 4}, {{-1, 0, 0}, {0, 0, 1}, {0, -1, 0}, 1},
    {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, 2},    {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}, 3},
};
} // namespace

const CubeFace& cubeFace(int face) {
  KALVORA_CHECK(face >= 0 && face < cubeFaceCount, "cubeFace");
  return faces[face];
}

void cubeFaceDirection(int face, double u, double v, double direction[3]) {
  const CubeFace& f = cubeFace(face);
  // From the top-left corner, in the viewer's FlatGeometry arithmetic, so that both
  // give the same bits for the same pixel.
  for (int axis = 0; axis < 3; ++axis) {
    const double corner = f.centre[axis] - f.halfU[axis] - f.halfV[axis];
    direction[axis] = corner + f.halfU[axis] * 2.0 * u + f.halfV[axis] * 2.0 * v;
  }
}
