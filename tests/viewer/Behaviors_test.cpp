#include "ViewerFixture.h"
#include "viewer/Behaviors.h"
#include "viewer/Hotspots.h"
#include "viewer/Image.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace {

const std::string cube = "memory:CUBE:4096x4096:512";
const std::string flat = "memory:FLAT:4096x4096:512";

// A navigation behavior with its state open to tests.
template <typename Base> struct Open : Base {
  using Base::dragging;
  using Base::dragMode;
  using Base::moved;
  using Base::speedX;
  using Base::speedY;
};

template <typename T> T* behaviorAt(KalvoraViewer& viewer, int position) {
  auto it = viewer.getBehaviors().begin();
  std::advance(it, position);
  return static_cast<T*>(it->get());
}

TEST(Behaviors, GlideHalvesTheSpeedUntilItStops) {
  ViewerFixture f;
  f.open(cube);
  // A behavior of our own in front, with its speeds open to the test.
  auto* spherical = new Open<SphericalBehavior>;
  f.viewer->pushBehavior(spherical);
  int left = leftButton;
  spherical->onMouseDown(400, 300, left, 0);
  ASSERT_TRUE(spherical->dragging);
  spherical->speedX = 1.0; // 1 rad/s after a drag
  spherical->speedY = 0.0;
  spherical->onMouseUp(400, 300, left, 0);
  f.viewer->sharpenEnabled = false;
  double phi = f.viewer->getPhi();
  double expected = 0.5;
  for (int tick = 1; tick <= 9; ++tick) {
    EXPECT_FALSE(spherical->onTimer(0.1));
    EXPECT_NEAR(wrapAngle(f.viewer->getPhi() - phi), 0.1 * expected, 1e-12) << tick;
    EXPECT_EQ(spherical->getDragMode(), DefaultBehavior::DragMode::lookAround) << tick;
    EXPECT_FALSE(f.viewer->sharpenEnabled);
    phi = f.viewer->getPhi();
    expected /= 2;
  }
  EXPECT_FALSE(spherical->onTimer(0.1)); // 1/1024 rad/s: below a tenth of a degree
  EXPECT_EQ(f.viewer->getPhi(), phi);
  EXPECT_EQ(spherical->getDragMode(), DefaultBehavior::DragMode::none);
  EXPECT_TRUE(f.viewer->sharpenEnabled);
}

TEST(Behaviors, DragsAndTheirDeadZones) {
  ViewerFixture f;
  f.open(cube);
  // Left drag on a panorama: every move counts, so the release is handled.
  EXPECT_FALSE(f.viewer->onMouseDown(400, 300, leftButton, 0));
  EXPECT_TRUE(f.viewer->onMouseMove(401, 300, 0));
  auto* spherical = behaviorAt<SphericalBehavior>(*f.viewer, 1);
  EXPECT_TRUE(spherical->hasMoved());
  EXPECT_NEAR(spherical->getSpeedX(), speedCurve(1) * f.viewer->getFov() * 8, 1e-15);
  EXPECT_FALSE(f.viewer->sharpenEnabled);
  f.host.take();
  EXPECT_TRUE(f.viewer->onMouseUp(401, 300, leftButton, 0));
  EXPECT_EQ(f.host.count("mouseButton 1 0 401 300 0 0"), 0);

  // A right press that moves less than 10 pixels is a click: the host gets it
  // (the context menu).
  f.viewer->onMouseDown(400, 300, rightButton, 0);
  f.viewer->onMouseMove(400, 309, 0);
  EXPECT_FALSE(spherical->hasMoved());
  EXPECT_EQ(spherical->getDragMode(), DefaultBehavior::DragMode::zoom);
  f.host.take();
  EXPECT_FALSE(f.viewer->onMouseUp(400, 309, rightButton, 0));
  EXPECT_EQ(f.host.count("mouseButton 2 0 400 309 0 0"), 1);
  // Beyond the dead zone it is a zoom drag: speed in pixels upwards.
  f.viewer->onMouseDown(400, 300, rightButton, controlKey);
  EXPECT_EQ(spherical->getDragMode(), DefaultBehavior::DragMode::exposure);
  f.viewer->onMouseMove(400, 280, controlKey);
  EXPECT_EQ(spherical->getSpeedY(), 20);
  EXPECT_TRUE(f.viewer->onMouseUp(400, 280, rightButton, 0));

  // Control + left is not a drag on a panorama (it is for measuring).
  f.viewer->onMouseDown(400, 300, leftButton, controlKey);
  EXPECT_FALSE(spherical->isDragging());
  f.viewer->onMouseUp(400, 300, leftButton, controlKey);

  // Flat images slide only after 10 pixels.
  ViewerFixture g;
  g.open(flat);
  auto* slide = behaviorAt<FlatBehavior>(*g.viewer, 1);
  g.viewer->onMouseDown(100, 100, leftButton, 0);
  g.viewer->onMouseMove(108, 95, 0);
  EXPECT_FALSE(slide->hasMoved());
  EXPECT_EQ(slide->getSpeedX(), 0);
  g.viewer->onMouseMove(111, 100, 0);
  EXPECT_TRUE(slide->hasMoved());
  EXPECT_GT(slide->getSpeedX(), 0);
}

