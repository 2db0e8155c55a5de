/*
 * Turns pointer, wheel, key and timer events into changes of the view, the tone settings and the
 * icons. In navigation a press picks a drag mode, mouse moves only set speeds, and onTimer applies
 * them, so a drag moves nothing without ticks. endDrag clears dragging but leaves the drag mode
 * set, which is how onTimer tells a glide from rest. Icon dragging needs no timer: each move
 * places the icon at once, measured from values taken at the press.
 */
#include "viewer/Behaviors.h"

#include "viewer/Hotspots.h"
#include "viewer/KalvoraViewer.h"
#include "viewer/Renderer.h"

#include <algorithm>
#include <cmath>

namespace {
// Below a tenth of a degree per second a glide stops.
constexpr double glideStop = 0.0017453292519943296;
constexpr int deadZone = 10;
} // namespace

// Squaring loses the sign, so it is put back: 64 pixels give 0.01, -320 pixels give -0.25.
double speedCurve(double offset) {
  const double scaled = offset / 640.0;
  return (offset < 0 ? -1.0 : 1.0) * scaled * scaled;
}

// ---------------------------------------------------------------- DefaultBehavior

bool DefaultBehavior::onMouseMove(int x, int y, ModifierState) {
  if (!dragging)
    return false;
  const int dx = x - pressX, dy = y - pressY;
  const double fov = viewer->getFov();
  switch (dragMode) {
  case DragMode::lookAround:
    // Scaled by the field of view, so a zoomed-in view turns more slowly. With a field of view of
    // 1, 320 pixels give 0.25 * 1 * 8 = 2 radians per second.
    speedX = speedCurve(dx) * fov * 8;
    speedY = speedCurve(dy) * fov * 8;
    moved = true;
    break;
  case DragMode::slide:
    // Once the pointer has left the dead zone, moved keeps this branch open, so coming back
    // towards the press point slows the slide down to zero instead of leaving the last speed in
    // force.
    if (std::abs(dy) > deadZone || std::abs(dx) > deadZone || moved) {
      speedX = speedCurve(dx) * fov * 8;
      speedY = speedCurve(dy) * fov * 8;
      moved = true;
    }
    break;
  case DragMode::zoom:
  case DragMode::exposure:
    if (std::abs(dy) > deadZone || moved) {
      // Linear in pixels, unlike the other modes, and positive when the pointer is above the press
      // point.
      speedY = pressY - y;
      moved = true;
    }
    break;
  default: break;
  }
  // Stays off through the glide as well; onTimer turns it back on when the glide ends.
  viewer->sharpenEnabled = false;
  return true;
}

bool DefaultBehavior::onTimer(double dt) {
  // Button up but mode still set means gliding. The halving is per tick, whatever dt is: a speed
  // of 2 falls below glideStop on the 11th tick. Clearing the mode there ends the glide, and the
  // redraw shows the resting view with sharpening.
  if (!dragging && dragMode != DragMode::none) {
    speedX /= 2;
    speedY /= 2;
    if (std::abs(speedX) + std::abs(speedY) < glideStop) {
      dragMode = DragMode::none;
      viewer->sharpenEnabled = true;
      viewer->requestRedraw();
      return false;
    }
  }
  switch (dragMode) {
  case DragMode::lookAround:
    viewer->setPhi(viewer->getPhi() + dt * speedX);
    viewer->setTheta(viewer->getTheta() + dt * speedY);
    viewer->notifyViewChanged();
    break;
  case DragMode::slide:
    // While the button is held inside the dead zone the speeds are 0, and this keeps such ticks
    // from announcing a view change.
    if (std::abs(speedX) + std::abs(speedY) > 0.001) {
      viewer->setX(viewer->getX() + dt * speedX);
      viewer->setY(viewer->getY() - dt * speedY);
      viewer->notifyViewChanged();
    }
    break;
  // A power makes the zoom even at every magnification: 100 pixels up for one second divides the
  // field of view by 1.01^100, about 2.7. For exposure the same drag adds 100 * 0.02 = 2 to the
  // f-stop.
  case DragMode::zoom: viewer->setFov(viewer->getFov() / std::pow(1.01, dt * speedY)); break;
  case DragMode::exposure: viewer->setFStop(viewer->getFStop() + dt * speedY * 0.02); break;
  default: break;
  }
  return false;
}

