#pragma once
// From the viewer to the application that hosts it. Every slot does nothing by
// default, so a host overrides what it needs. Called on the GUI thread.

#include "viewer/AngleMeasurement.h"
#include "viewer/ModifierState.h"

#include <string>

struct MeasurementPoint;
struct MeasurementLine;

class IEventHandler {
public:
  virtual ~IEventHandler();
  // The view direction, field of view, f-stop or current image changed.
  virtual void viewChanged();
  // A press or release that no behavior took; the state includes the held buttons
  // after the event.
  virtual void mouseButton(int button, bool pressed, int x, int y, ModifierState state,
                           int hoveredObjects);
  virtual void hoverChanged(int x, int y, ModifierState state, int hoveredObjects);
  virtual void angleMeasured(AngleMeasurement measurement);
  virtual void pointMeasured(const MeasurementPoint* point);
  virtual void lineMeasured(const MeasurementLine* line);
  virtual void imagesChanged(int imageCount);
  virtual void iconHotspotMoved(int id, double u, double v, double offsetDistance,
                                double offsetAngle);
  // An image asked for with openImage has finished opening, in the order asked for:
  // it joined the set (failure empty; imagesChanged came first), or it could not be
  // opened and the set is unchanged (failure holds the message to show). Openings
  // given up by closeImages are not reported.
  virtual void openingEnded(const std::string& pathOrUrl, const std::string& failure);
};
