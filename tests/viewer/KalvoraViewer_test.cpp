#include "BoxObject.h"
#include "ViewerFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/InternalError.h"
#include "tests/support/MessageOf.h"
#include "viewer/Behaviors.h"
#include "viewer/CompleteViewDrawing.h"
#include "viewer/DemandLoader.h"
#include "viewer/Flat.h"
#include "viewer/Hotspots.h"
#include "viewer/Image.h"
#include "viewer/Measurement.h"
#include "viewer/TileNode.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

const std::string cube = "memory:CUBE:4096x4096:512";
const std::string flat = "memory:FLAT:4096x2048:512";

// Has the reads of level 1 of the image just opened wait at the fixture's gate
// "tiles"; null when the image is not a memory image.
std::shared_ptr<ReadGate> gateLevelOne(ViewerFixture& f) {
  const std::shared_ptr<IImageTileSource> shared = f.viewer->getImage(0)->shareTileSource();
  auto* source = dynamic_cast<MemoryTileSource*>(shared.get());
  if (!source)
    return nullptr;
  std::shared_ptr<ReadGate> gate = f.gate("tiles");
  source->gateLevel(1, gate);
  return gate;
}

template <typename T> bool frontIs(const KalvoraViewer& v, int position) {
  auto it = v.getBehaviors().begin();
  std::advance(it, position);
  return it != v.getBehaviors().end() && dynamic_cast<T*>(it->get()) != nullptr;
}

TEST(Viewer, OpeningAnEmptyPathDoesNothing) {
  ViewerFixture f;
  f.host.take();
  EXPECT_EQ(f.viewer->openImage(""), -1);
  EXPECT_EQ(f.renderer->count("beginFrame"), 0);
  EXPECT_TRUE(f.host.take().empty());
  EXPECT_EQ(f.viewer->getMode(), ViewerMode::none);
  EXPECT_EQ(f.viewer->getLoader(), nullptr);
}

// The host's menu and the saved measurement state know the modes by these numbers.
TEST(Viewer, ModesKeepTheirNumbers) {
  EXPECT_EQ(static_cast<int>(ViewerMode::none), 0);
  EXPECT_EQ(static_cast<int>(ViewerMode::navigation), 1);
  EXPECT_EQ(static_cast<int>(ViewerMode::angleMeasurement), 5);
  EXPECT_EQ(static_cast<int>(ViewerMode::pointMeasurement), 6);
  EXPECT_EQ(static_cast<int>(ViewerMode::lineMeasurement), 7);
}

TEST(Viewer, ModesFollowTheNumberOfImages) {
  ViewerFixture f;
  const ViewerMode modes[] = {ViewerMode::navigation, ViewerMode::lineMeasurement,
                              ViewerMode::angleMeasurement, ViewerMode::angleMeasurement};
  for (int i = 0; i < 4; ++i) {
    f.host.take();
    const int frames = f.renderer->count("beginFrame");
    EXPECT_EQ(f.open(cube), i);
    EXPECT_EQ(f.viewer->getMode(), modes[i]) << i;
    EXPECT_EQ(f.viewer->getCurrentImageId(), 0); // the first image stays current
    EXPECT_EQ(f.viewer->getImageCount(), static_cast<unsigned>(i + 1));
    // One "loading..." frame before the slow part.
    EXPECT_EQ(f.renderer->count("beginFrame"), frames + 1);
    const auto events = f.host.take();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "imagesChanged " + std::to_string(i + 1));
    EXPECT_EQ(events.back(), "openingEnded " + cube);
    // The measurement of a set of images sees input first.
    const int measuring = i == 0 ? 0 : 1;
    if (i == 1) {
      EXPECT_TRUE(frontIs<LineMeasurementBehavior>(*f.viewer, 0));
    } else if (i > 1) {
      EXPECT_TRUE(frontIs<AngleMeasurementBehavior>(*f.viewer, 0));
    }
    EXPECT_TRUE(frontIs<MoveIconHotspotBehavior>(*f.viewer, measuring));
    EXPECT_TRUE(frontIs<SphericalBehavior>(*f.viewer, measuring + 1));
  }
  EXPECT_NE(f.viewer->getLoader(), nullptr);
  EXPECT_EQ(f.viewer->getImageName(3), cube);

  f.viewer->closeImages();
  EXPECT_EQ(f.viewer->getMode(), ViewerMode::none);
  EXPECT_TRUE(f.viewer->getBehaviors().empty());
  EXPECT_EQ(f.viewer->getLoader(), nullptr);
  EXPECT_EQ(f.viewer->getCurrentImageId(), -1);
  EXPECT_EQ(f.host.take().back(), "imagesChanged 0");
  EXPECT_EQ(f.renderer->liveTextures, 0);
}

