#pragma once
// A measured point in the world frame (upper eye at the origin, metres) with the
// change of its position under a small change of the measured angles.

#include "viewer/Geometry.h"

struct MeasurementPoint {
  vec3 position;
  vec3 error;

  // A line in progress holds no first point while its position is the origin: no
  // measurable point lies in the upper eye.
  bool isEmpty() const { return position.x == 0 && position.y == 0 && position.z == 0; }
  // Equal positions make equal points, whatever their errors.
  bool operator==(const MeasurementPoint& o) const {
    return position.x == o.position.x && position.y == o.position.y && position.z == o.position.z;
  }
};
