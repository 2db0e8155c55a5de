#include "tests/support/InternalError.h"
#include "viewer/Constraints.h"
#include "viewer/View.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// An image of the view's own making: a flat plane at z = 1 or a sphere, a fixed
// extent, and a zoom whose narrowest field of view is 0.1 at 4x and 0.4 at 1x.
struct FakeImage : View::IShownImage {
  explicit FakeImage(bool flat, double extentX = 1, double extentY = 1)
      : flat(flat), extentX(extentX), extentY(extentY) {}
  double zoomToFov(double zoom, unsigned, unsigned) const override { return 0.4 / zoom; }
  double fovToZoom(double fov, unsigned, unsigned) const override { return 0.4 / fov; }
  double getExtentX() const override { return extentX; }
  double getExtentY() const override { return extentY; }
  const IGeometry& getGeometry() const override {
    return flat ? static_cast<const IGeometry&>(plane) : sphere;
  }
  vec3 getOrientationAngles() const override { return orientation; }

  bool flat;
  double extentX, extentY;
  vec3 orientation;
  FlatGeometry plane{pointxyz<double>(0, 0, 1), pointxyz<double>(1, 0, 0),
                     pointxyz<double>(0, -1, 0)};
  SphericalGeometry sphere;
};

struct RecordingObserver : View::IObserver {
  void viewChanged() override { events.push_back("view"); }
  void positionChanged() override { events.push_back("position"); }
  std::vector<std::string> events;
};

// Adds `step` to every value it passes and records the order of the chain.
struct Shift : IConstraints {
  Shift(double step, std::string name, std::vector<std::string>& order)
      : step(step), name(std::move(name)), order(order) {}
  double constrainPhi(double v) override { return pass(v); }
  double constrainTheta(double v) override { return pass(v); }
  double constrainFov(double v) override { return pass(v); }
  double constrainX(double v) override { return pass(v); }
  double constrainY(double v) override { return pass(v); }
  double constrainZ(double v) override { return pass(v); }
  double constrainFStop(double v) override { return pass(v); }
  double pass(double v) {
    order.push_back(name);
    return v + step;
  }
  double step;
  std::string name;
  std::vector<std::string>& order;
};

TEST(View, StartsAndResetsToTheInitialView) {
  View view;
  view.setFStop(1.5);
  view.setPhi(2);
  view.setX(3);
  view.reset();
  EXPECT_EQ(view.getPhi(), 0);
  EXPECT_EQ(view.getTheta(), halfPi);
  EXPECT_EQ(view.getFov(), 1.5707953267948966);
  EXPECT_EQ(view.getX(), 0);
  EXPECT_EQ(view.getFStop(), 1.5); // exposure is not part of the view's start
}

TEST(View, EveryValuePassesTheChainFrontFirstAndIsReported) {
  RecordingObserver observer;
  View view(&observer);
  std::vector<std::string> order;
  Shift back(1, "back", order), front(10, "front", order);
  view.addConstraints(&back);
  view.addConstraints(&front);
  EXPECT_EQ(view.getConstraints().front(), &front);

  const struct {
    void (View::*set)(double);
    double (View::*get)() const;
    std::vector<std::string> events;
  } cases[] = {
      {&View::setPhi, &View::getPhi, {"view"}}, {&View::setTheta, &View::getTheta, {"view"}},
      {&View::setX, &View::getX, {"position"}}, {&View::setY, &View::getY, {"position"}},
      {&View::setZ, &View::getZ, {"position"}}, {&View::setFStop, &View::getFStop, {"view"}},
  };
  for (const auto& c : cases) {
    order.clear();
    observer.events.clear();
    (view.*c.set)(100);
    EXPECT_EQ((view.*c.get)(), 111);
    EXPECT_EQ(order, (std::vector<std::string>{"front", "back"}));
    EXPECT_EQ(observer.events, c.events);
  }
  // The position's limits depend on the field of view: both pass the chain again.
  observer.events.clear();
  view.setFov(100);
  EXPECT_EQ(view.getFov(), 111);
  EXPECT_EQ(view.getX(), 122);
  EXPECT_EQ(view.getY(), 122);
  EXPECT_EQ(observer.events, (std::vector<std::string>{"position", "position", "view"}));
  EXPECT_EQ(view.getMinFov(), 11);

  view.clearConstraints();
  view.setPhi(5);
  EXPECT_EQ(view.getPhi(), 5);
}

