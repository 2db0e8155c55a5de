/*
 * Pairs the stereo points passed to reportPoint into lines: the first waits in firstPoint, the
 * second completes the line, which goes to the event handler and to standard output.
 */
#include "viewer/LineMeasurementBehavior.h"

#include "viewer/IEventHandler.h"
#include "viewer/KalvoraViewer.h"
#include "viewer/MeasurementLine.h"
#include "viewer/Renderer.h"

#include <iostream>

void LineMeasurementBehavior::reportPoint(const MeasurementPoint& point) {
  if (firstPoint.isEmpty()) {
    firstPoint = point;
    return;
  }
  const MeasurementLine line(firstPoint, point);
  // The line is a local, so a handler that keeps it beyond this call needs its own copy.
  viewer->getEventHandler()->lineMeasured(&line);
  ++lineCount;
  std::cout << "id: " << lineCount << " dist: " << line.length() << " " << lengthUnit << " (+/- "
            << line.uncertainty() << ")" << std::endl;
  // Emptied so that a third point begins a new line instead of extending this one.
  firstPoint = MeasurementPoint();
}

bool LineMeasurementBehavior::undo() {
  // The base class undoes its own step first; the held first point is dropped only when that
  // returns false.
  if (DefaultStereoPointMeasurementBehavior::undo())
    return true;
  if (firstPoint.isEmpty())
    return false;
  firstPoint = MeasurementPoint();
  return true;
}

bool LineMeasurementBehavior::draw(IRenderer& renderer) {
  DefaultStereoPointMeasurementBehavior::draw(renderer);
  if (firstPoint.isEmpty())
    return false;
  // Where the begun line starts, on the meridian of its first point at the polar
  // angle last taken in this image.
  renderer.setPixelMode(true);
  renderer.setColor(0, 1, 0, 1);
  const double theta =
      viewer->getCurrentImageId() == state.upperId ? state.thetaUpper : state.thetaLower;
  const pointxyz<double> s =
      renderer.project(sphericalToVector(vectorToPhi(firstPoint.position), theta, 1));
  if (s.z > 0)
    renderer.renderText(s.x - 5, s.y + 5, s.z, "X", 18, 30);
  return false;
}