// The image is read while the loading frame is drawn; whichever of the two fails,
// openImage leaves nothing half open, and the next image opens as usual. A failed
// image is reported to the host; a failed frame to the caller, and nothing opens.
TEST(Viewer, AFailedOpeningLeavesNothingBehind) {
  const struct {
    const char* name;
    std::string url;
    bool frameFails;
    std::string message;
    std::vector<std::string> events;
  } cases[] = {
      {"the image",
       "memory:BAD",
       false,
       "Error opening image 'memory:BAD' for reading: bad memory URL.",
       {"openingEnded memory:BAD: Error opening image 'memory:BAD' for reading: bad memory URL."}},
      {"the loading frame", cube, true, "device gone", {}},
      // Both: the frame's failure is the one the caller hears of.
      {"both", "memory:BAD", true, "device gone", {}},
  };
  for (const auto& c : cases) {
    ViewerFixture f;
    f.host.take();
    if (c.frameFails)
      f.renderer->observer = [](const RecordingRenderer::Call& call) {
        if (call.name == "beginFrame")
          throw EIosFailure(std::ostringstream() << "device gone");
      };
    EXPECT_EQ(messageOf([&] { f.open(c.url); }), c.message) << c.name;
    EXPECT_EQ(f.renderer->count("beginFrame"), 1) << c.name; // the loading frame
    EXPECT_EQ(f.viewer->getImageCount(), 0u) << c.name;
    EXPECT_EQ(f.viewer->getCurrentImage(), nullptr) << c.name;
    EXPECT_EQ(f.viewer->getLoader(), nullptr) << c.name;
    EXPECT_EQ(f.viewer->getMode(), ViewerMode::none) << c.name;
    EXPECT_FALSE(f.viewer->isOpening()) << c.name;
    EXPECT_EQ(f.host.take(), c.events) << c.name;

    f.renderer->observer = nullptr;
    EXPECT_EQ(f.open(cube), 0) << c.name;
    EXPECT_EQ(f.viewer->getImageCount(), 1u) << c.name;
    EXPECT_EQ(f.viewer->getImageName(0), cube) << c.name;
    EXPECT_TRUE(f.viewer->render()) << c.name;
  }
}

// The flat limits apply as the image opens, in an 800 x 600 window (diagonal 1000).
TEST(Viewer, FlatImagesGetTheFlatBehaviorAndLimits) {
  const struct {
    const char* url;
    double fov; // for any field asked for below
    double x, y;
  } cases[] = {
      // Extent 1 x 0.5: the field that shows the whole width, 2 atan(1000 * 0.5 / 800)
      // (the height needs less); that view shows exactly the width and more than the
      // height, so the image is centred.
      {"memory:FLAT:4096x2048:512", 1.1171986306871249, 0.5, -0.25},
      // Extent 1 x 0.5 as well, but 512 pixels wide: narrower than the window even at
      // zoom 1, whose field 1000 * 2 atan(0.5 * 800 / 512) / 800 is more than the
      // width needs. The narrowest field wins, and the image is centred.
      {"memory:FLAT:512x256:512", 1.658007481765233, 0.5, -0.25},
  };
  for (const auto& c : cases) {
    ViewerFixture f;
    f.open(c.url);
    EXPECT_TRUE(frontIs<FlatBehavior>(*f.viewer, 1)) << c.url;
    EXPECT_EQ(f.viewer->getPhi(), 0);
    EXPECT_EQ(f.viewer->getTheta(), halfPi);
    EXPECT_NEAR(f.viewer->getFov(), c.fov, 1e-12) << c.url;
    // The first view shows exactly the width: x sits on the limit, up to rounding.
    EXPECT_NEAR(f.viewer->getX(), c.x, 1e-12) << c.url;
    EXPECT_NEAR(f.viewer->getY(), c.y, 1e-12) << c.url;
    f.viewer->setFov(3.0);
    EXPECT_NEAR(f.viewer->getFov(), c.fov, 1e-12) << c.url;
    for (double v : {-1.0, 0.0, 0.9}) {
      f.viewer->setX(v);
      f.viewer->setY(v);
      EXPECT_NEAR(f.viewer->getX(), c.x, 1e-12) << c.url << " " << v;
      EXPECT_NEAR(f.viewer->getY(), c.y, 1e-12) << c.url << " " << v;
    }
  }
  // Below zoom 1 as well, the narrow image's field stays its only allowed one.
  ViewerFixture f;
  f.open("memory:FLAT:512x256:512");
  f.viewer->setFov(0.3);
  EXPECT_NEAR(f.viewer->getFov(), 1.658007481765233, 1e-12);
  EXPECT_NEAR(f.viewer->getMinFov(), 1.658007481765233, 1e-12);
}

// Two images of one scene, all of their pixels one colour:
// reddish (1, 0.25, 0.25), brightness 0.5, chromaticity (2, 0.5, 0.5);
// greenish (0.125, 0.5, 0.125), brightness 0.25, chromaticity (0.5, 2, 0.5).
const std::string reddish = "memory:CUBE:512x512:512:rgb=1,0.25,0.25";
const std::string greenish = "memory:CUBE:512x512:512:rgb=0.125,0.5,0.125";

template <typename T>
void expectTriple(const T* values, std::array<double, 3> expected, const std::string& what) {
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(values[c], expected[c], 1e-6) << what << ", component " << c;
}