TEST(View, ZoomStepsAndLimits) {
  View view;
  FakeImage image(false);
  SphericalConstraints limits;
  view.setViewport(800, 600);
  view.setShownImage(&image);
  view.addConstraints(&limits);
  view.setFov(1.0);
  view.zoomIn(2, -1, -1);
  EXPECT_NEAR(view.getFov(), 1.0 / 1.21, 1e-12);
  view.zoomOut(1, -1, -1);
  EXPECT_NEAR(view.getFov(), 1.0 / 1.1, 1e-12);
  view.zoomOut(0, -1, -1);
  EXPECT_NEAR(view.getFov(), 1.0 / 1.1, 1e-12);
  // The panorama limits: 4x zoom and 120 degrees.
  view.zoomIn(200, -1, -1);
  EXPECT_NEAR(view.getFov(), 0.1, 1e-12);
  EXPECT_NEAR(view.getMinFov(), 0.1, 1e-12);
  view.zoomOut(200, -1, -1);
  EXPECT_NEAR(view.getFov(), 2.0943951023931953, 1e-12);
  // f-stops: half a stop per step, at most 4.
  view.increaseFStop(3);
  EXPECT_EQ(view.getFStop(), 1.5);
  view.increaseFStop(10);
  EXPECT_EQ(view.getFStop(), 4.0);
  view.decreaseFStop(20);
  EXPECT_EQ(view.getFStop(), -6.0);
}

TEST(View, ZoomAboutThePointerKeepsItsDirection) {
  View view;
  view.setViewport(800, 600);
  const struct {
    int x, y;
    double phi, theta;
  } cases[] = {{700, 300, 0, halfPi}, {400, 80, 1, halfPi}, {650, 120, 2, 1.2}};
  for (const auto& c : cases) {
    view.setPhi(c.phi);
    view.setTheta(c.theta);
    view.setFov(1.2);
    const vec3 before = normalise(view.pixelToDirection(c.x, c.y));
    view.zoomIn(3, c.x, c.y);
    const vec3 after = normalise(view.pixelToDirection(c.x, c.y));
    EXPECT_NEAR(view.getFov(), 1.2 / std::pow(1.1, 3), 1e-12);
    // Off the horizon the view cannot roll, so only nearly the same direction.
    const double tolerance = c.theta == halfPi ? 1e-9 : 2e-2;
    EXPECT_NEAR(norm(after - before), 0, tolerance) << c.x << "," << c.y;
  }
  // The centre of the window is the view direction.
  EXPECT_NEAR(norm(normalise(view.pixelToDirection(400, 300)) - view.viewDirection()), 0, 1e-12);
}

// A window not laid out yet (no size event so far) must still answer where its
// pointer points: image coordinates of flat images are checked to be finite.
TEST(View, PointerOfAWindowWithoutSizeIsTheViewCentre) {
  View view;
  FakeImage image(true);
  view.setShownImage(&image);
  for (const auto& p : {std::pair{0, 0}, std::pair{25, 40}}) {
    const vec3 d = view.pixelToDirection(p.first, p.second);
    EXPECT_NEAR(norm(normalise(d) - view.viewDirection()), 0, 1e-12);
    const ImageCoordinates c = view.pixelToImage(p.first, p.second);
    EXPECT_TRUE(std::isfinite(c.u) && std::isfinite(c.v));
  }
}

