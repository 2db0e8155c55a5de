/*
 * Turns two clicks into one reported direction, with the view itself telling them apart:
 * isZoomedIn decides whether a click is the first or the second. The first saves the view and
 * starts a transition to the smallest field of view; the second reads the direction under the
 * pointer, puts the saved view back and passes the angles to the event handler. Key presses, key
 * releases and wheel turns go through refreshCursor, so cursor and hotspots follow Control and the
 * zoom.
 */
#include "viewer/AngleMeasurementBehavior.h"

#include "viewer/AngleMeasurement.h"
#include "viewer/IEventHandler.h"
#include "viewer/IInternalEventHandler.h"
#include "viewer/KalvoraViewer.h"

bool AngleMeasurementBehavior::isZoomedIn() const {
  // The margin lets a field of view that rounding left just above the minimum count as zoomed in.
  return viewer->getFov() <= viewer->getMinFov() + 0.001;
}

bool AngleMeasurementBehavior::onMouseDown(int x, int y, int& button, ModifierState state) {
  // An exact match: Control with Shift held as well is not a measuring click.
  if (state != controlKey || button != leftButton)
    return false;
  if (!isZoomedIn()) {
    savedFov = viewer->getFov();
    savedPhi = viewer->getPhi();
    savedTheta = viewer->getTheta();
    // Where the clicked point ends up at the largest magnification, reached by an
    // animation from the view as it is.
    viewer->zoomAt(viewer->getMinFov(), x, y);
    const double targetPhi = viewer->getPhi();
    const double targetTheta = viewer->getTheta();
    viewer->setPhi(savedPhi);
    viewer->setTheta(savedTheta);
    viewer->setFov(savedFov);
    viewer->startTransition(targetPhi, targetTheta, viewer->getMinFov(), 0.5);
    return true;
  }
  // Read before restoreView, since the same pixel means another direction once the view is back.
  const vec3 d = viewer->pixelToDirection(x, y);
  restoreView();
  reportDirection(viewer->getCurrentImageId(), vectorToPhi(d), vectorToTheta(d));
  return false;
}

void AngleMeasurementBehavior::restoreView() {
  // savedFov starts at 0, so nothing is restored before a first click has saved a view, nor when
  // the view is already at least as wide as the saved one.
  if (viewer->getFov() < savedFov) {
    viewer->setPhi(savedPhi);
    viewer->setTheta(savedTheta);
    viewer->setFov(savedFov);
  }
}

bool AngleMeasurementBehavior::undo() {
  if (!isZoomedIn() || !(viewer->getFov() < savedFov))
    return false;
  restoreView();
  return true;
}

void AngleMeasurementBehavior::refreshCursor() {
  viewer->getInternalHandler()->updateCursor();
  const ViewerCursor cursor = getCursor();
  viewer->showHotspots =
      !(cursor == ViewerCursor::measureCross || cursor == ViewerCursor::blockedMeasureCross);
}

bool AngleMeasurementBehavior::onMouseWheel(int, int, int, ModifierState) {
  refreshCursor();
  return false;
}

bool AngleMeasurementBehavior::onChar(char key, ModifierState) { return key == 'u' && undo(); }

bool AngleMeasurementBehavior::onKeyDown(char, ModifierState state) {
  measureKey = state == controlKey;
  refreshCursor();
  return false;
}

bool AngleMeasurementBehavior::onKeyUp(char, ModifierState state) {
  measureKey = state == controlKey;
  refreshCursor();
  return false;
}

ViewerCursor AngleMeasurementBehavior::getCursor() {
  if (!measureKey)
    return ViewerCursor::none;
  return isZoomedIn() ? ViewerCursor::measureCross : ViewerCursor::measureMagnifier;
}

void AngleMeasurementBehavior::reportDirection(int imageIndex, double phi, double theta) {
  AngleMeasurement measurement;
  measurement.imageIndex = imageIndex;
  measurement.phi = phi;
  measurement.theta = theta;
  viewer->getEventHandler()->angleMeasured(measurement);
}
