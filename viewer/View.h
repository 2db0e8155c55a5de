#pragma once
// Where the viewer looks from and to: the view direction (phi, theta), the diagonal
// field of view, the eye position, the exposure in f-stops, and the transition that
// turns the view over time. Every value the view is asked to take passes the chain
// of attached constraints, front first, before it is stored; the chain is that of
// the image shown. The view knows the shown image only through IShownImage, so that
// it can be used and tested without images or a renderer.
//
// Not thread-safe: the GUI thread owns it. The loader reads the eye and direction
// through its own guarded copies.

#include "viewer/Geometry.h"
#include "viewer/IConstraints.h"
#include "viewer/IViewInfo.h"

#include <list>

class View : public IViewInfo {
public:
  // What the view needs of the image it shows.
  class IShownImage {
  public:
    virtual ~IShownImage() = default;
    // Zoom is screen pixels per full-resolution image pixel at the centre of the view.
    virtual double zoomToFov(double zoom, unsigned width, unsigned height) const = 0;
    virtual double fovToZoom(double fov, unsigned width, unsigned height) const = 0;
    virtual double getExtentX() const = 0;
    virtual double getExtentY() const = 0;
    virtual const IGeometry& getGeometry() const = 0;
    // Turns view directions into the image's frame (rotateByAngles).
    virtual vec3 getOrientationAngles() const = 0;
  };

  // Hears every change; setPhi, setTheta, setFov and setFStop report viewChanged,
  // setX, setY and setZ positionChanged.
  class IObserver {
  public:
    virtual ~IObserver() = default;
    virtual void viewChanged() = 0;
    virtual void positionChanged() = 0;
  };

  explicit View(IObserver* observer = nullptr);
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // The initial view: phi 0, theta pi/2, fov pi/2 - 1e-6, eye at the origin, set
  // without constraints. The f-stop stays.
  void reset();
  void setViewport(unsigned width, unsigned height);
  // The image whose zoom, extent and geometry the view uses; null for none. Not owned.
  void setShownImage(const IShownImage* image) { shownImage = image; }
  const IShownImage* getShownImage() const { return shownImage; }

  // Constraints: inserted at the front; not owned.
  void addConstraints(IConstraints* constraints);
  void clearConstraints() { constraints.clear(); }
  const std::list<IConstraints*>& getConstraints() const { return constraints; }

  void setPhi(double value);
  void setTheta(double value);
  // Applies the position's limits again afterwards: they depend on the field of view.
  void setFov(double value);
  void setX(double value);
  void setY(double value);
  void setZ(double value);
  void setFStop(double value);
  double getPhi() const { return phi; }
  double getTheta() const { return theta; }
  double getX() const { return eye[0]; }
  double getY() const { return eye[1]; }
  double getZ() const { return eye[2]; }
  double getFStop() const { return fStop; }
  // 0 passed through every constraint's field-of-view limit.
  double getMinFov() const;

  // fov / 1.1^steps and fov * 1.1^steps, about pixel (x, y) or, with -1, -1, the centre.
  void zoomIn(int steps, int x, int y);
  void zoomOut(int steps, int x, int y);
  // Zooms to `newFov` keeping the direction under pixel (x, y) in place (up to the
  // constraints); -1, -1 zooms about the centre.
  void zoomAt(double newFov, int x, int y);
  // Half an f-stop per step.
  void increaseFStop(int steps);
  void decreaseFStop(int steps);

  // Turns phi, theta and fov linearly to the targets, phi the shorter way round. A
  // duration of 0 never runs.
  void startTransition(double targetPhi, double targetTheta, double targetFov, double seconds);
  bool isTransitionRunning() const { return transition.elapsed < transition.duration; }
  // Advances a running transition by `seconds`; false when none runs.
  bool advanceTransition(double seconds);

  // The unit view direction and up vector.
  vec3 viewDirection() const;
  vec3 viewUp() const;
  // The direction through window pixel (x, y), before the image's orientation; its
  // component along the view direction is 1 (not normalised).
  vec3 pixelToDirection(int x, int y) const;
  // The shown image's coordinates of the point under pixel (x, y). Needs an image.
  ImageCoordinates pixelToImage(int x, int y) const;
  // The shown image's conversions with this viewport. Need an image.
  double fovToZoom(double fov) const;

  // IViewInfo
  bool hasCurrentImage() const override { return shownImage != nullptr; }
  double getFov() const override { return fov; }
  unsigned getViewportWidth() const override { return viewportWidth; }
  unsigned getViewportHeight() const override { return viewportHeight; }
  double zoomToFov(double zoom) const override;
  double getImageExtentX() const override;
  double getImageExtentY() const override;

private:
  // `value` passed through every constraint, front first.
  double constrained(double (IConstraints::*constrain)(double), double value) const;
  void changed();
  void moved();

  IObserver* observer;
  const IShownImage* shownImage = nullptr;
  std::list<IConstraints*> constraints;
  double phi = 0;
  double theta = halfPi;
  double fov = halfPi - 1e-6;
  double fStop = 0;
  double eye[3] = {0, 0, 0};
  unsigned viewportWidth = 0;
  unsigned viewportHeight = 0;
  struct Transition {
    double startPhi = 0, startTheta = 0, startFov = 0;
    double targetPhi = 0, targetTheta = 0, targetFov = 0;
    double elapsed = 0, duration = 0;
  } transition;
};
