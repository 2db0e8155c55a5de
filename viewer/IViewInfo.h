#pragma once
// What navigation limits need to know of the view they limit: whether an image is
// shown, the viewport and field of view, and the shown image's zoom and extent.
// The view implements it; tests use small fakes.

class IViewInfo {
public:
  virtual ~IViewInfo() = default;
  virtual bool hasCurrentImage() const = 0;
  // Diagonal field of view in radians.
  virtual double getFov() const = 0;
  virtual unsigned getViewportWidth() const = 0;
  virtual unsigned getViewportHeight() const = 0;
  // The diagonal field of view that shows the current image at `zoom`.
  virtual double zoomToFov(double zoom) const = 0;
  // The current image's extent in its unit square (pixels / pyramid side).
  virtual double getImageExtentX() const = 0;
  virtual double getImageExtentY() const = 0;
};