TEST(Viewer, WhiteBalanceOfAnImageSet) {
  ViewerFixture f;
  f.open(reddish);
  // One image: its own chromaticity is the reference; its factors stay 1.
  expectTriple(f.viewer->getWhiteBalanceReference(), {2, 0.5, 0.5}, "reference of one");
  expectTriple(f.viewer->getImage(0)->getWhiteBalanceFactors(), {1, 1, 1}, "factors of one");

  f.open(greenish);
  // The geometric mean: (sqrt(2 * 0.5), sqrt(0.5 * 2), sqrt(0.5 * 0.5)).
  expectTriple(f.viewer->getWhiteBalanceReference(), {1, 1, 0.5}, "reference");
  // Chromaticity / reference, times brightness / the darkest brightness (0.25):
  // (2, 0.5, 1) * 2 and (0.5, 2, 1) * 1.
  expectTriple(f.viewer->getImage(0)->getWhiteBalanceFactors(), {4, 1, 2}, "reddish factors");
  expectTriple(f.viewer->getImage(1)->getWhiteBalanceFactors(), {0.5, 2, 1}, "greenish factors");

  // The frame hands the renderer the current image's factors, times the reference
  // when automatic white balance is on.
  f.viewer->render();
  expectTriple(f.renderer->frames.back().whiteBalance.data(), {4, 1, 2}, "frame, off");
  f.viewer->onChar('w', 0);
  f.viewer->onChar('i', 0);
  f.renderer->clearCalls();
  f.viewer->render();
  expectTriple(f.renderer->frames.back().whiteBalance.data(), {4, 1, 1}, "frame, on");
  EXPECT_NE(f.renderer->callsNamed("renderText")[0].text.find("auto wb \t: 4.00, 1.00, 1.00\n"),
            std::string::npos);
  f.viewer->onChar('s', 0);
  f.viewer->render();
  expectTriple(f.renderer->frames.back().whiteBalance.data(), {0.5, 2, 0.5}, "greenish frame");
}

// Whatever the failure, a set of images stays as it was: mode, current image,
// behaviors, white balance.
TEST(Viewer, AnImageThatFailsToOpenChangesNothing) {
  ViewerFixture f;
  f.open(reddish);
  f.open(greenish);
  f.viewer->selectImage(1);
  const KalvoraViewer::IBehavior* front = f.viewer->getBehaviors().front().get();
  const DemandLoader* loader = f.viewer->getLoader();
  f.host.take();
  EXPECT_THROW(f.open("/nonexistent/pano.exr"), EIosFailure);
  EXPECT_EQ(f.viewer->getImageCount(), 2u);
  EXPECT_EQ(f.viewer->getMode(), ViewerMode::lineMeasurement);
  EXPECT_EQ(f.viewer->getCurrentImageId(), 1);
  EXPECT_EQ(f.viewer->getCurrentImage(), f.viewer->getImage(1));
  EXPECT_EQ(f.viewer->getBehaviors().front().get(), front);
  EXPECT_EQ(f.viewer->getLoader(), loader);
  expectTriple(f.viewer->getWhiteBalanceReference(), {1, 1, 0.5}, "reference");
  expectTriple(f.viewer->getImage(0)->getWhiteBalanceFactors(), {4, 1, 2}, "reddish factors");
  expectTriple(f.viewer->getImage(1)->getWhiteBalanceFactors(), {0.5, 2, 1}, "greenish factors");
  EXPECT_EQ(f.host.count("imagesChanged 3"), 0);
  EXPECT_TRUE(f.viewer->render());
}

// The view of an image opened alone: where a change of the current image between
// a panorama and a flat image must arrive.
struct ViewState {
  double phi, theta, fov, x, y, z;
};

ViewState viewOf(const KalvoraViewer& viewer) {
  return {viewer.getPhi(), viewer.getTheta(), viewer.getFov(),
          viewer.getX(),   viewer.getY(),     viewer.getZ()};
}

void expectSameView(const ViewState& actual, const ViewState& expected) {
  EXPECT_NEAR(actual.phi, expected.phi, 1e-12);
  EXPECT_NEAR(actual.theta, expected.theta, 1e-12);
  EXPECT_NEAR(actual.fov, expected.fov, 1e-12);
  EXPECT_NEAR(actual.x, expected.x, 1e-12);
  EXPECT_NEAR(actual.y, expected.y, 1e-12);
  EXPECT_NEAR(actual.z, expected.z, 1e-12);
}

ViewState aloneView(const std::string& url) {
  ViewerFixture alone;
  alone.open(url);
  return viewOf(*alone.viewer);
}

// Turns and zooms a panorama, or pans and zooms a flat image.
void moveAround(KalvoraViewer& viewer) {
  viewer.setPhi(2);
  viewer.setTheta(1);
  viewer.zoomIn(3, -1, -1);
  viewer.setX(viewer.getX() + 0.1);
  viewer.setY(viewer.getY() - 0.1);
}

