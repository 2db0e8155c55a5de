#pragma once
// Navigation and icon dragging. Navigation works like a joystick: a press remembers
// the press point, and while the button is held the pointer's distance from it sets
// a speed; ticks move the view by speed times time. After the release the speed
// halves on every tick and the view glides to a stop.

#include "viewer/IBehavior.h"

// Pointer offset in pixels to speed: sign(d) (d / 640)^2.
double speedCurve(double offset);

class DefaultBehavior : public IBehavior {
public:
  enum class DragMode { none, lookAround, slide, zoom, exposure };

  bool onMouseMove(int x, int y, ModifierState state) override;
  bool onMouseWheel(int steps, int x, int y, ModifierState state) override;
  bool onChar(char key, ModifierState state) override;
  bool onTimer(double seconds) override;
  ViewerCursor getCursor() override;

  DragMode getDragMode() const { return dragMode; }
  double getSpeedX() const { return speedX; }
  double getSpeedY() const { return speedY; }
  bool isDragging() const { return dragging; }
  bool hasMoved() const { return moved; }

protected:
  bool endDrag(int button);

  int pressX = 0, pressY = 0;
  double speedX = 0, speedY = 0;
  DragMode dragMode = DragMode::none;
  bool dragging = false;
  bool moved = false;
};

// Panoramas: left drag looks around, right drag zooms (with control: exposure); the
// keys 8, 2, 4, 6 look up, down, left and right.
class SphericalBehavior : public DefaultBehavior {
public:
  bool onMouseDown(int x, int y, int& button, ModifierState state) override;
  bool onMouseUp(int x, int y, int& button, ModifierState state) override;
  bool onChar(char key, ModifierState state) override;
};

// Flat images: left drag slides after a dead zone, right drag zooms; space pages.
class FlatBehavior : public DefaultBehavior {
public:
  bool onMouseDown(int x, int y, int& button, ModifierState state) override;
  bool onMouseUp(int x, int y, int& button, ModifierState state) override;
  bool onChar(char key, ModifierState state) override;
};

// Shift highlights the icon under the pointer; shift + left drag moves it, and
// with control moves it away from its anchor. Once grabbed, the icon is dragged
// until the button comes up, whatever shift does meanwhile: the highlight follows
// shift, the drag does not.
class MoveIconHotspotBehavior : public IBehavior {
public:
  enum class DragMode { none, move, offset };

  bool onMouseDown(int x, int y, int& button, ModifierState state) override;
  bool onMouseUp(int x, int y, int& button, ModifierState state) override;
  bool onMouseMove(int x, int y, ModifierState state) override;
  bool onKeyDown(char key, ModifierState state) override;
  bool onKeyUp(char key, ModifierState state) override;

  int getSelectedIcon() const { return selectedIcon; }
  DragMode getDragMode() const { return dragMode; }

private:
  void updateSelection(ModifierState state);

  DragMode dragMode = DragMode::none;
  bool shiftHeld = false;
  bool moved = false;
  int selectedIcon = 0; // highlighted
  int draggedIcon = 0;
  double grabU = 0, grabV = 0;
  double startU = 0, startV = 0;
};