// Holding the pointer right of and above the press point slides the view right and
// up the image: x grows, y grows (y is minus the image's v, which grows downwards).
TEST(Behaviors, FlatSlideFollowsThePointer) {
  ViewerFixture f; // 800 x 600
  f.open(flat);    // 4096 pixels square: extent 1 x 1
  // At fov 0.5 the view shows tan(0.25) * 0.8 = 0.204 either side of x and
  // tan(0.25) * 0.6 = 0.153 either side of y: (0.5, -0.5) is free to move.
  f.viewer->setFov(0.5);
  f.viewer->setX(0.5);
  f.viewer->setY(-0.5);
  f.viewer->onMouseDown(400, 300, leftButton, 0);
  // 64 pixels right: (64 / 640)^2 * 0.5 * 8 = 0.04; 128 up: -(128 / 640)^2 * 4 = -0.16.
  EXPECT_TRUE(f.viewer->onMouseMove(464, 172, leftButton));
  f.viewer->animate(0.05);
  EXPECT_NEAR(f.viewer->getX(), 0.502, 1e-12);  // 0.5 + 0.05 * 0.04
  EXPECT_NEAR(f.viewer->getY(), -0.492, 1e-12); // -0.5 - 0.05 * -0.16
  // The other way round: 64 left and 128 down.
  f.viewer->onMouseMove(336, 428, leftButton);
  f.viewer->animate(0.05);
  EXPECT_NEAR(f.viewer->getX(), 0.5, 1e-12);
  EXPECT_NEAR(f.viewer->getY(), -0.5, 1e-12);
  EXPECT_TRUE(f.viewer->onMouseUp(336, 428, leftButton, 0));
}

TEST(Behaviors, WheelZoomsOrChangesExposure) {
  ViewerFixture f;
  f.open(cube);
  const double fov = f.viewer->getFov();
  f.viewer->onMouseWheel(1, 700, 300, altKey);
  EXPECT_EQ(f.viewer->getFStop(), 0.5);
  EXPECT_EQ(f.viewer->getFov(), fov);
  f.viewer->onMouseDown(400, 300, rightButton, 0);
  f.viewer->onMouseWheel(-2, 700, 300, 0); // right button held
  EXPECT_EQ(f.viewer->getFStop(), -0.5);
  f.viewer->onMouseUp(400, 300, rightButton, 0);
  f.viewer->onMouseWheel(1, 700, 300, 0); // about the centre
  EXPECT_NEAR(f.viewer->getFov(), fov / 1.1, 1e-12);
  EXPECT_EQ(f.viewer->getPhi(), 0);
  f.viewer->onMouseWheel(1, 700, 300, controlKey); // about the pointer
  EXPECT_NEAR(f.viewer->getFov(), fov / 1.21, 1e-12);
  EXPECT_GT(f.viewer->getPhi(), 0);
  f.host.take();
  EXPECT_TRUE(f.viewer->onMouseWheel(0, 700, 300, 0)); // zoomOut(0): same fov, still notified
  EXPECT_NEAR(f.viewer->getFov(), fov / 1.21, 1e-12);
  EXPECT_GT(f.host.count("viewChanged"), 0);
}