TEST(Viewer, AnImageOfTheOtherKindIsShownAsIfOpenedAlone) {
  const ViewState flatAlone = aloneView(flat);
  const ViewState cubeAlone = aloneView(cube);
  {
    SCOPED_TRACE("a flat image after a panorama of the same set");
    ViewerFixture f;
    f.open(cube);
    f.open(flat);
    moveAround(*f.viewer);
    f.viewer->onChar('s', 0);
    ASSERT_EQ(f.viewer->getCurrentImageId(), 1);
    EXPECT_EQ(f.viewer->getMode(), ViewerMode::lineMeasurement);
    EXPECT_TRUE(frontIs<FlatBehavior>(*f.viewer, 2));
    expectSameView(viewOf(*f.viewer), flatAlone);
    f.viewer->onChar('s', 0);
    EXPECT_TRUE(frontIs<SphericalBehavior>(*f.viewer, 2));
    EXPECT_EQ(f.viewer->getX(), 0); // back at the panorama's centre
    EXPECT_EQ(f.viewer->getY(), 0);
  }
  {
    SCOPED_TRACE("a flat image opened after turning in a panorama");
    ViewerFixture f;
    f.open(cube);
    moveAround(*f.viewer);
    f.viewer->closeImages();
    f.open(flat);
    expectSameView(viewOf(*f.viewer), flatAlone);
  }
  {
    SCOPED_TRACE("a panorama opened after panning a flat image");
    ViewerFixture f;
    f.open(flat);
    moveAround(*f.viewer);
    f.viewer->closeImages();
    f.open(cube);
    expectSameView(viewOf(*f.viewer), cubeAlone);
  }
  {
    SCOPED_TRACE("a panorama after a panorama keeps the view");
    ViewerFixture f;
    f.open(cube);
    f.viewer->setPhi(2);
    f.viewer->closeImages();
    f.open(cube);
    EXPECT_EQ(f.viewer->getPhi(), 2);
  }
}

TEST(Viewer, InvalidIdsAreRefusedWithTheirMessages) {
  ViewerFixture f;
  f.open(cube);
  f.open(cube);
  for (int id : {-1, 2}) {
    try {
      f.viewer->selectImage(id);
      ADD_FAILURE() << id;
    } catch (const Eyae& e) {
      EXPECT_EQ(std::string(e.what()),
                "invalid image id '" + std::to_string(id) + "' in KalvoraViewer::selectImage");
    }
    EXPECT_EQ(f.viewer->getCurrentImageId(), 0);
  }
  f.viewer->selectImage(1);
  EXPECT_EQ(f.viewer->getCurrentImageId(), 1);
  EXPECT_EQ(f.viewer->getMode(), ViewerMode::lineMeasurement);
  for (int id : {0, 1}) {
    try {
      f.viewer->getObject(id);
      ADD_FAILURE() << id;
    } catch (const Eyae& e) {
      EXPECT_EQ(std::string(e.what()),
                "invalid object id '" + std::to_string(id) + "' in KalvoraViewer::getObject");
    }
  }
  EXPECT_THROW(f.viewer->removeObject(5), Eyae);
}

