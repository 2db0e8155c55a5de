#include "ViewerFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/InternalError.h"
#include "viewer/Hotspots.h"
#include "viewer/Image.h"
#include "viewer/Measurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

const double degree = M_PI / 180;
const std::string cube = "memory:CUBE:1024x1024:256";

void expectNear(const vec3& actual, const vec3& expected, double tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

MeasurementPoint pointAt(const vec3& position, const vec3& error = vec3()) {
  MeasurementPoint p;
  p.position = position;
  p.error = error;
  return p;
}

// ---------------------------------------------------------------- picking

// The pixel nearest to where direction d shows in the current view.
void pixelOf(const KalvoraViewer& v, const vec3& d, int& x, int& y) {
  const vec3 turned = rotateByAngles(vec3(0, -(M_PI / 2 - v.getTheta()), 0),
                                     rotateByAngles(vec3(-v.getPhi(), 0, 0), d));
  const double w = v.getViewportWidth(), h = v.getViewportHeight();
  const double sx = turned.x / turned.z / std::tan(horizontalFov(v.getFov(), w, h) / 2);
  const double sy = turned.y / turned.z / std::tan(verticalFov(v.getFov(), w, h) / 2);
  x = static_cast<int>(std::lround((sx + 1) * w / 2));
  y = static_cast<int>(std::lround((1 - sy) * h / 2));
}

// Control + left click, as the window sends it.
bool controlClick(KalvoraViewer& v, int x, int y) {
  const bool handled = v.onMouseDown(x, y, leftButton, controlKey);
  v.onMouseUp(x, y, leftButton, controlKey);
  return handled;
}

// Picks direction d (in the viewer's world) in the current image as a user does:
// from a view that only roughly looks at it, one click to zoom in, one to take it.
void pick(ViewerFixture& f, const vec3& d) {
  KalvoraViewer& v = *f.viewer;
  v.setFov(1.0);
  v.setPhi(std::round(vectorToPhi(d) * 10) / 10);
  v.setTheta(std::round(vectorToTheta(d) * 10) / 10);
  v.onKeyDown(0, controlKey);
  int x, y;
  pixelOf(v, d, x, y);
  ASSERT_TRUE(controlClick(v, x, y));
  v.animate(0.6);
  ASSERT_NEAR(v.getFov(), v.getMinFov(), 1e-9);
  pixelOf(v, d, x, y);
  EXPECT_FALSE(controlClick(v, x, y));
}

template <typename T> T* front(const ViewerFixture& f) {
  return dynamic_cast<T*>(f.viewer->getBehaviors().front().get());
}

struct ViewSnapshot {
  double phi, theta, fov;
};
ViewSnapshot snapshot(const KalvoraViewer& v) { return {v.getPhi(), v.getTheta(), v.getFov()}; }
void expectView(const KalvoraViewer& v, const ViewSnapshot& s) {
  EXPECT_DOUBLE_EQ(v.getPhi(), s.phi);
  EXPECT_DOUBLE_EQ(v.getTheta(), s.theta);
  EXPECT_DOUBLE_EQ(v.getFov(), s.fov);
}

TEST(AngleMeasurement, TheFirstClickZoomsInTheSecondTakesTheDirection) {
  ViewerFixture f;
  for (int i = 0; i < 3; ++i)
    f.open(cube);
  ASSERT_EQ(f.viewer->getMode(), ViewerMode::angleMeasurement);
  KalvoraViewer& v = *f.viewer;
  v.setPhi(0.3);
  v.setTheta(1.4);
  v.setFov(1.0);
  const ViewSnapshot before = snapshot(v);
  auto* angle = front<AngleMeasurementBehavior>(f);
  ASSERT_NE(angle, nullptr);
  // Only Control alone with the left button measures.
  struct Click {
    int button;
    ModifierState state;
  } ignored[] = {{leftButton, 0}, {leftButton, controlKey | shiftKey}, {rightButton, controlKey}};
  for (const Click& c : ignored) {
    int button = c.button;
    EXPECT_FALSE(angle->onMouseDown(500, 200, button, c.state));
  }
  v.animate(0.6);
  expectView(v, before);

  // The transition starts from the view as it was and ends at the largest
  // magnification with the clicked point where it was.
  const vec3 clicked = v.pixelToDirection(500, 200);
  EXPECT_TRUE(controlClick(v, 500, 200));
  expectView(v, before);
  v.animate(0.25);
  EXPECT_GT(v.getFov(), v.getMinFov());
  v.animate(0.3);
  EXPECT_NEAR(v.getFov(), v.getMinFov(), 1e-12);
  expectNear(normalise(v.pixelToDirection(500, 200)), normalise(clicked), 2e-3);
  f.host.angles.clear();
  const vec3 taken = v.pixelToDirection(500, 200);
  EXPECT_FALSE(controlClick(v, 500, 200));
  ASSERT_EQ(f.host.angles.size(), 1u);
  EXPECT_EQ(f.host.angles[0].imageIndex, 0);
  EXPECT_DOUBLE_EQ(f.host.angles[0].phi, vectorToPhi(taken));
  EXPECT_DOUBLE_EQ(f.host.angles[0].theta, vectorToTheta(taken));
  expectView(v, before); // zoomed back out

  // Undo zooms back out once; then there is nothing to undo.
  EXPECT_TRUE(controlClick(v, 500, 200));
  v.animate(0.6);
  EXPECT_TRUE(v.onChar('u', 0));
  expectView(v, before);
  EXPECT_FALSE(v.onChar('u', 0));
  EXPECT_EQ(f.host.angles.size(), 1u);
}

TEST(AngleMeasurement, CursorsAndHotspotVisibilityFollowControlAndZoom) {
  ViewerFixture f;
  f.open(cube);
  f.open(cube);
  KalvoraViewer& v = *f.viewer;
  v.setMode(ViewerMode::pointMeasurement);
  auto* stereo = front<DefaultStereoPointMeasurementBehavior>(f);
  v.setPhi(1.0);
  v.setTheta(M_PI / 2);
  v.setFov(1.0);
  struct Case {
    ModifierState keys;
    bool zoomed;
    int pointerY; // 0 looks above 20 degrees: not measurable
    ViewerCursor cursor;
    bool hotspots;
  } cases[] = {
      {0, false, 300, ViewerCursor::none, true},
      {controlKey, false, 300, ViewerCursor::measureMagnifier, true},
      {controlKey, true, 300, ViewerCursor::measureCross, false},
      {controlKey | shiftKey, true, 300, ViewerCursor::none, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cursor));
    v.setFov(c.zoomed ? v.getMinFov() : 1.0);
    v.onMouseMove(400, c.pointerY, c.keys);
    f.host.take();
    v.onKeyDown(0, c.keys);
    EXPECT_EQ(stereo->getCursor(), c.cursor);
    EXPECT_EQ(v.showHotspots, c.hotspots);
    EXPECT_EQ(f.host.count("updateCursor"), 1);
  }
  // Looking straight up, nothing can be measured.
  v.setTheta(0.2);
  for (const auto& [zoomed, cursor] :
       {std::pair<bool, ViewerCursor>{false, ViewerCursor::blockedMeasureMagnifier},
        {true, ViewerCursor::blockedMeasureCross}}) {
    v.setFov(zoomed ? v.getMinFov() : 1.0);
    v.onMouseMove(400, 300, controlKey);
    v.onKeyDown(0, controlKey);
    EXPECT_EQ(stereo->getCursor(), cursor);
    EXPECT_EQ(v.showHotspots, !zoomed);
    int button = leftButton;
    EXPECT_FALSE(
        front<DefaultStereoPointMeasurementBehavior>(f)->onMouseDown(400, 300, button, controlKey));
  }
}