TEST(Behaviors, KeyTable) {
  struct Case {
    const char* name;
    char key;
    std::function<void(KalvoraViewer&)> prepare;
    std::function<bool(KalvoraViewer&)> effect;
  };
  const auto tone = [](KalvoraViewer& v) -> ToneSettings& { return v.getToneSettings(); };
  const Case cases[] = {
      {"help", 'h', nullptr, [](KalvoraViewer& v) { return v.showHelp; }},
      {"info", 'i', nullptr, [](KalvoraViewer& v) { return v.infoFlags == 1; }},
      {"service", '\\', nullptr, [](KalvoraViewer& v) { return v.infoFlags == 2; }},
      {"white balance", 'w', nullptr, [](KalvoraViewer& v) { return v.autoWhiteBalance; }},
      {"zoom in", '+', nullptr,
       [](KalvoraViewer& v) { return std::abs(v.getFov() - (halfPi - 1e-6) / 1.1) < 1e-12; }},
      {"zoom out", '-', [](KalvoraViewer& v) { v.setFov(1.0); },
       [](KalvoraViewer& v) { return std::abs(v.getFov() - 1.1) < 1e-12; }},
      {"brighter", '*', nullptr, [](KalvoraViewer& v) { return v.getFStop() == 0.5; }},
      {"darker", '/', nullptr, [](KalvoraViewer& v) { return v.getFStop() == -0.5; }},
      {"gamma down", '<', nullptr,
       [&](KalvoraViewer& v) { return std::abs(tone(v).gamma - 1.9f) < 1e-6; }},
      {"gamma up", '>', nullptr,
       [&](KalvoraViewer& v) { return std::abs(tone(v).gamma - 2.1f) < 1e-6; }},
      {"more colour", 'm', [&](KalvoraViewer& v) { tone(v).desaturation = 0.02f; },
       [&](KalvoraViewer& v) { return tone(v).desaturation == 0.0f; }},
      {"less colour", 'n', [&](KalvoraViewer& v) { tone(v).desaturation = 0.98f; },
       [&](KalvoraViewer& v) { return tone(v).desaturation == 1.0f; }},
      {"less sharpening", ',', [](KalvoraViewer& v) { v.sharpenAmount = 0.1f; },
       [](KalvoraViewer& v) { return v.sharpenAmount == 0.0f; }},
      {"more sharpening", '.', nullptr,
       [](KalvoraViewer& v) { return std::abs(v.sharpenAmount - 2.0f) < 1e-6; }},
      {"look up", '8', nullptr,
       [](KalvoraViewer& v) {
         return std::abs(v.getTheta() - (halfPi - 0.05 * v.getFov())) < 1e-12;
       }},
      {"look down", '2', nullptr,
       [](KalvoraViewer& v) {
         return std::abs(v.getTheta() - (halfPi + 0.05 * v.getFov())) < 1e-12;
       }},
      {"turn left", '4', nullptr,
       [](KalvoraViewer& v) {
         return std::abs(v.getPhi() - wrapAngle(-0.05 * v.getFov())) < 1e-12;
       }},
      {"turn right", '6', nullptr,
       [](KalvoraViewer& v) { return std::abs(v.getPhi() - 0.05 * v.getFov()) < 1e-12; }},
      {"close", 'c', nullptr, [](KalvoraViewer& v) { return v.getImageCount() == 0; }},
  };
  for (const auto& c : cases) {
    ViewerFixture f;
    f.open(cube);
    if (c.prepare)
      c.prepare(*f.viewer);
    f.host.take();
    EXPECT_TRUE(f.viewer->onChar(c.key, 0)) << c.name;
    EXPECT_TRUE(c.effect(*f.viewer)) << c.name;
    EXPECT_TRUE(f.viewer->isRedrawRequested()) << c.name;
  }
  ViewerFixture f;
  f.open(cube);
  EXPECT_FALSE(f.viewer->onChar('q', 0)); // not listed: nothing
  EXPECT_TRUE(f.viewer->isRedrawRequested());
}