TEST(Viewer, StereoOrientationTextRoundTripsAndRefusesBadText) {
  ViewerFixture f;
  f.open(cube);
  f.open(cube);
  f.viewer->setMode(ViewerMode::pointMeasurement);
  // Not a stereo mode: no text.
  f.viewer->setMode(ViewerMode::navigation);
  expectInternalError([&] { f.viewer->serializeImageOrientation(); },
                      "KalvoraViewer::serializeImageOrientation", {"KalvoraViewer.cpp"});
  expectInternalError([&] { f.viewer->deserializeImageOrientation("0.5 2 0 1"); },
                      "KalvoraViewer::deserializeImageOrientation", {"KalvoraViewer.cpp"});
  f.viewer->setMode(ViewerMode::pointMeasurement);
  auto* stereo =
      dynamic_cast<DefaultStereoPointMeasurementBehavior*>(f.viewer->getBehaviors().front().get());
  ASSERT_NE(stereo, nullptr);
  testing::internal::CaptureStdout();
  f.viewer->deserializeImageOrientation("0.0123456789 3 0 1");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(f.viewer->serializeImageOrientation(), "0.0123457 3 0 1");

  testing::internal::CaptureStdout();
  f.viewer->deserializeImageOrientation("0.5 2 1 0");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0.5 2 1 0\n");
  EXPECT_EQ(stereo->getHeadingSampleCount(), 2u);
  EXPECT_EQ(stereo->getUpperImageId(), 1);
  EXPECT_EQ(stereo->getLowerImageId(), 0);
  EXPECT_EQ(f.viewer->getImage(0)->getOrientation()[0], 0.5);
  EXPECT_EQ(f.viewer->getImage(0)->getPosition()[1], -0.6);

  // Text that does not read as the four fields, gives no measured point behind the
  // heading, or names images that are not open (or one image twice), is refused
  // with the reason and changes nothing.
  const std::string unreadable = "cannot be read: it needs a heading, a number of points and the "
                                 "ids of the upper and the lower image, separated by spaces.";
  const std::string noPoints =
      "gives no valid number of measured points: a heading comes from at least one.";
  const std::string notOpen = "names images other than the two open ones.";
  const struct {
    const char* text;
    const std::string& reason;
  } bad[] = {
      {"", unreadable},
      {"0.5 two 0 1", unreadable},
      {"0.5 2 0", unreadable},
      {"0.5 2 0 1 1", unreadable},
      {"0.5 2 0 1 x", unreadable},
      {"0.5 2.5 0 1", unreadable},
      {"inf 2 0 1", unreadable},
      {"-inf 2 0 1", unreadable},
      {"nan 2 0 1", unreadable},
      {"1e999 2 0 1", unreadable},
      {"0.5 99999999999999999999 0 1", unreadable},
      {"0.5 0 0 1", noPoints},
      {"0.5 -1 0 1", noPoints},
      {"0.5 4294967296 0 1", noPoints},
      {"0.5 4 0 2", notOpen},
      {"0.5 4 -1 1", notOpen},
      {"0.5 4 1 1", notOpen},
      {"0.5 4 7 0", notOpen},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    try {
      f.viewer->deserializeImageOrientation(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const EInvalidParameter& e) {
      EXPECT_EQ(std::string(e.what()),
                "The stereo orientation '" + std::string(c.text) + "' " + c.reason);
    }
    EXPECT_EQ(stereo->getHeadingSampleCount(), 2u);
    EXPECT_EQ(stereo->getUpperImageId(), 1);
    EXPECT_EQ(f.viewer->getImage(0)->getOrientation()[0], 0.5);
  }

  // Any white space between and around the fields; the largest count there is.
  const struct {
    const char* text;
    double heading;
    unsigned samples;
    int upper;
  } good[] = {
      {" 0.25\t1  0 1\n", 0.25, 1, 0},
      {"-3.1 7 1 0", -3.1, 7, 1},
      {"1e-3 4294967295 0 1", 0.001, 4294967295u, 0},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStdout();
    f.viewer->deserializeImageOrientation(c.text);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(stereo->getHeadingSampleCount(), c.samples);
    EXPECT_EQ(stereo->getUpperImageId(), c.upper);
    EXPECT_EQ(f.viewer->getImage(1 - c.upper)->getOrientation()[0], c.heading);
  }
}

TEST(Viewer, ObjectIdsReuseTheSmallestFreeOne) {
  ViewerFixture f;
  EXPECT_EQ(f.viewer->addObject(new BoxObject(0, 0, 1, 1)), 1);
  EXPECT_EQ(f.viewer->addObject(new BoxObject(0, 0, 1, 1)), 2);
  EXPECT_EQ(f.viewer->addObject(new BoxObject(0, 0, 1, 1)), 3);
  f.viewer->removeObject(2);
  EXPECT_EQ(f.viewer->addObject(new BoxObject(0, 0, 1, 1)), 2);
  EXPECT_EQ(f.viewer->addObject(new BoxObject(0, 0, 1, 1)), 4);
  EXPECT_EQ(f.viewer->getObject(2)->id, 2);
  // Not an icon: a programming error.
  EXPECT_THROW(f.viewer->getTypedObjectChecked(2), EInternalError);
}

TEST(Viewer, HoverAndUnhandledButtonsReachTheHost) {
  ViewerFixture f;
  f.viewer->addObject(new BoxObject(10, 10, 20, 20));
  f.viewer->addObject(new BoxObject(15, 15, 30, 30));
  f.host.take();
  f.viewer->onMouseMove(5, 5, 0);
  EXPECT_TRUE(f.host.take().empty()); // nothing under the pointer, as before
  f.viewer->onMouseMove(16, 16, shiftKey);
  EXPECT_EQ(f.host.take(), std::vector<std::string>{"hoverChanged 16 16 16 2"});
  std::list<int> ids;
  EXPECT_EQ(f.viewer->pickObjects(ids), 2);
  EXPECT_EQ(ids, (std::list<int>{2, 1})); // highest id first
  f.viewer->onMouseDown(25, 25, rightButton, controlKey);
  EXPECT_EQ(f.host.take(),
            (std::vector<std::string>{"hoverChanged 25 25 34 1", "mouseButton 2 1 25 25 34 1"}));
  EXPECT_EQ(f.viewer->getButtons(), rightButton);
  f.viewer->onMouseUp(25, 25, rightButton, 0);
  EXPECT_EQ(f.host.take(), std::vector<std::string>{"mouseButton 2 0 25 25 0 1"});
  EXPECT_EQ(f.viewer->getButtons(), 0u);
}

// The view takes the limits of the image opened, and the host hears every change.
TEST(Viewer, TheViewTakesTheLimitsOfTheImage) {
  ViewerFixture f;
  f.open(cube);
  f.host.take();
  f.viewer->zoomIn(200, -1, -1);
  EXPECT_GT(f.host.count("viewChanged"), 0);
  EXPECT_NEAR(f.viewer->getFov(), f.viewer->zoomToFov(4.0), 1e-12);
  EXPECT_NEAR(f.viewer->getMinFov(), f.viewer->zoomToFov(4.0), 1e-12);
  f.viewer->zoomOut(200, -1, -1);
  EXPECT_NEAR(f.viewer->getFov(), 2.0943951023931953, 1e-12);
  f.viewer->increaseFStop(10);
  EXPECT_EQ(f.viewer->getFStop(), 4.0);
}

// A window not laid out yet (no size event so far) still draws.
TEST(Viewer, AWindowWithoutSizeStillDraws) {
  ViewerFixture f;
  f.open(flat);
  f.viewer->resize(0, 0);
  const ImageCoordinates c = f.viewer->pixelToImage(0, 0);
  EXPECT_TRUE(std::isfinite(c.u) && std::isfinite(c.v));
  EXPECT_NO_THROW(f.viewer->render(false));
}

// Records the ticks it is offered.
struct TickRecorder : KalvoraViewer::IBehavior {
  explicit TickRecorder(std::vector<double>& ticks) : ticks(ticks) {}
  bool onTimer(double seconds) override {
    ticks.push_back(seconds);
    return false;
  }
  std::vector<double>& ticks;
};

TEST(Viewer, TicksAreCappedAndTransitionsTakeWholeTicks) {
  ViewerFixture f;
  std::vector<double> ticks;
  f.viewer->onTimer(); // no image: no animation
  f.open(cube);
  f.viewer->onTimer(); // the tick after the slow opening
  f.viewer->pushBehavior(new TickRecorder(ticks));
  f.viewer->onTimer();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  f.viewer->onTimer();
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_LT(ticks[0], 0.08);
  EXPECT_EQ(ticks[1], 0.08);

  // A transition of no length never runs: the tick goes to the behaviors.
  f.viewer->startTransition(1, 1, 1, 0);
  f.viewer->animate(0.05);
  EXPECT_EQ(ticks.size(), 3u);
  // A transition tick does nothing else, up to and including its last.
  f.viewer->startTransition(6.0, 1.0, 1.0, 0.1);
  f.viewer->animate(0.05);
  f.viewer->animate(0.08);
  EXPECT_EQ(ticks.size(), 3u);
  EXPECT_NEAR(f.viewer->getPhi(), 6.0, 1e-12);
  f.viewer->animate(0.05);
  EXPECT_EQ(ticks.size(), 4u);

  f.host.take();
  f.viewer->requestRedraw();
  f.viewer->onTimer();
  EXPECT_EQ(f.host.count("refresh"), 1);
}

// The timer asks the window for a frame only when something changed since the
// last one: an idle window draws nothing, with or without images.
TEST(Viewer, TicksRefreshOnlyAfterAChange) {
  const auto refreshesOver = [](ViewerFixture& f, int ticks) {
    f.host.take();
    for (int i = 0; i < ticks; ++i)
      f.viewer->onTimer();
    return f.host.count("refresh");
  };
  // One tile per face, read on opening: the loader has nothing to bring.
  const std::string small = "memory:CUBE:512x512:512";
  const struct {
    const char* name;
    std::function<void(ViewerFixture&)> before; // reaches the state to idle in
    std::function<void(ViewerFixture&)> change;
  } cases[] = {
      {"no image, a key", nullptr, [](ViewerFixture& f) { f.viewer->onChar('h', 0); }},
      {"no image, a resize", nullptr, [](ViewerFixture& f) { f.viewer->resize(640, 480); }},
      {"images closed, a key",
       [&](ViewerFixture& f) {
         f.open(small);
         f.viewer->render();
         f.viewer->closeImages();
       },
       [](ViewerFixture& f) { f.viewer->onChar('h', 0); }},
      {"image open, a key", [&](ViewerFixture& f) { f.open(small); },
       [](ViewerFixture& f) { f.viewer->onChar('+', 0); }},
      {"after a failed frame, a key",
       [&](ViewerFixture& f) {
         f.open(small);
         f.renderer->failBinding = true;
         EXPECT_THROW(f.viewer->render(), std::runtime_error);
       },
       [](ViewerFixture& f) { f.viewer->onChar('i', 0); }},
  };
  for (const auto& c : cases) {
    ViewerFixture f;
    if (c.before)
      c.before(f);
    f.viewer->render();
    EXPECT_EQ(refreshesOver(f, 10), 0) << c.name;
    c.change(f);
    EXPECT_EQ(refreshesOver(f, 1), 1) << c.name;
    f.viewer->render();
    EXPECT_EQ(refreshesOver(f, 10), 0) << c.name;
  }
}

// The loader's refresh flag reaches the window: a tile that arrives is on screen
// after the next tick and frame, not only after the next input.
TEST(Viewer, ATileThatArrivesIsDrawnAfterTheNextTick) {
  ViewerFixture f(true); // full quality: textures keep the tiles' address patterns
  f.open("memory:FLAT:1024x1024:512:address"); // levels 0 and 1
  f.viewer->setFov(f.viewer->zoomToFov(1.0));  // level 1, centred: all four tiles
  f.renderer->clearCalls();
  f.viewer->render();
  const TileNode* root = dynamic_cast<Flat*>(f.viewer->getCurrentImage())->getRoot();
  auto quads = f.renderer->callsNamed("renderQuad");
  ASSERT_EQ(quads.size(), 4u);
  for (const auto& quad : quads)
    EXPECT_EQ(quad.texture, root->texture->id); // nothing below the root yet
  ASSERT_TRUE(eventually([&] {
    for (const auto& child : root->children)
      if (!child->isReady())
        return false;
    return f.viewer->getLoader()->isQueueEmpty();
  }));
  EXPECT_FALSE(f.viewer->isRedrawRequested());

  f.host.take();
  f.viewer->onTimer();
  EXPECT_EQ(f.host.take(), std::vector<std::string>{"refresh"});
  f.renderer->clearCalls();
  f.viewer->render();
  quads = f.renderer->callsNamed("renderQuad");
  ASSERT_EQ(quads.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const TileNode& tile = *root->children[i];
    ASSERT_NE(tile.texture, nullptr) << i;
    EXPECT_EQ(quads[i].texture, tile.texture->id) << i;
    const auto texel =
        MemoryTileSource::decode(f.renderer->textures.at(quads[i].texture).pixels, 0, 0);
    EXPECT_EQ(texel.tile, MemoryTileSource::Address(tile.column, tile.row, 1, 0)) << i;
  }
}

// Closing the images, or the program, while the loader reads tiles (reads that end
// only when the test lets them) does not wait for those reads: it ends within a
// bound and reports nothing, whether the read gives up when its source is
// cancelled (a database query, a download) or goes on regardless (a read nothing
// can interrupt). The reads end later without touching what was closed
// (AddressSanitizer watches) and let go of the source. However many workers the
// loader has, at least one of them waits at the gate.
TEST(Viewer, ClosingOrQuittingWhileATileIsBeingRead) {
  using Clock = std::chrono::steady_clock;
  for (const bool honoursCancel : {true, false})
    for (const bool quit : {false, true}) {
      SCOPED_TRACE(std::string(quit ? "quitting" : "closing") +
                   (honoursCancel ? ", the read gives up when cancelled"
                                  : ", the read cannot be interrupted"));
      ViewerFixture f;
      f.open("memory:FLAT:1024x1024:512");
      const std::shared_ptr<IImageTileSource> shared = f.viewer->getImage(0)->shareTileSource();
      auto* source = dynamic_cast<MemoryTileSource*>(shared.get());
      ASSERT_NE(source, nullptr);
      const std::shared_ptr<ReadGate> gate = f.gate("tiles", honoursCancel);
      source->gateLevel(1, gate);
      f.viewer->setFov(f.viewer->zoomToFov(1.0));
      f.viewer->render();
      ASSERT_TRUE(eventually([&] { return gate->waiting() >= 1; }));
      const auto start = Clock::now();
      if (quit)
        f.viewer.reset();
      else
        f.viewer->closeImages();
      EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
                2000);
      for (const auto& event : f.host.take())
        EXPECT_NE(event.rfind("showError", 0), 0u) << event;
      if (!quit) {
        EXPECT_EQ(f.viewer->getImageCount(), 0u);
        EXPECT_EQ(f.viewer->getLoader(), nullptr);
        EXPECT_EQ(f.renderer->liveTextures, 0);
        EXPECT_TRUE(f.renderer->misuse.empty());
      }
      gate->open();
      EXPECT_TRUE(eventually([&] { return shared.use_count() == 1; }));
    }
}

