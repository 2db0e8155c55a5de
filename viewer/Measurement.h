#pragma once
// Measurement in the viewer: the records the host hears about and the behaviors of
// the measuring modes.

#include "viewer/Geometry.h"
#include "viewer/KalvoraViewer.h"

// A measured point in the world frame (upper eye at the origin, metres) with the
// change of its position under a small change of the measured angles.
struct MeasurementPoint {
  vec3 position;
  vec3 error;
};

// The behavior that leads the measuring mode (5 angles, 6 stereo points, 7 lines),
// or null while this build has none for it; the mode then navigates only.
KalvoraViewer::IBehavior* makeMeasurementBehavior(int mode);
