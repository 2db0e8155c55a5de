#include "viewer/Measurement.h"

IBehavior* makeMeasurementBehavior(ViewerMode) { return nullptr; }