TEST(Viewer, AFailedLoaderIsReportedOnce) {
  ViewerFixture f;
  f.open("memory:CUBE:1024x1024:512:fail");
  f.viewer->setFov(f.viewer->zoomToFov(1.0));
  f.viewer->render();
  ASSERT_TRUE(f.viewer->getLoader()->wait(10000));
  EXPECT_EQ(f.viewer->getLoader()->getState(), IThread::failed);
  EXPECT_EQ(f.host.count("showError Error reading file 'tile': gone"), 1);
  // Drawing goes on; the overlay shows the error.
  f.viewer->infoFlags = showInformation;
  f.renderer->clearCalls();
  EXPECT_TRUE(f.viewer->render());
  const auto texts = f.renderer->callsNamed("renderText");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].text.find("error: Error reading file 'tile': gone\n"), std::string::npos);
  // Closing terminates cleanly and reports nothing more.
  f.viewer->closeImages();
  EXPECT_EQ(f.host.count("showError Error reading file 'tile': gone"), 1);
}

} // namespace

// What a picture of the view waits for: every tile of the level the frame aims at,
// counted by the frame that drew them. While the reads of that level wait at a
// gate none of them is held, and the frames drawn from the coarser root do not
// count as the view; once they arrive a later frame says the view is complete.
// Anything that changes what the frame shows makes the count stale until the next
// frame.
TEST(ViewCompleteness, CountsTheTilesOfTheTargetLevelUntilAllAreHeld) {
  ViewerFixture f;
  EXPECT_FALSE(f.viewer->getViewCompleteness().viewDrawn); // no image yet
  f.open("memory:FLAT:1024x1024:512");
  const std::shared_ptr<ReadGate> gate = gateLevelOne(f);
  ASSERT_NE(gate, nullptr);
  // Zoom 1 on a 1024-pixel image: level 1, its four tiles filling an 800 x 600 view.
  f.viewer->setFov(f.viewer->zoomToFov(1.0));
  f.viewer->render();
  ViewCompleteness seen = f.viewer->getViewCompleteness();
  EXPECT_TRUE(seen.viewDrawn);
  EXPECT_EQ(seen.wantedTiles, 4);
  EXPECT_EQ(seen.heldTiles, 0);
  EXPECT_FALSE(seen.isComplete());
  EXPECT_TRUE(seen.failure.empty());
  ASSERT_TRUE(eventually([&] { return gate->waiting() >= 1; }));
  f.viewer->render();
  EXPECT_FALSE(f.viewer->getViewCompleteness().isComplete());

  gate->open();
  ASSERT_TRUE(eventually([&] {
    f.viewer->render();
    return f.viewer->getViewCompleteness().isComplete();
  }));
  seen = f.viewer->getViewCompleteness();
  EXPECT_EQ(seen.heldTiles, 4);
  EXPECT_EQ(seen.wantedTiles, 4);

  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"the view turned", [&] { f.viewer->setY(f.viewer->getY() + 0.01); }},
      {"the field of view", [&] { f.viewer->setFov(f.viewer->getFov() * 0.9); }},
      {"the size", [&] { f.viewer->resize(640, 480); }},
      {"a loading frame", [&] { f.viewer->render(true); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.first);
    change.second();
    EXPECT_FALSE(f.viewer->getViewCompleteness().viewDrawn);
    EXPECT_TRUE(eventually([&] {
      f.viewer->render();
      return f.viewer->getViewCompleteness().isComplete();
    }));
  }
}