TEST(Behaviors, ArrowKeysArriveAsTheirLowBytes) {
  ViewerFixture f;
  f.open(cube);
  f.viewer->onChar(static_cast<char>(316), 0); // left arrow: '<'
  EXPECT_NEAR(f.viewer->getToneSettings().gamma, 1.9f, 1e-6);
  f.viewer->onChar(static_cast<char>(318), 0); // right arrow: '>'
  EXPECT_NEAR(f.viewer->getToneSettings().gamma, 2.0f, 1e-6);
  // The next frame draws with the settings the keys left.
  f.viewer->onChar('n', 0);
  ASSERT_TRUE(f.viewer->render());
  EXPECT_NEAR(f.renderer->frames.back().gamma, 2.0f, 1e-6);
  EXPECT_NEAR(f.renderer->frames.back().desaturation, 0.35f, 1e-6);
  const double theta = f.viewer->getTheta();
  f.viewer->onChar(static_cast<char>(312), 0); // page up: '8'
  EXPECT_LT(f.viewer->getTheta(), theta);
}

// Steps of 0.1f from 2 miss 0.1 by a little: the 19th press must still land there.
TEST(Behaviors, GammaStopsAtATenth) {
  for (const char key : {'<', static_cast<char>(316) /* left arrow */}) {
    ViewerFixture f;
    f.open(cube);
    const ToneSettings& tone = f.viewer->getToneSettings();
    for (int press = 1; press <= 18; ++press)
      f.viewer->onChar(key, 0);
    EXPECT_NEAR(tone.gamma, 0.2f, 1e-5) << int(key);
    for (int press = 19; press <= 30; ++press) {
      f.viewer->onChar(key, 0);
      EXPECT_GE(tone.gamma, 0.1f) << int(key) << " press " << press;
      EXPECT_NEAR(tone.gamma, 0.1f, 1e-6) << int(key) << " press " << press;
    }
    f.viewer->onChar('>', 0);
    EXPECT_NEAR(tone.gamma, 0.2f, 1e-6) << int(key);
  }
}

TEST(Behaviors, SwitchingImagesAndPaging) {
  ViewerFixture f;
  for (int i = 0; i < 3; ++i)
    f.open(cube);
  for (int expected : {1, 2, 0}) {
    f.viewer->onChar('s', 0);
    EXPECT_EQ(f.viewer->getCurrentImageId(), expected);
  }
  // Space pages a flat image down by one window height, shift + space back up.
  ViewerFixture g;
  g.open("memory:FLAT:8192x8192:512");
  g.viewer->setFov(g.viewer->zoomToFov(1.0));
  const double y = g.viewer->getY();
  const double page = 2 * std::tan(verticalFov(g.viewer->getFov(), 800, 600) / 2);
  EXPECT_FALSE(g.viewer->onChar(' ', 0));
  EXPECT_NEAR(g.viewer->getY(), y + page, 1e-12);
  EXPECT_FALSE(g.viewer->onChar(' ', shiftKey));
  EXPECT_NEAR(g.viewer->getY(), y, 1e-12);
}

// A TIFF icon of w x h pixels in a temporary file.
std::string writeIcon(int w, int h, unsigned char red) {
  char name[] = "/tmp/kalvora-icon-XXXXXX.tif";
  const int fd = mkstemps(name, 4);
  close(fd);
  TIFF* tiff = TIFFOpen(name, "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      row[4 * x] = red;
      row[4 * x + 1] = static_cast<unsigned char>(y); // rows tell top from bottom
      row[4 * x + 2] = 0;
      row[4 * x + 3] = 255;
    }
    TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0);
  }
  TIFFClose(tiff);
  return name;
}