bool DefaultBehavior::onMouseWheel(int steps, int x, int y, ModifierState state) {
  // Exposure wins over Control when both apply. Without Control the zoom calls get -1, -1 in place
  // of a pointer position.
  const bool exposureWheel = (state & altKey) || (viewer->getButtons() & rightButton);
  const bool aboutPointer = (state & controlKey) != 0;
  if (steps >= 1) {
    if (exposureWheel)
      viewer->increaseFStop(steps);
    else if (aboutPointer)
      viewer->zoomIn(steps, x, y);
    else
      viewer->zoomIn(steps, -1, -1);
  } else {
    if (exposureWheel)
      viewer->decreaseFStop(-steps);
    else if (aboutPointer)
      viewer->zoomOut(-steps, x, y);
    else
      viewer->zoomOut(-steps, -1, -1);
  }
  // With a button held, this makes endDrag return true on release, as a real drag would.
  moved = true;
  return true;
}

bool DefaultBehavior::onChar(char key, ModifierState) {
  const ToneSettings& tone = viewer->getToneSettings();
  switch (key) {
  case 'h': viewer->showHelp = !viewer->showHelp; return true;
  case 'i': viewer->infoFlags ^= showInformation; return true;
  case '\\': viewer->infoFlags ^= showServiceInformation; return true;
  case 'w': viewer->autoWhiteBalance = !viewer->autoWhiteBalance; return true;
  case 's':
    // The check keeps the modulo from dividing by zero; after the last image the selection wraps
    // round to 0.
    if (viewer->getImageCount() > 0)
      viewer->selectImage((viewer->getCurrentImageId() + 1) %
                          static_cast<int>(viewer->getImageCount()));
    return true;
  case 'c':
    // Deletes this behavior with the others: nothing of it may be touched afterwards.
    viewer->closeImages();
    return true;
  case '+': viewer->zoomIn(1, -1, -1); return true;
  case '-': viewer->zoomOut(1, -1, -1); return true;
  case '*': viewer->increaseFStop(1); return true;
  case '/': viewer->decreaseFStop(1); return true;
  // Steps of 0.1f from 2 end a little below 0.1: the floor catches the last one.
  case '<': viewer->setGamma(tone.gamma - 0.1f); return true;
  case '>': viewer->setGamma(tone.gamma + 0.1f); return true;
  case 'm': viewer->setDesaturation(tone.desaturation - 0.05f); return true;
  case 'n': viewer->setDesaturation(tone.desaturation + 0.05f); return true;
  case ',': viewer->setSharpenAmount(viewer->sharpenAmount - 0.2f); return true;
  case '.': viewer->setSharpenAmount(viewer->sharpenAmount + 0.2f); return true;
  default: return false;
  }
}

ViewerCursor DefaultBehavior::getCursor() { return ViewerCursor::pan; }

// Returns whether anything moved since the last press, for whichever button came up. dragMode is
// left alone on purpose: onTimer needs it to glide on and clears it itself.
bool DefaultBehavior::endDrag(int button) {
  if (button == leftButton || button == rightButton)
    dragging = false;
  return moved;
}

// ---------------------------------------------------------------- SphericalBehavior

bool SphericalBehavior::onMouseDown(int x, int y, int& button, ModifierState state) {
  const bool control = (state & controlKey) != 0;
  // Control + left starts no drag here; it is the click that AngleMeasurementBehavior takes.
  if ((button == leftButton && !control) || button == rightButton) {
    pressX = x;
    pressY = y;
    dragMode = button == leftButton ? DragMode::lookAround
               : control            ? DragMode::exposure
                                    : DragMode::zoom;
    // Stops a glide still running from the previous drag, whose speeds would otherwise carry over
    // into the new mode.
    speedX = speedY = 0;
    dragging = true;
  }
  moved = false;
  return false;
}

bool SphericalBehavior::onMouseUp(int, int, int& button, ModifierState) { return endDrag(button); }

bool SphericalBehavior::onChar(char key, ModifierState state) {
  // A twentieth of the field of view, so a key press shifts the picture by a similar share of the
  // window at any zoom.
  const double step = 0.05 * viewer->getFov();
  switch (key) {
  case '8': viewer->setTheta(viewer->getTheta() - step); return true;
  case '2': viewer->setTheta(viewer->getTheta() + step); return true;
  case '4': viewer->setPhi(viewer->getPhi() - step); return true;
  case '6': viewer->setPhi(viewer->getPhi() + step); return true;
  default: return DefaultBehavior::onChar(key, state);
  }
}

// ---------------------------------------------------------------- FlatBehavior

bool FlatBehavior::onMouseDown(int x, int y, int& button, ModifierState) {
  if (button == leftButton || button == rightButton) {
    pressX = x;
    pressY = y;
    dragMode = button == leftButton ? DragMode::slide : DragMode::zoom;
    speedX = speedY = 0;
    dragging = true;
  }
  moved = false;
  return false;
}

