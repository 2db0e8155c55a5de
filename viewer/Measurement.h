#pragma once
// Measurement in the viewer: the stereo computation and the behaviors of the
// measuring modes. A direction is picked in two clicks: the first zooms into the
// clicked point, the second takes the direction there and zooms back out. With two
// panoramas taken one above the other, a direction in each gives a point in space.
//
// The behaviors are owned by the viewer (see IBehavior); GUI thread only.

#include "viewer/IBehavior.h"
#include "viewer/IStereoMeasurement.h"
#include "viewer/MeasurementLine.h"
#include "viewer/MeasurementPoint.h"
#include "viewer/ViewerMode.h"

#include <string>

// ---------------------------------------------------------------- the stereo computation

// The point seen at polar angle thetaUpper from the upper eye (at the origin) and
// thetaLower from the lower eye, `base` below it, on the meridian phi. The lower eye
// sees a point at a smaller polar angle than the upper one.
vec3 triangulate(double base, double thetaUpper, double thetaLower, double phi);
// The triangulated point with how far it moves when every angle moves by 0.03
// degrees the way that lengthens the distance.
MeasurementPoint stereoPoint(double base, double thetaUpper, double thetaLower, double phi);
// The lower image's heading against the upper one that one point shows, in [-pi, pi].
double headingSample(double phiUpper, double phiLower);
// The heading averaged over `samples` earlier points and the new sample `delta`,
// which is taken relative to the heading already applied.
double averageHeading(double heading, unsigned samples, double delta);

// What a stereo measurement knows of its pair of images; a change between the point
// and line modes hands it on whole.
struct StereoState {
  double baseDistance = 0.6;
  double thetaUpper = 0;
  double thetaLower = -1.0;
  double phiUpper = 0;
  double phiLower = 0;
  unsigned headingSamples = 0;
  int upperId = 0;
  int lowerId = 1;
  bool upperMeasured = false;
  bool lowerMeasured = false;
};

// Where the second direction of a pair can lie: once the heading is known, on the
// meridian of the first direction and on the right side of it.
struct MeasurableWindow {
  double lowestTheta, highestTheta;
  double lo, hi; // pan window; lo >= hi when it crosses 0
  // Strict comparisons throughout.
  bool contains(double phi, double theta) const;
};
// `imageWidth` is the width in pixels of the current image's container: zoomed in,
// the pan window is about a pixel either side.
MeasurableWindow measurableWindow(const StereoState& state, int currentImage, bool zoomedIn,
                                  unsigned imageWidth);

// ---------------------------------------------------------------- behaviors

// Mode 5: Control + left click zooms into the clicked point (the first click), then
// takes the direction there (the second) and reports it as an angle.
class AngleMeasurementBehavior : public IBehavior {
public:
  bool onMouseDown(int x, int y, int& button, ModifierState state) override;
  bool onMouseWheel(int steps, int x, int y, ModifierState state) override;
  bool onChar(char key, ModifierState state) override;
  bool onKeyDown(char key, ModifierState state) override;
  bool onKeyUp(char key, ModifierState state) override;
  ViewerCursor getCursor() override;

  // Cancels the step in progress; false when there was none.
  virtual bool undo();
  virtual void reportDirection(int imageIndex, double phi, double theta);

  bool isZoomedIn() const;

protected:
  // Hotspots are hidden while the measuring cross is shown: they would cover the
  // point being measured.
  void refreshCursor();
  void restoreView();

  double savedFov = 0;
  double savedPhi = 0;
  double savedTheta = 0;
  // Control alone is held.
  bool measureKey = false;
};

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

// The behavior that leads a measuring mode (angles, stereo points, lines), or null
// for any other mode.
IBehavior* makeMeasurementBehavior(ViewerMode mode);
