#pragma once
// The measuring of lines between stereo points. GUI thread only.

#include "viewer/DefaultStereoPointMeasurementBehavior.h"
#include "viewer/MeasurementPoint.h"

// Mode 7: every second stereo point completes a line.
class LineMeasurementBehavior : public DefaultStereoPointMeasurementBehavior {
public:
  bool draw(IRenderer& renderer) override;
  bool undo() override;
  void reportPoint(const MeasurementPoint& point) override;

  const MeasurementPoint& getFirstPoint() const { return firstPoint; }

private:
  // Empty while no line is begun.
  MeasurementPoint firstPoint;
  unsigned lineCount = 0;
};