// A 20 x 12 icon anchored at the view direction (phi 0, theta pi/2): the window centre.
int addCentredIcon(KalvoraViewer& viewer) {
  const std::string plain = writeIcon(20, 12, 10), selected = writeIcon(20, 12, 200);
  const int id = viewer.addIconHotspot(0, halfPi, plain, selected, 0);
  std::remove(plain.c_str());
  std::remove(selected.c_str());
  return id;
}

TEST(Behaviors, IconsAreHighlightedAndDraggedWithShift) {
  ViewerFixture f;
  f.open(cube);
  const int id = addCentredIcon(*f.viewer);
  IconHotspot* icon = f.viewer->getTypedObjectChecked(id);
  EXPECT_EQ(icon->getIcon().textureWidth, 32u);
  EXPECT_EQ(icon->getIcon().textureHeight, 16u);
  f.renderer->clearCalls();
  f.viewer->render();
  EXPECT_TRUE(icon->onScreen);
  EXPECT_EQ(icon->screenX, 390);
  EXPECT_EQ(icon->screenY, 294);
  const auto quads = f.renderer->callsNamed("renderQuad");
  const auto& quad = quads.back();
  EXPECT_EQ(quad.numbers[4] - quad.numbers[0], 21); // 21 x 13 pixels
  EXPECT_EQ(quad.numbers[9] - quad.numbers[1], 13);
  EXPECT_FLOAT_EQ(quad.numbers[18], 0.625f);
  EXPECT_FLOAT_EQ(quad.numbers[19], 0.75f);

  auto* mover = behaviorAt<MoveIconHotspotBehavior>(*f.viewer, 0);
  f.viewer->onMouseMove(400, 300, 0);
  EXPECT_FALSE(icon->selected);
  f.viewer->onKeyDown(0, shiftKey); // pressing shift over the icon highlights it
  EXPECT_TRUE(icon->selected);
  EXPECT_EQ(mover->getSelectedIcon(), id);
  f.viewer->onKeyUp(0, 0);
  EXPECT_FALSE(icon->selected);

  // Shift + left drag moves the anchor by the image coordinates dragged.
  f.host.take();
  EXPECT_TRUE(f.viewer->onMouseDown(400, 300, leftButton, shiftKey));
  const ImageCoordinates from = f.viewer->pixelToImage(400, 300);
  const ImageCoordinates to = f.viewer->pixelToImage(450, 320);
  EXPECT_TRUE(f.viewer->onMouseMove(450, 320, shiftKey | leftButton));
  EXPECT_NEAR(icon->u, to.u - from.u, 1e-12);
  EXPECT_NEAR(icon->v, halfPi + (to.v - from.v), 1e-12);
  EXPECT_TRUE(f.viewer->onMouseUp(450, 320, leftButton, shiftKey));
  const auto events = f.host.take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().rfind("iconHotspotMoved " + std::to_string(id) + " ", 0), 0u);

  // Shift + control drags the icon away from its anchor.
  f.viewer->render();
  f.viewer->onMouseDown(icon->screenX + 5, icon->screenY + 5, leftButton, shiftKey | controlKey);
  EXPECT_EQ(mover->getDragMode(), MoveIconHotspotBehavior::DragMode::offset);
  f.viewer->onMouseMove(icon->screenX + 5 + 30, icon->screenY + 5, shiftKey | controlKey);
  // 30 pixels to the right of where it was grabbed: distance 30, angle 0 (along x).
  EXPECT_NEAR(icon->offsetDistance, 30, 1e-12);
  EXPECT_NEAR(icon->offsetAngle, 0, 1e-12);
  f.viewer->onMouseMove(icon->screenX + 5, icon->screenY + 5 + 20, shiftKey | controlKey);
  EXPECT_NEAR(icon->offsetDistance, 20, 1e-12);
  EXPECT_NEAR(icon->offsetAngle, halfPi, 1e-12); // downwards on the screen
  f.viewer->onMouseUp(icon->screenX + 5, icon->screenY + 25, leftButton, shiftKey);
  // Drawn away from the anchor: a yellow pointer with a black outline.
  f.renderer->clearCalls();
  f.viewer->render();
  EXPECT_EQ(f.renderer->count("renderLine"), 3);

  // An icon file that cannot be read makes no object.
  try {
    f.viewer->addIconHotspot(0, 0, "/nonexistent/icon.tif", "/nonexistent/icon.tif", 0);
    ADD_FAILURE() << "no error";
  } catch (const StringifiedException& e) {
    EXPECT_STREQ(e.what(), "Error opening icon file '/nonexistent/icon.tif'");
  }
  EXPECT_EQ(f.viewer->getObjects().size(), 1u);
}

