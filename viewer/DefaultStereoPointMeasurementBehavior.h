#pragma once
// The measuring of stereo points on a pair of panoramas taken one above the other
// (see Stereo.h). GUI thread only.

#include "viewer/AngleMeasurementBehavior.h"
#include "viewer/IStereoMeasurement.h"
#include "viewer/MeasurementPoint.h"
#include "viewer/Stereo.h"

#include <string>

// Mode 6: a direction in each image of a pair gives a point; each point refines the
// lower image's heading against the upper one.
class DefaultStereoPointMeasurementBehavior : public AngleMeasurementBehavior,
                                              public IStereoMeasurement {
public:
  bool onMouseDown(int x, int y, int& button, ModifierState state) override;
  bool onMouseMove(int x, int y, ModifierState state) override;
  bool draw(IRenderer& renderer) override;
  // Needs exactly two open images.
  void attach(KalvoraViewer* viewer) override;
  ViewerCursor getCursor() override;
  bool undo() override;
  void reportDirection(int imageIndex, double phi, double theta) override;
  virtual void reportPoint(const MeasurementPoint& point);

  // Whether the second direction of a pair can lie under window pixel (x, y).
  bool isMeasurable(int x, int y) const;
  const StereoState& getState() const { return state; }

  // IStereoMeasurement
  unsigned getHeadingSampleCount() const override { return state.headingSamples; }
  int getUpperImageId() const override { return state.upperId; }
  int getLowerImageId() const override { return state.lowerId; }
  double getBaseDistance() const override { return state.baseDistance; }
  void deserialize(const std::string& text) override;
  void takeOverMeasurement(IStereoMeasurement& previous) override;

protected:
  StereoState state;
};
