#pragma once
// The viewer: open images, the objects drawn on them, the view, the renderer, the
// tile loader and the interaction behaviors.

#include "viewer/ViewInfo.h"

class KalvoraViewer {
public:
  // Limits every view parameter the viewer is asked to take. The base class
  // leaves every value unchanged.
  class IConstraints {
  public:
    virtual ~IConstraints();
    virtual double constrainPhi(double phi);
    virtual double constrainTheta(double theta);
    virtual double constrainFov(double fov);
    virtual double constrainX(double x);
    virtual double constrainY(double y);
    virtual double constrainZ(double z);
    virtual double constrainFStop(double fStop);
    virtual void setViewer(IViewInfo* viewer);

  protected:
    IViewInfo* viewer = nullptr; // not owned
  };
};
