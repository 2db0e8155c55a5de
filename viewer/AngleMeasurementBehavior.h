#pragma once
// The measuring of angles: a direction is picked in two clicks, the first zooming
// into the clicked point, the second taking the direction there and zooming back
// out. The stereo modes build on it. Owned by the viewer (see IBehavior); GUI
// thread only.

#include "viewer/IBehavior.h"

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