// A tile that cannot be read stops the loader: the view never completes, and the
// failure's message is there for the picture's caller to show.
TEST(ViewCompleteness, CarriesTheFailureOfATileThatCannotBeRead) {
  ViewerFixture f;
  f.open("memory:CUBE:1024x1024:512:fail");
  f.viewer->setFov(f.viewer->zoomToFov(1.0));
  f.viewer->render();
  ASSERT_TRUE(f.viewer->getLoader()->wait(10000));
  f.viewer->render();
  const ViewCompleteness seen = f.viewer->getViewCompleteness();
  EXPECT_FALSE(seen.isComplete());
  EXPECT_TRUE(seen.hasFailed());
  EXPECT_EQ(seen.failure, "Error reading file 'tile': gone");
}

// A picture taken without a window draws again when the loader has nothing left to
// read, not at every tile that arrives: while the view's reads wait at a gate no
// frame is drawn (each would take the cores from the reads), and the one frame
// drawn once they have all arrived is complete.
TEST(CompleteViewDrawing, DrawsAgainOnlyOnceTheLoaderHasNothingLeftToRead) {
  ViewerFixture f;
  f.open("memory:FLAT:1024x1024:512");
  const std::shared_ptr<ReadGate> gate = gateLevelOne(f);
  ASSERT_NE(gate, nullptr);
  f.viewer->setFov(f.viewer->zoomToFov(1.0)); // level 1: four tiles
  struct Opener {
    std::thread thread;
    ~Opener() {
      if (thread.joinable())
        thread.join();
    }
  } opener;
  int frames = 0;
  CompleteViewDrawing how;
  // A bound against hanging only: the gate opens 300 ms after the first frame.
  how.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  how.frameInterval = std::chrono::minutes(5);
  how.onFrame = [&](const ViewCompleteness&) {
    if (++frames == 1)
      opener.thread = std::thread([gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        gate->open();
      });
  };
  const ViewCompleteness seen = drawCompleteView(*f.viewer, how);
  EXPECT_TRUE(seen.isComplete());
  EXPECT_EQ(seen.heldTiles, 4);
  EXPECT_EQ(frames, 2);
}

