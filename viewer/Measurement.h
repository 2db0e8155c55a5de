#pragma once
// Measurement in the viewer: the behaviors of the measuring modes (angles, stereo
// points, lines), built on the stereo computation in Stereo.h. A direction is picked
// in two clicks: the first zooms into the clicked point, the second takes the
// direction there and zooms back out. With two panoramas taken one above the other,
// a direction in each gives a point in space.
//
// The behaviors are owned by the viewer (see IBehavior); GUI thread only.

#include "viewer/AngleMeasurementBehavior.h"
#include "viewer/DefaultStereoPointMeasurementBehavior.h"
#include "viewer/LineMeasurementBehavior.h"
#include "viewer/MeasurementLine.h"
#include "viewer/Stereo.h"
#include "viewer/ViewerMode.h"

// The behavior that leads a measuring mode (angles, stereo points, lines), or null
// for any other mode.
IBehavior* makeMeasurementBehavior(ViewerMode mode);
