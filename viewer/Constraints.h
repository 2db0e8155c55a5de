#pragma once
// Navigation limits of the two kinds of image.

#include "viewer/IConstraints.h"

// Panoramas: phi wraps, theta stays between the poles, the field of view stays
// between 4x zoom and 120 degrees.
class SphericalConstraints : public IConstraints {
public:
  double constrainPhi(double phi) override;
  double constrainTheta(double theta) override;
  double constrainFov(double fov) override;
  double constrainFStop(double fStop) override;
};

// Flat images are looked at straight along +z from the plane z = 0; the view pans
// with x and y and never leaves the image where it is larger than the view.
class FlatConstraints : public IConstraints {
public:
  double constrainPhi(double phi) override;
  double constrainTheta(double theta) override;
  double constrainFov(double fov) override;
  double constrainX(double x) override;
  double constrainY(double y) override;
  double constrainZ(double z) override;
  double constrainFStop(double fStop) override;
};