// Over a source that stalls, a frame is still drawn every interval (a progress line
// moves) and the drawing ends at the deadline with the view as far as it got; a
// tile that cannot be read ends it at once with the failure.
TEST(CompleteViewDrawing, EndsAtTheDeadlineOrTheFailure) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    std::string image;
    bool stalls;
  };
  for (const Case& c :
       {Case{"memory:FLAT:1024x1024:512", true}, Case{"memory:CUBE:1024x1024:512:fail", false}}) {
    SCOPED_TRACE(c.image);
    ViewerFixture f;
    f.open(c.image);
    if (c.stalls) {
      ASSERT_NE(gateLevelOne(f), nullptr);
    }
    f.viewer->setFov(f.viewer->zoomToFov(1.0));
    // What one frame takes here (long under ThreadSanitizer on a busy machine), so
    // that the time given leaves room for several frames at the interval.
    const auto before = Clock::now();
    f.viewer->render();
    const Clock::duration frameTime = Clock::now() - before;
    const Clock::duration span = c.stalls
                                     ? Clock::duration(std::chrono::seconds(2)) + 10 * frameTime
                                     : Clock::duration(std::chrono::seconds(20));
    int frames = 0;
    CompleteViewDrawing how;
    const auto start = Clock::now();
    how.deadline = start + span;
    how.frameInterval = std::chrono::milliseconds(c.stalls ? 50 : 60000);
    how.onFrame = [&](const ViewCompleteness&) { ++frames; };
    const ViewCompleteness seen = drawCompleteView(*f.viewer, how);
    const auto took = Clock::now() - start;
    EXPECT_FALSE(seen.isComplete());
    EXPECT_EQ(seen.hasFailed(), !c.stalls);
    if (c.stalls) {
      EXPECT_GE(took, span);
      EXPECT_GE(frames, 3);
      EXPECT_EQ(seen.heldTiles, 0);
      EXPECT_EQ(seen.wantedTiles, 4);
      EXPECT_LT(took, span + std::chrono::seconds(10));
    } else {
      EXPECT_EQ(seen.failure, "Error reading file 'tile': gone");
      EXPECT_LT(took, std::chrono::seconds(10));
    }
  }
}
