#pragma once
// Navigation limits: every value the view is asked to take passes the chain of
// attached constraints, front first, before it is stored. The base class leaves
// every value unchanged. An image owns its constraints; the view only refers to them.

class IViewInfo;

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
  // The view whose limits these are; called when they are attached.
  virtual void setViewer(IViewInfo* viewer);

protected:
  IViewInfo* viewer = nullptr; // not owned
};
