#pragma once
// An interchangeable piece of interaction: the viewer offers every input event,
// timer tick and frame to its behaviors front to back, and the first that reports
// an event as handled ends its dispatch. The defaults handle nothing.
//
// Owned by the viewer from pushBehavior until the next mode change or the closing
// of the images; GUI thread only.

#include "viewer/ModifierState.h"
#include "viewer/ViewerCursor.h"

class IRenderer;
class KalvoraViewer;

class IBehavior {
public:
  virtual ~IBehavior();
  // `button` may be changed for the behaviors behind this one.
  virtual bool onMouseDown(int x, int y, int& button, ModifierState state);
  virtual bool onMouseUp(int x, int y, int& button, ModifierState state);
  virtual bool onMouseMove(int x, int y, ModifierState state);
  virtual bool onMouseWheel(int steps, int x, int y, ModifierState state);
  virtual bool onChar(char key, ModifierState state);
  virtual bool onKeyDown(char key, ModifierState state);
  virtual bool onKeyUp(char key, ModifierState state);
  // Seconds since the last tick, at most 0.08.
  virtual bool onTimer(double seconds);
  // True stops the drawing of the behaviors behind this one.
  virtual bool draw(IRenderer& renderer);
  virtual void attach(KalvoraViewer* viewer);
  virtual ViewerCursor getCursor();

protected:
  KalvoraViewer* viewer = nullptr; // not owned
};
