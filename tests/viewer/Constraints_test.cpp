#include "viewer/Constraints.h"
#include "viewer/Geometry.h"
#include "viewer/IViewInfo.h"

#include <gtest/gtest.h>

namespace {

// The few facts of the viewer that limits read.
struct FakeView : IViewInfo {
  bool image = true;
  double fov = 1.0;
  unsigned width = 800, height = 600;
  double extentX = 1.0, extentY = 0.5;
  double fovAtZoom1 = 0.1, fovAtZoom4 = 0.025;

  bool hasCurrentImage() const override { return image; }
  double getFov() const override { return fov; }
  unsigned getViewportWidth() const override { return width; }
  unsigned getViewportHeight() const override { return height; }
  double zoomToFov(double zoom) const override {
    return zoom == 4.0 ? fovAtZoom4 : zoom == 1.0 ? fovAtZoom1 : -1;
  }
  double getImageExtentX() const override { return extentX; }
  double getImageExtentY() const override { return extentY; }
};

TEST(Constraints, BaseLeavesEverythingUnchanged) {
  IConstraints base;
  for (double v : {-10.0, 0.0, 3.5, 100.0}) {
    EXPECT_EQ(base.constrainPhi(v), v);
    EXPECT_EQ(base.constrainTheta(v), v);
    EXPECT_EQ(base.constrainFov(v), v);
    EXPECT_EQ(base.constrainX(v), v);
    EXPECT_EQ(base.constrainY(v), v);
    EXPECT_EQ(base.constrainZ(v), v);
    EXPECT_EQ(base.constrainFStop(v), v);
  }
}

TEST(Constraints, SphericalAngles) {
  SphericalConstraints c;
  FakeView view;
  c.setViewer(&view);
  EXPECT_NEAR(c.constrainPhi(-0.1), twoPi - 0.1, 1e-12);
  EXPECT_NEAR(c.constrainPhi(twoPi), 0, 1e-12);
  EXPECT_NEAR(c.constrainPhi(7), 7 - twoPi, 1e-12);
  EXPECT_EQ(c.constrainTheta(-0.2), 0);
  EXPECT_EQ(c.constrainTheta(4), M_PI);
  EXPECT_EQ(c.constrainTheta(1.2), 1.2);
  EXPECT_EQ(c.constrainFStop(5), 4);
  EXPECT_EQ(c.constrainFStop(-10), -10);
  // Position is free on a panorama.
  EXPECT_EQ(c.constrainX(3), 3);
  EXPECT_EQ(c.constrainZ(-3), -3);
}

TEST(Constraints, SphericalFieldOfView) {
  SphericalConstraints c;
  FakeView view;
  c.setViewer(&view);
  EXPECT_EQ(c.constrainFov(0.0), view.fovAtZoom4); // the narrowest: 4x zoom
  EXPECT_EQ(c.constrainFov(1.0), 1.0);
  EXPECT_EQ(c.constrainFov(3.0), 2.0943951023931953); // 120 degrees
  view.image = false;
  EXPECT_EQ(c.constrainFov(3.0), 3.0); // no image: unchanged
}

TEST(Constraints, FlatViewIsAlongZFromTheZeroPlane) {
  FlatConstraints c;
  FakeView view;
  c.setViewer(&view);
  for (double v : {-1.0, 0.0, 2.0}) {
    EXPECT_EQ(c.constrainPhi(v), 0);
    EXPECT_EQ(c.constrainTheta(v), halfPi);
    EXPECT_EQ(c.constrainZ(v), 0);
  }
  EXPECT_EQ(c.constrainFStop(5), 4);
  EXPECT_EQ(c.constrainFStop(-10), -10);
}

TEST(Constraints, FlatFieldOfViewLimits) {
  FlatConstraints c;
  FakeView view; // 800 x 600, diagonal 1000, image 1 x 0.5
  c.setViewer(&view);
  const double fovX = 2 * std::atan(1000 * 0.5 / 800);  // shows the whole width
  const double fovY = 2 * std::atan(1000 * 0.25 / 600); // shows the whole height
  ASSERT_GT(fovX, fovY);
  EXPECT_NEAR(c.constrainFov(3.0), fovX, 1e-12);
  EXPECT_EQ(c.constrainFov(0.5), 0.5);
  EXPECT_EQ(c.constrainFov(0.0), view.fovAtZoom1);
  // When the limits cross, the lower one wins.
  view.fovAtZoom1 = 2.0;
  EXPECT_EQ(c.constrainFov(3.0), 2.0);
}

TEST(Constraints, FlatPanStaysInsideTheImage) {
  FlatConstraints c;
  FakeView view;
  c.setViewer(&view);
  view.extentX = 4.0;
  view.extentY = 3.0;
  view.fov = 1.0;
  const double tx = std::tan(horizontalFov(view.fov, 800, 600) / 2);
  const double ty = std::tan(verticalFov(view.fov, 800, 600) / 2);
  EXPECT_NEAR(c.constrainX(-5), tx, 1e-12);
  EXPECT_NEAR(c.constrainX(2), 2, 1e-12);
  EXPECT_NEAR(c.constrainX(10), 4 - tx, 1e-12);
  EXPECT_NEAR(c.constrainY(1), -ty, 1e-12); // y is negative downwards
  EXPECT_NEAR(c.constrainY(-1.5), -1.5, 1e-12);
  EXPECT_NEAR(c.constrainY(-10), -(3 - ty), 1e-12);

  // Narrower and shorter than the view: centred, whatever is asked for.
  view.extentX = 0.2;
  view.extentY = 0.1;
  for (double v : {-3.0, 0.0, 3.0}) {
    EXPECT_NEAR(c.constrainX(v), 0.1, 1e-12);
    EXPECT_NEAR(c.constrainY(v), -0.05, 1e-12);
  }
}

} // namespace