// ---------------------------------------------------------------- stereo points

struct PairFixture : ViewerFixture {
  explicit PairFixture(ViewerMode mode) {
    open(cube);
    open(cube);
    viewer->setMode(mode);
  }
  DefaultStereoPointMeasurementBehavior* stereo() {
    return front<DefaultStereoPointMeasurementBehavior>(*this);
  }
  // Both directions of one point, straight to the computation.
  void measure(int first, double thetaFirst, double thetaSecond, double phi = 0) {
    stereo()->reportDirection(first, phi, thetaFirst);
    stereo()->reportDirection(1 - first, phi, thetaSecond);
  }
};

TEST(StereoMeasurement, TheFirstPointDecidesWhichImageIsUpperOnce) {
  PairFixture f(ViewerMode::pointMeasurement);
  testing::internal::CaptureStdout();
  // Image 0 sees the point higher up than image 1: image 0 is the lower one.
  f.measure(0, 80 * degree, 90 * degree);
  f.measure(1, 90 * degree, 70 * degree);
  f.measure(0, 60 * degree, 95 * degree);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "swapping upper <-> lower image\n");
  EXPECT_EQ(f.stereo()->getUpperImageId(), 1);
  EXPECT_EQ(f.stereo()->getLowerImageId(), 0);
  EXPECT_EQ(f.viewer->getImage(0)->getPosition()[1], -0.6);
  EXPECT_EQ(f.viewer->getImage(1)->getPosition()[1], 0);
  ASSERT_EQ(f.host.points.size(), 3u);
  expectNear(f.host.points[0].position, triangulate(0.6, 90 * degree, 80 * degree, 0), 1e-12);
}

