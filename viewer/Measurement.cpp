#include "viewer/Measurement.h"

KalvoraViewer::IBehavior* makeMeasurementBehavior(int) { return nullptr; }