// Shift only starts a drag: letting go of it mid-drag ends the highlight, while the
// drag goes on with the icon it grabbed until the button comes up.
TEST(Behaviors, ReleasingShiftMidDragKeepsDraggingTheIcon) {
  const struct {
    const char* name;
    ModifierState modifiers;
    MoveIconHotspotBehavior::DragMode dragMode;
  } cases[] = {
      {"move", shiftKey, MoveIconHotspotBehavior::DragMode::move},
      {"offset", shiftKey | controlKey, MoveIconHotspotBehavior::DragMode::offset},
  };
  for (const auto& c : cases) {
    ViewerFixture f;
    f.open(cube);
    const int id = addCentredIcon(*f.viewer);
    IconHotspot* icon = f.viewer->getTypedObjectChecked(id);
    f.viewer->render();
    auto* mover = behaviorAt<MoveIconHotspotBehavior>(*f.viewer, 0);
    ASSERT_TRUE(f.viewer->onMouseDown(400, 300, leftButton, c.modifiers)) << c.name;
    ASSERT_EQ(mover->getDragMode(), c.dragMode) << c.name;
    ASSERT_TRUE(f.viewer->onMouseMove(420, 310, c.modifiers | leftButton)) << c.name;

    f.viewer->onKeyUp(0, c.modifiers & ~shiftKey);
    EXPECT_FALSE(icon->selected) << c.name;
    EXPECT_EQ(mover->getSelectedIcon(), 0) << c.name;
    const double u = icon->u, v = icon->v, distance = icon->offsetDistance;
    bool handled = false;
    EXPECT_NO_THROW(handled =
                        f.viewer->onMouseMove(450, 330, (c.modifiers & ~shiftKey) | leftButton))
        << c.name;
    EXPECT_TRUE(handled) << c.name;
    EXPECT_TRUE(icon->u != u || icon->v != v || icon->offsetDistance != distance) << c.name;
    f.host.take();
    EXPECT_TRUE(f.viewer->onMouseUp(450, 330, leftButton, 0)) << c.name;
    const auto events = f.host.take();
    ASSERT_FALSE(events.empty()) << c.name;
    EXPECT_EQ(events.back().rfind("iconHotspotMoved " + std::to_string(id) + " ", 0), 0u) << c.name;
    EXPECT_EQ(mover->getDragMode(), MoveIconHotspotBehavior::DragMode::none) << c.name;
    // The drag is over: moves no longer touch the icon.
    const double afterU = icon->u, afterDistance = icon->offsetDistance;
    EXPECT_FALSE(f.viewer->onMouseMove(300, 200, 0)) << c.name;
    EXPECT_EQ(icon->u, afterU) << c.name;
    EXPECT_EQ(icon->offsetDistance, afterDistance) << c.name;
  }

  // An icon the application removes mid-drag ends the drag quietly.
  ViewerFixture f;
  f.open(cube);
  const int id = addCentredIcon(*f.viewer);
  f.viewer->render();
  ASSERT_TRUE(f.viewer->onMouseDown(400, 300, leftButton, shiftKey));
  f.viewer->removeObject(id);
  EXPECT_NO_THROW(f.viewer->onMouseMove(420, 310, shiftKey | leftButton));
  f.host.take();
  EXPECT_NO_THROW(f.viewer->onMouseUp(420, 310, leftButton, shiftKey));
  for (const auto& event : f.host.take())
    EXPECT_EQ(event.rfind("iconHotspotMoved", 0), std::string::npos) << event;
}

} // namespace
