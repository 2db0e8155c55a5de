/*
 * Turns a measuring mode into a newly allocated behavior, which the caller has to take over or
 * delete.
 */
#include "viewer/Measurement.h"

IBehavior* makeMeasurementBehavior(ViewerMode mode) {
  switch (mode) {
  case ViewerMode::angleMeasurement: return new AngleMeasurementBehavior;
  case ViewerMode::pointMeasurement: return new DefaultStereoPointMeasurementBehavior;
  case ViewerMode::lineMeasurement: return new LineMeasurementBehavior;
  default: return nullptr;
  }
}