bool FlatBehavior::onMouseUp(int, int, int& button, ModifierState) { return endDrag(button); }

bool FlatBehavior::onChar(char key, ModifierState state) {
  if (key == ' ') {
    const double direction = (state & shiftKey) ? -1.0 : 1.0;
    const double vertical =
        verticalFov(viewer->getFov(), viewer->getViewportWidth(), viewer->getViewportHeight());
    // One page is the height visible at distance 1: a vertical field of view of 90 degrees gives 2
    // * tan(45 degrees) = 2. Shift pages the other way.
    viewer->setY(viewer->getY() + direction * 2 * std::tan(vertical / 2));
  }
  return DefaultBehavior::onChar(key, state);
}

// ---------------------------------------------------------------- MoveIconHotspotBehavior

void MoveIconHotspotBehavior::updateSelection(ModifierState state) {
  shiftHeld = (state & shiftKey) != 0;
  const int previous = selectedIcon;
  selectedIcon = 0;
  if (shiftHeld) {
    std::list<int> hits;
    if (viewer->pickObjects(hits) > 0 &&
        dynamic_cast<IconHotspot*>(viewer->getObject(hits.front()))) {
      selectedIcon = hits.front();
      viewer->selectIcon(selectedIcon);
    }
  }
  if (previous != 0 && previous != selectedIcon && viewer->getObjects().count(previous))
    viewer->deselectIcon(previous);
}

bool MoveIconHotspotBehavior::onMouseDown(int x, int y, int& button, ModifierState state) {
  updateSelection(state);
  if (button != leftButton || selectedIcon == 0)
    return false;
  draggedIcon = selectedIcon;
  IconHotspot* icon = viewer->getTypedObjectChecked(draggedIcon);
  dragMode = (state & controlKey) ? DragMode::offset : DragMode::move;
  if (dragMode == DragMode::move) {
    // Move mode keeps the grab point in image coordinates; onMouseMove adds the pointer's travel
    // from it to the icon's start, so the icon does not jump to the pointer.
    const ImageCoordinates grab = viewer->pixelToImage(x, y);
    grabU = grab.u;
    grabV = grab.v;
  } else {
    // Offset mode works in pixels: the grab values are the point from which the pointer is exactly
    // the present offset away. With distance 50, angle 0 and x = 300, grabU is 250.
    grabU = x - icon->offsetDistance * std::cos(icon->offsetAngle);
    grabV = y - icon->offsetDistance * std::sin(icon->offsetAngle);
  }
  startU = icon->u;
  startV = icon->v;
  moved = false;
  return true;
}

bool MoveIconHotspotBehavior::onMouseMove(int x, int y, ModifierState state) {
  if (dragMode == DragMode::none) {
    updateSelection(state);
    return false;
  }
  // The application may remove the icon while it is being dragged.
  if (!viewer->getObjects().count(draggedIcon)) {
    dragMode = DragMode::none;
    return false;
  }
  if (dragMode == DragMode::offset) {
    const double rx = x - grabU, ry = y - grabV;
    // The arguments are swapped, so this angle runs from the downward axis, and halfPi minus it
    // gives back the angle whose cosine goes with x. Continuing from grabU = 250, a pointer at x =
    // 330 on the same row gives rx = 80, ry = 0, hence angle 0 and distance 80.
    double direction = std::atan2(rx, ry);
    if (direction < 0)
      direction += twoPi;
    viewer->setIconOffset(draggedIcon, halfPi - direction, std::sqrt(rx * rx + ry * ry));
  } else {
    const ImageCoordinates now = viewer->pixelToImage(x, y);
    viewer->setIconPosition(draggedIcon, startU + (now.u - grabU), startV + (now.v - grabV));
  }
  moved = true;
  return true;
}

bool MoveIconHotspotBehavior::onMouseUp(int, int, int& button, ModifierState state) {
  updateSelection(state);
  if (button != leftButton || dragMode == DragMode::none)
    return false;
  dragMode = DragMode::none;
  // A click without movement reports nothing, and the icon may have gone since the last move, so
  // it is looked up again before its final place is read.
  if (moved && viewer->getObjects().count(draggedIcon)) {
    const IconHotspot* hotspot = viewer->getTypedObjectChecked(draggedIcon);
    viewer->getEventHandler()->iconHotspotMoved(draggedIcon, hotspot->u, hotspot->v,
                                                hotspot->offsetDistance, hotspot->offsetAngle);
  }
  return moved;
}

bool MoveIconHotspotBehavior::onKeyDown(char, ModifierState state) {
  updateSelection(state);
  return false;
}

bool MoveIconHotspotBehavior::onKeyUp(char, ModifierState state) {
  updateSelection(state);
  return false;
}
