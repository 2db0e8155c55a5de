/*
 * Passes values through untouched, so a derived class overrides just the limits it sets.
 */
#include "viewer/IConstraints.h"

IConstraints::~IConstraints() = default;
double IConstraints::constrainPhi(double value) { return value; }
double IConstraints::constrainTheta(double value) { return value; }
double IConstraints::constrainFov(double value) { return value; }
double IConstraints::constrainX(double value) { return value; }
double IConstraints::constrainY(double value) { return value; }
double IConstraints::constrainZ(double value) { return value; }
double IConstraints::constrainFStop(double value) { return value; }
// `viewer` stays null until this call, so limits that depend on the view need it first.
void IConstraints::setViewer(IViewInfo* newViewer) { viewer = newViewer; }
