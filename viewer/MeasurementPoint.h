#pragma once
// A measured point in the world frame (upper eye at the origin, metres) with the
// change of its position under a small change of the measured angles.

#include "viewer/Geometry.h"

struct MeasurementPoint {
  vec3 position;
  vec3 error;
};
