#pragma once
// The stereo computation: with two panoramas taken one above the other, a direction
// in each gives a point in space, and each point refines the lower image's heading
// against the upper one. Pure functions of angles; the measuring behaviors feed them.

#include "viewer/Geometry.h"
#include "viewer/MeasurementPoint.h"

// The polar angles outside which nothing is measured: the tripod below and the sky
// above give no usable points.
constexpr double lowestMeasurableTheta = 0.3490658503988659; // 20 degrees
constexpr double highestMeasurableTheta = 2.792526803190927; // 160 degrees
// How exactly a direction can be clicked: 0.03 degrees.
constexpr double angleUncertainty = 0.0005235987755982988;

// The point seen at polar angle thetaUpper from the upper eye (at the origin) and
// thetaLower from the lower eye, `base` below it, on the meridian phi. The lower eye
// sees a point at a smaller polar angle than the upper one.
vec3 triangulate(double base, double thetaUpper, double thetaLower, double phi);
// The triangulated point with how far it moves when every angle moves by 0.03
// degrees the way that lengthens the distance.
MeasurementPoint stereoPoint(double base, double thetaUpper, double thetaLower, double phi);
// The lower image's heading against the upper one that one point shows, in [-pi, pi].
double headingSample(double phiUpper, double phiLower);
// The heading averaged over `samples` earlier points and the new sample `delta`,
// which is taken relative to the heading already applied.
double averageHeading(double heading, unsigned samples, double delta);

// What a stereo measurement knows of its pair of images; a change between the point
// and line modes hands it on whole.
struct StereoState {
  double baseDistance = 0.6;
  double thetaUpper = 0;
  double thetaLower = -1.0;
  double phiUpper = 0;
  double phiLower = 0;
  unsigned headingSamples = 0;
  int upperId = 0;
  int lowerId = 1;
  bool upperMeasured = false;
  bool lowerMeasured = false;
};

// Where the second direction of a pair can lie: once the heading is known, on the
// meridian of the first direction and on the right side of it.
struct MeasurableWindow {
  double lowestTheta, highestTheta;
  double lo, hi; // pan window; lo >= hi when it crosses 0
  // Strict comparisons throughout.
  bool contains(double phi, double theta) const;
};
// `imageWidth` is the width in pixels of the current image's container: zoomed in,
// the pan window is about a pixel either side.
MeasurableWindow measurableWindow(const StereoState& state, int currentImage, bool zoomedIn,
                                  unsigned imageWidth);