TEST(StereoMeasurement, ParallelDirectionsAreRefusedAndTheFirstOneKept) {
  // Two directions closer than twice the 0.03 degrees a click can be off by meet
  // far away or nowhere (exactly parallel: at infinity), and the error box would
  // turn inside out. Such a pair gives no point, no heading and no move of the
  // lower image; the direction in the first image stays, the view stays in the
  // second image to take it again.
  const std::string refusal =
      "showError The two directions of this point are parallel within the precision of a click, "
      "so no position can be measured from them. Take the direction in this image again, or "
      "measure a nearer point.";
  const double c = 0.03 * degree;
  struct Case {
    const char* name;
    bool calibrated;
    double thetaUpper, thetaLower;
    bool refused;
  } cases[] = {
      {"exactly parallel", false, 90 * degree, 90 * degree, true},
      {"exactly parallel, looking down", false, 100 * degree, 100 * degree, true},
      {"closer than two clicks' error", false, 90 * degree, 90 * degree - 1.9 * c, true},
      {"closer, the other way round", false, 90 * degree - 1.9 * c, 90 * degree, true},
      {"just apart enough", false, 90 * degree, 90 * degree - 2.1 * c, false},
      {"calibrated, closer than two clicks' error", true, 90 * degree, 90 * degree - 1.9 * c, true},
      {"calibrated, just apart enough", true, 90 * degree, 90 * degree - 2.1 * c, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PairFixture f(ViewerMode::pointMeasurement);
    if (k.calibrated)
      f.measure(0, 100 * degree, 90 * degree, 0.2);
    const std::size_t points = f.host.points.size();
    const double heading = f.viewer->getImage(1)->getOrientation()[0];
    const double lowerY = f.viewer->getImage(1)->getPosition()[1];
    testing::internal::CaptureStdout();
    f.stereo()->reportDirection(0, 0.2, k.thetaUpper);
    ASSERT_EQ(f.viewer->getCurrentImageId(), 1);
    f.host.take();
    f.stereo()->reportDirection(1, 0.2, k.thetaLower);
    testing::internal::GetCapturedStdout();
    if (!k.refused) {
      ASSERT_EQ(f.host.points.size(), points + 1);
      const MeasurementPoint& p = f.host.points.back();
      for (double v : {p.position.x, p.position.y, p.position.z, p.error.x, p.error.y, p.error.z})
        EXPECT_TRUE(std::isfinite(v));
      EXPECT_GT(p.error.z, 0) << "farther within the error box, not nearer";
      continue;
    }
    EXPECT_EQ(f.host.take(), std::vector<std::string>{refusal});
    EXPECT_EQ(f.host.points.size(), points);
    EXPECT_EQ(f.viewer->getImage(1)->getOrientation()[0], heading);
    EXPECT_EQ(f.viewer->getImage(1)->getPosition()[1], lowerY);
    EXPECT_EQ(f.stereo()->getHeadingSampleCount(), k.calibrated ? 1u : 0u);
    EXPECT_EQ(f.viewer->getCurrentImageId(), 1);
    EXPECT_TRUE(f.stereo()->getState().upperMeasured);
    EXPECT_FALSE(f.stereo()->getState().lowerMeasured);
    // Taken again, apart enough, the point is measured.
    f.stereo()->reportDirection(1, 0.2, k.thetaUpper - 10 * degree);
    ASSERT_EQ(f.host.points.size(), points + 1);
    EXPECT_EQ(f.viewer->getCurrentImageId(), 0);
  }
}

TEST(StereoMeasurement, APointCalibratesTheHeadingAndShowsTheOtherImage) {
  PairFixture f(ViewerMode::pointMeasurement);
  f.host.take();
  f.stereo()->reportDirection(0, 0, 100 * degree);
  EXPECT_EQ(f.viewer->getCurrentImageId(), 1);
  EXPECT_TRUE(f.host.points.empty());
  testing::internal::CaptureStdout();
  f.stereo()->reportDirection(1, 0.0123456789, 90 * degree);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(f.viewer->getCurrentImageId(), 0);
  ASSERT_EQ(f.host.points.size(), 1u);
  expectNear(f.host.points[0].position, vec3(0, -0.6, 3.4028), 1e-4);
  expectNear(f.host.points[0].error, vec3(0.00179, -0.00179, 0.02065), 1e-5);
  EXPECT_EQ(f.viewer->serializeImageOrientation(), "0.0123457 1 0 1");
  EXPECT_FALSE(f.stereo()->getState().upperMeasured);
  EXPECT_FALSE(f.stereo()->getState().lowerMeasured);
}

TEST(StereoMeasurement, TheGuideLineRunsAlongTheFirstMeridian) {
  PairFixture f(ViewerMode::pointMeasurement);
  f.measure(0, 100 * degree, 90 * degree);
  f.stereo()->reportDirection(0, 0.5, 95 * degree);
  ASSERT_EQ(f.viewer->getCurrentImageId(), 1);
  f.renderer->clearCalls();
  f.viewer->render();
  auto lines = f.renderer->callsNamed("renderLine");
  ASSERT_EQ(lines.size(), 1u);
  const pointxyz<double> p = sphericalToVector(0.5, 20 * degree, 1);
  const pointxyz<double> q = sphericalToVector(0.5, 95 * degree, 0.5);
  const std::vector<double> expected = {p.x, p.y, p.z, p.w, q.x, q.y, q.z, q.w};
  ASSERT_EQ(lines[0].numbers.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(lines[0].numbers[i], expected[i], 1e-12) << i;
  // Back in the image of the first direction there is nothing to guide.
  f.viewer->selectImage(0);
  f.renderer->clearCalls();
  f.viewer->render();
  EXPECT_EQ(f.renderer->count("renderLine"), 0);
}

TEST(StereoMeasurement, UndoStepsBackOneStageAtATime) {
  PairFixture f(ViewerMode::lineMeasurement);
  KalvoraViewer& v = *f.viewer;
  auto* line = front<LineMeasurementBehavior>(f);
  EXPECT_FALSE(line->undo()); // nothing in progress: the host removes its last record

  // Half a point: back to the image of the first direction, at its polar angle.
  f.stereo()->reportDirection(0, 0, 100 * degree);
  v.setTheta(1.0);
  ASSERT_EQ(v.getCurrentImageId(), 1);
  EXPECT_TRUE(line->undo());
  EXPECT_EQ(v.getCurrentImageId(), 0);
  EXPECT_DOUBLE_EQ(v.getTheta(), 100 * degree);
  EXPECT_FALSE(f.stereo()->getState().upperMeasured);
  EXPECT_FALSE(line->undo());
  // The same from the lower image.
  v.selectImage(1);
  f.stereo()->reportDirection(1, 0, 80 * degree);
  ASSERT_EQ(v.getCurrentImageId(), 0);
  EXPECT_TRUE(line->undo());
  EXPECT_EQ(v.getCurrentImageId(), 1);
  EXPECT_DOUBLE_EQ(v.getTheta(), 80 * degree);
  EXPECT_FALSE(f.stereo()->getState().lowerMeasured);
  v.selectImage(0);

  // A held first point goes next; a zoom in progress before it.
  f.measure(0, 100 * degree, 90 * degree);
  ASSERT_FALSE(line->getFirstPoint().isEmpty());
  v.setPhi(1.0);
  v.setFov(1.0);
  v.onKeyDown(0, controlKey);
  ASSERT_TRUE(controlClick(v, 400, 300));
  v.animate(0.6);
  EXPECT_TRUE(line->undo());
  EXPECT_DOUBLE_EQ(v.getFov(), 1.0);
  EXPECT_FALSE(line->getFirstPoint().isEmpty());
  EXPECT_TRUE(line->undo());
  EXPECT_TRUE(line->getFirstPoint().isEmpty());
  EXPECT_FALSE(line->undo());
  EXPECT_TRUE(f.host.lines.empty());
}

TEST(StereoMeasurement, EverySecondPointMakesALine) {
  PairFixture f(ViewerMode::lineMeasurement);
  testing::internal::CaptureStdout();
  f.measure(0, 100 * degree, 90 * degree);
  f.measure(0, 95 * degree, 80 * degree, 1.0);
  f.measure(0, 110 * degree, 100 * degree, 2.0);
  const std::string out = testing::internal::GetCapturedStdout();
  // Single points of a line are not points of their own.
  EXPECT_TRUE(f.host.points.empty());
  ASSERT_EQ(f.host.lines.size(), 1u);
  const MeasurementLine& l = f.host.lines[0];
  expectNear(l.a.position, triangulate(0.6, 100 * degree, 90 * degree, 0), 1e-12);
  expectNear(l.b.position, triangulate(0.6, 95 * degree, 80 * degree, 1.0), 1e-12);
  EXPECT_GT(l.uncertainty(), 0);
  std::ostringstream expected;
  expected << "id: 1 dist: " << l.length() << " m (+/- " << l.uncertainty() << ")\n";
  EXPECT_EQ(out, expected.str());
  // The third is the start of the next line.
  expectNear(front<LineMeasurementBehavior>(f)->getFirstPoint().position,
             triangulate(0.6, 110 * degree, 100 * degree, 2.0), 1e-12);
}

TEST(StereoMeasurement, AChangeBetweenPointsAndLinesKeepsTheMeasurement) {
  PairFixture f(ViewerMode::pointMeasurement);
  f.measure(0, 100 * degree, 90 * degree, 0.2);
  f.stereo()->reportDirection(0, 0.3, 95 * degree);
  f.viewer->setMode(ViewerMode::lineMeasurement);
  ASSERT_NE(front<LineMeasurementBehavior>(f), nullptr);
  const StereoState& s = f.stereo()->getState();
  EXPECT_EQ(s.headingSamples, 1u);
  EXPECT_TRUE(s.upperMeasured);
  EXPECT_EQ(s.phiUpper, 0.3);
  EXPECT_EQ(s.thetaUpper, 95 * degree);
  // The half-measured point is completed in the new mode.
  f.stereo()->reportDirection(1, 0.3, 85 * degree);
  EXPECT_FALSE(front<LineMeasurementBehavior>(f)->getFirstPoint().isEmpty());
  // Leaving the stereo modes drops it all.
  f.viewer->setMode(ViewerMode::navigation);
  f.viewer->setMode(ViewerMode::pointMeasurement);
  EXPECT_EQ(f.stereo()->getState().headingSamples, 0u);
}

TEST(StereoMeasurement, StereoModesNeedExactlyTwoImages) {
  ViewerFixture f;
  f.open(cube);
  for (int images = 1; images <= 3; images += 2) {
    SCOPED_TRACE(images);
    const ViewerMode before = f.viewer->getMode();
    for (ViewerMode mode : {ViewerMode::pointMeasurement, ViewerMode::lineMeasurement}) {
      f.host.take();
      f.viewer->setMode(mode);
      EXPECT_EQ(f.viewer->getMode(), before);
      EXPECT_EQ(f.host.take(), std::vector<std::string>{
                                   "showError Stereo measurement needs exactly two open images."});
    }
    f.open(cube);
    f.open(cube);
  }
}

TEST(StereoMeasurement, AReleaseNeverTakesADirection) {
  // A lost mouse capture ends as releases of every held button.
  PairFixture f(ViewerMode::pointMeasurement);
  KalvoraViewer& v = *f.viewer;
  v.setPhi(1.0);
  v.setFov(1.0);
  v.onKeyDown(0, controlKey);
  v.onMouseDown(400, 300, leftButton, controlKey);
  v.animate(0.6);
  v.onMouseDown(400, 300, leftButton, controlKey);
  const StereoState before = f.stereo()->getState();
  ASSERT_TRUE(before.upperMeasured);
  v.setFov(1.0);
  v.onMouseDown(400, 300, leftButton, controlKey);
  v.animate(0.6);
  v.onMouseUp(400, 300, leftButton, controlKey);
  v.onMouseUp(400, 300, leftButton, controlKey);
  EXPECT_FALSE(f.stereo()->getState().lowerMeasured);
  EXPECT_TRUE(f.host.points.empty());
}

// Markers seen from two eyes 0.6 m apart, the lower camera turned by `heading`
// against the upper one. Every marker is found again within its reported
// uncertainty, and the averaged heading finds the turn.
void measureMarkers(double heading) {
  PairFixture f(ViewerMode::pointMeasurement);
  const vec3 markers[] = {{1.5, -0.3, 2.0}, {-2.0, 0.5, 1.0}, {0.3, -1.2, -3.0}, {4.0, 1.0, -1.0}};
  const vec3 lowerEye(0, -0.6, 0);
  for (const vec3& marker : markers) {
    SCOPED_TRACE(marker.x);
    for (int image : {0, 1}) {
      ASSERT_EQ(f.viewer->getCurrentImageId(), image);
      const vec3 seen =
          image == 0 ? marker : rotateByAngles(vec3(heading, 0, 0), marker - lowerEye);
      // The viewer shows an image turned back by its orientation.
      const double applied = f.viewer->getImage(image)->getOrientation()[0];
      pick(f, rotateByAngles(vec3(-applied, 0, 0), seen));
    }
    ASSERT_FALSE(f.host.points.empty());
    const MeasurementPoint& p = f.host.points.back();
    EXPECT_LE(norm(p.position - marker), norm(p.error))
        << p.position.x << " " << p.position.y << " " << p.position.z;
  }
  EXPECT_EQ(f.host.points.size(), 4u);
  EXPECT_NEAR(f.viewer->getImage(1)->getOrientation()[0], heading, 2e-4);
}

TEST(StereoMeasurement, MarkersAreRecoveredFromAnAlignedPair) { measureMarkers(0); }
TEST(StereoMeasurement, MarkersAreRecoveredFromATurnedPair) { measureMarkers(0.3); }

// ---------------------------------------------------------------- hotspots

TEST(MeasurementHotspots, APointIsADotWithItsLabelAndABoxBelowRight) {
  ViewerFixture f;
  f.open(cube);
  KalvoraViewer& v = *f.viewer;
  f.viewer->render();
  // Between pixels (100, 50) and (101, 51), five metres away.
  const vec3 d = normalise(normalise(v.pixelToDirection(100, 50)) * 0.3 +
                           normalise(v.pixelToDirection(101, 51)) * 0.7);
  const MeasurementPoint point = pointAt(d * 5, vec3(0.1, 0, 0));
  const int id = v.addPointHotspot(&point, "P1");
  auto* hotspot = dynamic_cast<PointHotspot*>(v.getObject(id));
  ASSERT_NE(hotspot, nullptr);
  EXPECT_EQ(hotspot->imageIndex, 0);
  EXPECT_EQ(hotspot->point.error.x, 0.1);
  f.renderer->clearCalls();
  v.render();
  // The frame's own panels write text too.
  std::vector<RecordingRenderer::Call> texts;
  for (const auto& call : f.renderer->callsNamed("renderText"))
    if (call.text == "." || call.text == "P1")
      texts.push_back(call);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, ".");
  EXPECT_EQ(texts[1].text, "P1");
  EXPECT_NEAR(texts[0].numbers[0], 100.7 - 2, 0.05);
  EXPECT_NEAR(texts[1].numbers[0], 100.7 + 3, 0.05);
  EXPECT_NEAR(texts[1].numbers[1], texts[0].numbers[1] + 5, 1e-9);
  struct Hit {
    int x, y;
    bool hit;
  } hits[] = {
      {100, 50, true}, {109, 59, true}, {110, 50, false}, {99, 50, false}, {100, 60, false}};

  for (const Hit& h : hits)
    EXPECT_EQ(hotspot->hitTest(h.x, h.y), h.hit) << h.x << " " << h.y;

  // Behind the eye: not drawn and not hit.
  v.setPhi(v.getPhi() + M_PI);
  f.renderer->clearCalls();
  v.render();
  for (const auto& call : f.renderer->callsNamed("renderText"))
    EXPECT_NE(call.text, "P1");
  EXPECT_FALSE(hotspot->hitTest(100, 50));
}

TEST(MeasurementHotspots, ALineIsDrawnFromTheCurrentEyeAndNeverHit) {
  ViewerFixture f;
  f.open(cube);
  f.open(cube);
  KalvoraViewer& v = *f.viewer;
  v.setPhi(0);
  v.setTheta(M_PI / 2);
  const MeasurementPoint a = pointAt({0, 0, 2}), b = pointAt({0, -0.6, 2});
  const int pa = v.addPointHotspot(&a, "P1");
  const int pb = v.addPointHotspot(&b, "P2");
  const int id = v.addLineHotspot(pa, pb, "", true);
  auto* hotspot = dynamic_cast<LineHotspot*>(v.getObject(id));
  ASSERT_NE(hotspot, nullptr);
  EXPECT_EQ(hotspot->imageIndex, -1);
  EXPECT_EQ(hotspot->line.length(), 0.6);

  // From the lower eye the line runs from straight ahead up to the first point.
  v.getImage(1)->getPosition()[1] = -0.6;
  v.selectImage(1);
  f.renderer->clearCalls();
  v.render();
  const auto lines = f.renderer->callsNamed("renderLine");
  ASSERT_EQ(lines.size(), 1u);
  const vec3 u = normalise(vec3(0, 0.6, 2)) / 2;
  const std::vector<double> expected = {u.x, u.y, u.z, 1, 0, 0, 0.5, 1};
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(lines[0].numbers[i], expected[i], 1e-12) << i;
  EXPECT_EQ(f.renderer->callsNamed("setLineWidth").back().numbers, std::vector<double>{2.0});
  // The length in the line's yellow over a black rim: eight black copies a pixel
  // around it, drawn first, in window pixels.
  std::vector<RecordingRenderer::Call> rim, length;
  std::vector<double> colour, lengthColour;
  for (const auto& call : f.renderer->calls)
    if (call.name == "setColor") {
      colour = call.numbers;
    } else if (call.name == "renderText" && call.text == "0.6 m") {
      const bool black = colour == std::vector<double>{0, 0, 0, 1};
      (black ? rim : length).push_back(call);
      if (!black)
        lengthColour = colour;
    }
  ASSERT_EQ(length.size(), 1u);
  EXPECT_EQ(lengthColour, (std::vector<double>{1, 1, 0, 1}));
  EXPECT_EQ(f.renderer->calls.back().name, "endFrame");
  const pointxyz<double> at =
      f.renderer->project((normalise(vec3(0, -0.6, 2) - vec3(0, -0.6, 0)) / 2).toPoint());
  EXPECT_NEAR(length[0].numbers[0], at.x, 1e-9);
  EXPECT_NEAR(length[0].numbers[1], at.y, 1e-9);
  std::set<std::pair<double, double>> offsets;
  for (const auto& call : rim)
    offsets.insert({std::round(call.numbers[0] - at.x), std::round(call.numbers[1] - at.y)});
  EXPECT_EQ(rim.size(), 8u);
  for (const auto& call : rim)
    EXPECT_EQ(call.numbers[3], 18);
  EXPECT_EQ(offsets, (std::set<std::pair<double, double>>{
                         {-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}));
  for (int x : {0, 400, 799})
    EXPECT_FALSE(hotspot->hitTest(x, 300));

  // Only point hotspots make the ends of a line.
  const int icon = v.addObject(new LineHotspot(nullptr, hotspot->line, -1, false));
  for (const auto& [first, second] : {std::pair<int, int>{pa, icon}, {99, pb}})
    expectInternalError([&] { v.addLineHotspot(first, second, "", false); },
                        "KalvoraViewer::addLineHotspot", {"KalvoraViewer.cpp"});
}

} // namespace

// Ctrl-click with one image open would do nothing and say nothing: the window
// says that measuring needs a stereo pair, for a while, and only then.
TEST(MeasuringHint, CtrlClickWithOneImageSaysThatMeasuringNeedsAPair) {
  const std::string hint = "Measuring needs the two images of a stereo pair.";
  for (const int images : {1, 2}) {
    SCOPED_TRACE(images);
    ViewerFixture f;
    for (int i = 0; i < images; ++i)
      f.open("memory:CUBE:1024x1024:512");
    f.viewer->onMouseDown(400, 300, leftButton, 0);
    f.viewer->onMouseUp(400, 300, leftButton, 0);
    EXPECT_EQ(f.viewer->getNotice(), "");
    f.viewer->onMouseDown(400, 300, leftButton, controlKey);
    f.viewer->onMouseUp(400, 300, leftButton, controlKey);
    f.renderer->clearCalls();
    ASSERT_TRUE(f.viewer->render());
    const auto texts = f.renderer->callsNamed("renderText");
    const bool shown = std::any_of(texts.begin(), texts.end(),
                                   [&](const auto& call) { return call.text == hint; });
    EXPECT_EQ(shown, images == 1);
    EXPECT_EQ(f.viewer->getNotice(), images == 1 ? hint : "");
    if (images == 1) {
      // It goes by itself.
      ASSERT_TRUE(eventually([&] {
        f.viewer->onTimer();
        return f.viewer->getNotice().empty();
      }));
      EXPECT_TRUE(f.viewer->isRedrawRequested());
    }
  }
}
