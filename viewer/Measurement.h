#pragma once
// Measurement in the viewer: the behaviors of the measuring modes.

#include "viewer/IBehavior.h"
#include "viewer/ViewerMode.h"

// The behavior that leads a measuring mode (angles, stereo points, lines), or null
// while this build has none for it; the mode then navigates only.
IBehavior* makeMeasurementBehavior(ViewerMode mode);
