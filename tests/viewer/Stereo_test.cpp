#include "viewer/Stereo.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const double degree = M_PI / 180;

void expectNear(const vec3& actual, const vec3& expected, double tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// ---------------------------------------------------------------- the computation

TEST(StereoComputation, TriangulatesByTheLawOfSines) {
  struct Case {
    double thetaUpper, thetaLower, phi;
    vec3 position;
  } cases[] = {
      // Ten degrees between the two rays: r = 0.6 / sin 10 degrees = 3.4553.
      {100 * degree, 90 * degree, 0, {0, -0.6, 3.4028}},
      {100 * degree, 90 * degree, 90 * degree, {3.4028, -0.6, 0}},
      // Level with the upper eye, 45 degrees up from the lower one.
      {90 * degree, 45 * degree, 0, {0, 0, 0.6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thetaUpper);
    expectNear(triangulate(0.6, c.thetaUpper, c.thetaLower, c.phi), c.position, 1e-4);
  }
  EXPECT_NEAR(norm(triangulate(0.6, 100 * degree, 90 * degree, 0)), 3.4553, 1e-4);
  // Every angle moved by 0.03 degrees the way that lengthens the distance.
  const MeasurementPoint p = stereoPoint(0.6, 100 * degree, 90 * degree, 0);
  expectNear(p.position, vec3(0, -0.6, 3.4028), 1e-4);
  expectNear(p.error, vec3(0.00179, -0.00179, 0.02065), 1e-5);
}

TEST(StereoComputation, HeadingSamplesWrapAndAverage) {
  struct Sample {
    double phiUpper, phiLower, delta;
  } samples[] = {
      {1.0, 1.5, 0.5},
      {0.0, 6.2, 6.2 - 2 * M_PI}, // across 0 the short way round
      {6.2, 0.0, 2 * M_PI - 6.2},
      {0.1, 0.1 + M_PI, M_PI}, // exactly opposite stays
  };
  for (const Sample& s : samples)
    EXPECT_NEAR(headingSample(s.phiUpper, s.phiLower), s.delta, 1e-12) << s.phiLower;
  EXPECT_NEAR(headingSample(0, 6.2), -0.0832, 1e-4);

  struct Average {
    double heading;
    unsigned samples;
    double delta, result;
  } averages[] = {
      {0.0, 0, 0.3, 0.3},                 // the first sample is the heading
      {0.01, 2, 0.04, (0.02 + 0.05) / 3}, // 0.02333: the sample is relative
      {0.2, 1, 0.0, 0.2},                 // agreement changes nothing
  };
  for (const Average& a : averages)
    EXPECT_NEAR(averageHeading(a.heading, a.samples, a.delta), a.result, 1e-12) << a.samples;
}

TEST(StereoComputation, TheSecondDirectionIsLimitedToTheMeridianOfTheFirst) {
  StereoState calibrated;
  calibrated.headingSamples = 1;
  calibrated.upperMeasured = true;
  calibrated.phiUpper = 0.001;
  calibrated.thetaUpper = 1.8;
  // Not zoomed in: five degrees either side, across 0.
  MeasurableWindow w = measurableWindow(calibrated, 1, false, 4096);
  EXPECT_NEAR(w.lo, 6.1969, 1e-4);
  EXPECT_NEAR(w.hi, 0.0883, 1e-4);
  struct Case {
    double phi, theta;
    bool measurable;
  } cases[] = {
      {6.25, 1.0, true},  {0.05, 1.0, true}, {1.0, 1.0, false},
      {6.25, 1.9, false}, // below the first direction: the lower eye sees it higher
      {6.25, 0.3, false}, // above 20 degrees
  };
  for (const Case& c : cases)
    EXPECT_EQ(w.contains(c.phi, c.theta), c.measurable) << c.phi << " " << c.theta;

  // Zoomed in on a 4096 pixel wide image: 0.1 degree either side.
  calibrated.phiUpper = 1.0;
  w = measurableWindow(calibrated, 1, true, 4096);
  EXPECT_NEAR(w.lo, 1.0 - 0.1 * degree, 1e-12);
  EXPECT_NEAR(w.hi, 1.0 + 0.1 * degree, 1e-12);

  // The first direction of a pair may lie anywhere between 20 and 160 degrees.
  w = measurableWindow(calibrated, 0, false, 4096);
  EXPECT_EQ(w.lo, 0);
  EXPECT_EQ(w.hi, 2 * M_PI);
  EXPECT_FALSE(w.contains(1.0, 19 * degree));
  EXPECT_TRUE(w.contains(1.0, 21 * degree));
  EXPECT_FALSE(w.contains(1.0, 161 * degree));

  // Lower first: the upper image is measured below it.
  StereoState lowerFirst = calibrated;
  lowerFirst.upperMeasured = false;
  lowerFirst.lowerMeasured = true;
  lowerFirst.thetaLower = 1.2;
  lowerFirst.phiLower = 3.0;
  w = measurableWindow(lowerFirst, 0, false, 4096);
  EXPECT_TRUE(w.contains(3.0, 1.3));
  EXPECT_FALSE(w.contains(3.0, 1.1));
  EXPECT_FALSE(w.contains(1.0, 1.3)); // the first point's meridian, not the second's
}

} // namespace
