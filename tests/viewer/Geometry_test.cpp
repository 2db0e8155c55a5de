#include "viewer/Geometry.h"

#include "libutil/Exceptions.h"

#include <gtest/gtest.h>

namespace {

constexpr double eps = 1e-12;

void expectNear(const vec3& a, const vec3& b, double tolerance = eps) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(Geometry, PointArithmeticWorksOnXyzAndGivesWOne) {
  const pointxyz<double> a(2, 4, 6, 2), b(1, 1, 1, 5);
  EXPECT_EQ(a + b, pointxyz<double>(3, 5, 7, 1));
  EXPECT_EQ(a - b, pointxyz<double>(1, 3, 5, 1));
  EXPECT_EQ(a * 0.5, pointxyz<double>(1, 2, 3, 1));
  // Read as a 3-vector, the point is divided by w.
  expectNear(vec3(a), vec3(1, 2, 3));
}

TEST(Geometry, AnglesAndDirections) {
  const struct {
    vec3 direction;
    double phi, theta;
  } cases[] = {
      {{0, 1, 0}, 0, 0},               // straight up: x and z both 0
      {{0, -1, 0}, 0, M_PI},           // straight down
      {{0, 0, 1}, 0, M_PI / 2},        // along +z
      {{1, 0, 0}, M_PI / 2, M_PI / 2}, // along +x
      {{-1, 0, 0}, 3 * M_PI / 2, M_PI / 2},
      {{0, 0, -1}, M_PI, M_PI / 2},
      {{0, 0, -3}, M_PI, M_PI / 2}, // not normalised
      {{-1e-9, 0, 1}, twoPi - 1e-9, M_PI / 2},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(vectorToPhi(c.direction), c.phi, 1e-12);
    EXPECT_NEAR(vectorToTheta(c.direction), c.theta, 1e-12);
    // And back: the unit direction of (phi, theta).
    expectNear(vec3(sphericalToVector(c.phi, c.theta, 1)), normalise(c.direction), 1e-9);
  }
  EXPECT_TRUE(std::isnan(vectorToTheta(vec3(0, 0, 0))));
}

TEST(Geometry, WrapAngle) {
  const struct {
    double in, out;
  } cases[] = {{-0.1, twoPi - 0.1}, {twoPi, 0},        {7, 7 - twoPi}, {0, 0},
               {-twoPi, 0},         {3 * twoPi + 1, 1}};
  for (const auto& c : cases)
    EXPECT_NEAR(wrapAngle(c.in), c.out, 1e-12) << c.in;
}

TEST(Geometry, RotationOrderIsZThenXThenY) {
  // About z by 90 degrees alone: (1, 0, 0) -> (0, -1, 0).
  expectNear(rotateByAngles(vec3(0, 0, M_PI / 2), vec3(1, 0, 0)), vec3(0, -1, 0));
  // About x: (0, 1, 0) -> (0, 0, -1).
  expectNear(rotateByAngles(vec3(0, M_PI / 2, 0), vec3(0, 1, 0)), vec3(0, 0, -1));
  // About y: (1, 0, 0) -> (0, 0, -1).
  expectNear(rotateByAngles(vec3(M_PI / 2, 0, 0), vec3(1, 0, 0)), vec3(0, 0, -1));
  // All three: z first (x -> -y), then x (-y -> +z), then y (+z -> +x).
  expectNear(rotateByAngles(vec3(M_PI / 2, M_PI / 2, M_PI / 2), vec3(1, 0, 0)), vec3(1, 0, 0));
  // The negated triple undoes a single-axis turn.
  const vec3 v(0.3, -0.2, 0.9);
  expectNear(rotateByAngles(vec3(-0.4, 0, 0), rotateByAngles(vec3(0.4, 0, 0), v)), v);
}

TEST(Geometry, SphericalGeometry) {
  SphericalGeometry g;
  expectNear(vec3(g.imageToPoint(M_PI / 2, M_PI / 2)), vec3(1, 0, 0));
  const struct {
    pointxyz<double> direction;
    double phi, theta;
  } cases[] = {
      {{0, 1, 0}, 0, 0},
      {{-1, 0, 0}, 3 * M_PI / 2, M_PI / 2},
      {{0, 0, 2, 2}, 0, M_PI / 2}, // divided by w
  };
  for (const auto& c : cases) {
    // The eye position does not matter for a panorama.
    const ImageCoordinates i = g.rayToImage(pointxyz<double>(5, 6, 7), c.direction);
    EXPECT_NEAR(i.u, c.phi, 1e-12);
    EXPECT_NEAR(i.v, c.theta, 1e-12);
  }
}

TEST(Geometry, FlatGeometryConstructorsAndRays) {
  const FlatGeometry image(pointxyz<double>(0, 0, 1), pointxyz<double>(1, 0, 0),
                           pointxyz<double>(0, -1, 0));
  expectNear(vec3(image.imageToPoint(0.25, 0.5)), vec3(0.25, -0.5, 1));
  // Looking along +z from (x, y, 0), the centre of the view is image point (x, -y).
  const ImageCoordinates centre =
      image.rayToImage(pointxyz<double>(0.3, -0.2, 0), pointxyz<double>(0, 0, 1));
  EXPECT_NEAR(centre.u, 0.3, eps);
  EXPECT_NEAR(centre.v, 0.2, eps);

  const FlatGeometry rectangle(FlatGeometry::Rectangle{
      pointxyz<double>(0, 0, 1), pointxyz<double>(1, 0, 0), pointxyz<double>(0, -1, 0)});
  expectNear(vec3(rectangle.getOrigin()), vec3(-1, 1, 1));
  expectNear(vec3(rectangle.getDu()), vec3(2, 0, 0));
  expectNear(vec3(rectangle.getDv()), vec3(0, -2, 0));
}

// A ray meets the image where it crosses the image's plane, whatever its length:
// the pointer's direction off the view's centre is longer than a unit.
TEST(Geometry, FlatRaysMeetThePlaneWhateverTheirLength) {
  const FlatGeometry standard(pointxyz<double>(0, 0, 1), pointxyz<double>(1, 0, 0),
                              pointxyz<double>(0, -1, 0));
  const struct {
    pointxyz<double> position, direction;
    double u, v;
  } cases[] = {
      {{0, 0, 0}, {0.5, -0.25, 1}, 0.5, 0.25},    {{0, 0, 0}, {1, -0.5, 2}, 0.5, 0.25},
      {{0.2, -0.1, 0}, {0.3, 0.4, 1}, 0.5, -0.3}, {{0, 0, 0.5}, {0.5, 0, 1}, 0.25, 0},
      {{0, 0, 0}, {0.6, -0.8, 0.5}, 1.2, 1.6},
  };
  for (const auto& c : cases) {
    const ImageCoordinates i = standard.rayToImage(c.position, c.direction);
    EXPECT_NEAR(i.u, c.u, eps);
    EXPECT_NEAR(i.v, c.v, eps);
  }
}

TEST(Geometry, FlatRaysNeedStandardAxesAndToReachThePlane) {
  const FlatGeometry tilted(pointxyz<double>(0, 0, 1), pointxyz<double>(0, 0, -1),
                            pointxyz<double>(0, -1, 0));
  EXPECT_THROW(tilted.rayToImage(pointxyz<double>(), pointxyz<double>(0, 0, 1)), EInternalError);
  const FlatGeometry standard(pointxyz<double>(0, 0, 1), pointxyz<double>(1, 0, 0),
                              pointxyz<double>(0, -1, 0));
  for (const pointxyz<double>& away : {pointxyz<double>(1, 0, 0), pointxyz<double>(0, 0, -1)})
    EXPECT_THROW(standard.rayToImage(pointxyz<double>(), away), EInternalError);
}

TEST(Geometry, CubeFacesCoverTheCubeAroundTheEye) {
  const struct {
    int face;
    vec3 centre;        // (0.5, 0.5)
    vec3 topLeftCorner; // (0, 0)
  } cases[] = {
      {0, {0, 0, 1}, {-1, 1, 1}},   {1, {1, 0, 0}, {1, 1, 1}},   {2, {0, 0, -1}, {1, 1, -1}},
      {3, {-1, 0, 0}, {-1, 1, -1}}, {4, {0, 1, 0}, {-1, 1, -1}}, {5, {0, -1, 0}, {-1, -1, 1}},
  };
  for (const auto& c : cases) {
    const FlatGeometry g = cubeFaceGeometry(c.face);
    expectNear(vec3(g.imageToPoint(0.5, 0.5)), c.centre);
    expectNear(vec3(g.imageToPoint(0, 0)), c.topLeftCorner);
  }
  EXPECT_THROW(cubeFaceGeometry(6), EInternalError);
}

TEST(Geometry, FieldsOfViewOfAViewport) {
  // A square viewport: both are the same and narrower than the diagonal.
  const double h = horizontalFov(M_PI / 2, 100, 100);
  EXPECT_NEAR(h, verticalFov(M_PI / 2, 100, 100), eps);
  EXPECT_NEAR(std::tan(h / 2), 1 / std::sqrt(2.0), eps);
  // A viewport with no height: the horizontal fov is the diagonal one.
  EXPECT_NEAR(horizontalFov(1.0, 100, 0), 1.0, eps);
}

} // namespace