// When a flat image just fits the window, the window's corners show the image's
// corners: the point under the pointer is where the ray meets the image, not one
// unit along it (about 10 % off at the corners).
TEST(View, PointerOnAFlatImageIsThePointUnderIt) {
  View view;
  FakeImage image(true);
  FlatConstraints limits;
  view.setViewport(500, 500);
  view.setShownImage(&image);
  view.addConstraints(&limits);
  view.setPhi(0);
  view.setTheta(halfPi);
  view.setFov(3); // clamped to the whole image
  ASSERT_NEAR(view.getX(), 0.5, 1e-12);
  ASSERT_NEAR(view.getY(), -0.5, 1e-12);
  const struct {
    int x, y;
    double u, v;
  } cases[] = {
      {0, 0, 0, 0}, {500, 0, 1, 0}, {500, 500, 1, 1}, {250, 250, 0.5, 0.5}, {125, 375, 0.25, 0.75},
  };
  for (const auto& c : cases) {
    const ImageCoordinates i = view.pixelToImage(c.x, c.y);
    EXPECT_NEAR(i.u, c.u, 1e-9) << c.x << "," << c.y;
    EXPECT_NEAR(i.v, c.v, 1e-9) << c.x << "," << c.y;
  }
}

TEST(View, PointerOnAPanoramaFollowsTheImageOrientation) {
  View view;
  FakeImage image(false);
  view.setViewport(400, 400);
  view.setShownImage(&image);
  view.setPhi(1.0);
  EXPECT_NEAR(view.pixelToImage(200, 200).u, 1.0, 1e-12);
  EXPECT_NEAR(view.pixelToImage(200, 200).v, halfPi, 1e-12);
  image.orientation = vec3(0.5, 0, 0); // the image is turned by half a radian
  EXPECT_NEAR(view.pixelToImage(200, 200).u, 1.5, 1e-12);
}

TEST(View, ImageOperationsNeedAnImage) {
  View view;
  EXPECT_FALSE(view.hasCurrentImage());
  EXPECT_EQ(view.getImageExtentX(), 0);
  expectInternalError([&] { view.pixelToImage(1, 1); }, "View::pixelToImage", {"View.cpp"});
  expectInternalError([&] { view.zoomToFov(1); }, "View::zoomToFov", {"View.cpp"});
  expectInternalError([&] { view.fovToZoom(1); }, "View::fovToZoom", {"View.cpp"});
  FakeImage image(true, 0.5, 0.25);
  view.setShownImage(&image);
  EXPECT_TRUE(view.hasCurrentImage());
  EXPECT_EQ(view.getImageExtentX(), 0.5);
  EXPECT_EQ(view.getImageExtentY(), 0.25);
  EXPECT_EQ(view.zoomToFov(2), 0.2);
}

TEST(View, TransitionsRunTheShorterWayThenStop) {
  RecordingObserver observer;
  View view(&observer);
  // A transition of no length never runs.
  view.startTransition(1, 1, 1, 0);
  EXPECT_FALSE(view.isTransitionRunning());
  EXPECT_FALSE(view.advanceTransition(0.05));
  EXPECT_EQ(view.getPhi(), 0);
  EXPECT_TRUE(observer.events.empty());

  // The shorter way round: 6 radians from 0 is -0.28.
  view.startTransition(6.0, 1.0, 1.0, 0.1);
  EXPECT_TRUE(view.advanceTransition(0.05));
  EXPECT_NEAR(view.getPhi(), (6.0 - twoPi) / 2, 1e-12);
  EXPECT_NEAR(view.getTheta(), (halfPi + 1.0) / 2, 1e-12);
  EXPECT_TRUE(view.advanceTransition(0.08)); // the last step stops at the target
  EXPECT_NEAR(view.getPhi(), 6.0 - twoPi, 1e-12);
  EXPECT_NEAR(view.getTheta(), 1.0, 1e-12);
  EXPECT_NEAR(view.getFov(), 1.0, 1e-12);
  EXPECT_FALSE(view.advanceTransition(0.05));
  EXPECT_FALSE(observer.events.empty());
}

} // namespace
