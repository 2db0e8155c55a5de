// Images open on threads of their own: the viewer draws and answers while a source
// keeps an opening waiting, images join in the order asked for, and closing or
// destroying the viewer gives up what is still waiting, within a bound.

#include "ViewerFixture.h"
#include "libutil/DetachedWork.h"
#include "tests/support/Eventually.h"
#include "viewer/DemandLoader.h"
#include "viewer/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Hang guards, generous: the behaviour under test takes milliseconds.
constexpr int closingBoundMs = 5000;

const std::string gatedCube = "memory:CUBE:1024x1024:512:gate=roots";

// The events that tell how openings ended, in order.
std::vector<std::string> openingEvents(RecordingHost& host) {
  std::vector<std::string> kept;
  for (const std::string& event : host.take())
    if (event.rfind("imagesChanged", 0) == 0 || event.rfind("openingEnded", 0) == 0 ||
        event.rfind("showError", 0) == 0)
      kept.push_back(event);
  return kept;
}

int loadingTexts(const RecordingRenderer& renderer) {
  const auto texts = renderer.callsNamed("renderText");
  return static_cast<int>(std::count_if(
      texts.begin(), texts.end(), [](const auto& call) { return call.text == "loading..."; }));
}

// Ticks the viewer until no opening is left; false when that takes too long.
bool ticksUntilOpened(ViewerFixture& f) {
  return eventually([&] {
    f.viewer->onTimer();
    return !f.viewer->isOpening();
  });
}

TEST(ImageOpening, ReturnsAtOnceAndTheWindowKeepsDrawingAndAnswering) {
  ViewerFixture f;
  const auto gate = f.gate("roots");
  f.host.take();
  int id = -2;
  // Were the roots read here, this would wait for the gate until the guard opens it.
  ASSERT_TRUE(f.endsWithin(closingBoundMs, [&] { id = f.viewer->openImage(gatedCube); }));
  EXPECT_EQ(id, 0);
  ASSERT_TRUE(eventually([&] { return gate->waiting() > 0; }));
  EXPECT_TRUE(f.viewer->isOpening());

  for (int frame = 0; frame < 3; ++frame) {
    f.viewer->onTimer();
    f.renderer->clearCalls();
    ASSERT_TRUE(f.viewer->render());
    EXPECT_EQ(loadingTexts(*f.renderer), 1) << frame;
    EXPECT_EQ(f.renderer->count("renderQuad"), 0) << frame; // no image yet
  }
  // Input is answered meanwhile: the help panel comes and is drawn.
  f.viewer->onChar('h', 0);
  EXPECT_TRUE(f.viewer->showHelp);
  f.host.take();
  f.viewer->onTimer();
  EXPECT_EQ(f.host.count("refresh"), 1);
  EXPECT_EQ(f.viewer->getImageCount(), 0u);
  EXPECT_TRUE(openingEvents(f.host).empty());

  gate->open();
  ASSERT_TRUE(ticksUntilOpened(f));
  EXPECT_EQ(openingEvents(f.host),
            (std::vector<std::string>{"imagesChanged 1", "openingEnded " + gatedCube}));
  EXPECT_EQ(f.viewer->getImageCount(), 1u);
  EXPECT_EQ(f.viewer->getCurrentImageId(), 0);
  EXPECT_EQ(f.viewer->getMode(), ViewerMode::navigation);
  EXPECT_TRUE(f.viewer->isRedrawRequested());
  f.renderer->clearCalls();
  ASSERT_TRUE(f.viewer->render());
  EXPECT_EQ(loadingTexts(*f.renderer), 0);
  EXPECT_GT(f.renderer->count("renderQuad"), 0);
}

// An opening that ends, opened or failed, wakes the window at once, and what the
// window then does joins it without waiting for the timer: an image, a failure,
// and a set that replaces the image shown, which joins once its last opening woke.
TEST(ImageOpening, AnEndedOpeningWakesTheWindowWhichJoinsItWithoutATick) {
  const std::string cube = "memory:CUBE:1024x1024:512:gate=roots";
  const std::string failure = "Error opening image 'memory:BAD' for reading: bad memory URL.";
  const struct {
    const char* name;
    std::vector<std::string> urls;
    bool replacing; // openImagesInstead over an image shown, else openImage each
    std::vector<std::string> events;
  } cases[] = {
      {"an image", {cube}, false, {"imagesChanged 1", "openingEnded " + cube}},
      {"a failure", {"memory:BAD"}, false, {"openingEnded memory:BAD: " + failure}},
      {"a set replacing the image shown",
       {cube, "memory:FLAT:1024x512:512"},
       true,
       {"imagesChanged 0", "imagesChanged 1", "imagesChanged 2", "openingEnded " + cube,
        "openingEnded memory:FLAT:1024x512:512"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerFixture f;
    const auto gate = f.gate("roots");
    if (c.replacing)
      f.open("memory:CUBE:512x512:512");
    const int wakesBefore = f.host.openingsFinished;
    if (c.replacing) {
      f.viewer->openImagesInstead(c.urls);
    } else {
      for (const std::string& url : c.urls)
        f.viewer->openImage(url);
    }
    const int wakes = wakesBefore + static_cast<int>(c.urls.size());
    if (std::find(c.urls.begin(), c.urls.end(), cube) != c.urls.end()) {
      // While its roots are read, the gated opening has not woken the window, and
      // what the others' wakes join leaves it, and a set that waits for it, opening.
      ASSERT_TRUE(eventually([&] { return gate->waiting() > 0; }));
      ASSERT_TRUE(eventually([&] { return f.host.openingsFinished == wakes - 1; }));
      f.viewer->joinEndedOpenings();
      EXPECT_TRUE(f.viewer->isOpening());
      gate->open();
    }
    ASSERT_TRUE(eventually([&] { return f.host.openingsFinished == wakes; }));
    f.host.take();
    f.viewer->joinEndedOpenings();
    EXPECT_FALSE(f.viewer->isOpening());
    // The frame that shows what joined is asked for at once.
    EXPECT_EQ(f.host.count("refresh"), 1);
    EXPECT_EQ(openingEvents(f.host), c.events);
    EXPECT_EQ(f.viewer->getImageCount(), c.events.size() == 1 ? 0u : c.urls.size());
    EXPECT_EQ(f.host.openingsFinished, wakes);
  }
}

// Image 0 of a stereo pair is the upper one: ids follow the order asked for even
// when a later image opens first, and a failure in between is reported in its
// place without taking one.
TEST(ImageOpening, ImagesJoinInTheOrderAskedFor) {
  ViewerFixture f;
  const auto first = f.gate("first");
  const std::string upper = "memory:CUBE:1024x1024:512:rgb=2,1,1:gate=first";
  const std::string lower = "memory:CUBE:1024x1024:512:rgb=1,2,1";
  const std::string third = "memory:FLAT:1024x512:512";
  const std::string failure = "Error opening image 'memory:BAD' for reading: bad memory URL.";
  f.host.take();
  EXPECT_EQ(f.viewer->openImage(upper), 0);
  EXPECT_EQ(f.viewer->openImage(lower), 1);
  EXPECT_EQ(f.viewer->openImage("memory:BAD"), 2);
  EXPECT_EQ(f.viewer->openImage(third), 3);
  // Everything but the first has ended; it still holds up the rest.
  ASSERT_TRUE(eventually([] { return DetachedWork::running() == 1; }));
  for (int tick = 0; tick < 10; ++tick)
    f.viewer->onTimer();
  EXPECT_EQ(f.viewer->getImageCount(), 0u);
  EXPECT_TRUE(openingEvents(f.host).empty());

  first->open();
  ASSERT_TRUE(ticksUntilOpened(f));
  EXPECT_EQ(
      openingEvents(f.host),
      (std::vector<std::string>{"imagesChanged 1", "openingEnded " + upper, "imagesChanged 2",
                                "openingEnded " + lower, "openingEnded memory:BAD: " + failure,
                                "imagesChanged 3", "openingEnded " + third}));
  ASSERT_EQ(f.viewer->getImageCount(), 3u);
  EXPECT_EQ(f.viewer->getImageName(0), upper);
  EXPECT_EQ(f.viewer->getImageName(1), lower);
  EXPECT_EQ(f.viewer->getImageName(2), third);
  EXPECT_EQ(f.viewer->getCurrentImageId(), 0);
  EXPECT_EQ(f.viewer->getMode(), ViewerMode::angleMeasurement);
}

// A typo in a URL must not cost the images being looked at: the set that takes
// their place opens while they stay drawn and answering, and replaces them only
// once all of it has opened; a set with a failure leaves them as they were.
TEST(ImageOpening, ASetReplacesTheImagesShownOnlyOnceAllOfItOpened) {
  const std::string shown = "memory:FLAT:2048x1024:512";
  const std::string typo = "/nonexistent.exr";
  const std::string held = "memory:CUBE:1024x1024:512:rgb=1,2,1:gate=set";
  const std::string flat = "memory:FLAT:1024x512:512";
  struct Case {
    const char* name;
    std::vector<std::string> set;
    bool replaces;
  };
  for (const Case& c :
       {Case{"a typo", {typo}, false}, Case{"a pair with a typo", {held, typo}, false},
        Case{"a pair", {held, flat}, true}}) {
    SCOPED_TRACE(c.name);
    ViewerFixture f;
    const auto gate = f.gate("set");
    f.open(shown);
    const MeasurementPoint measured{};
    f.viewer->addPointHotspot(&measured, "1");
    f.host.take();
    f.viewer->openImagesInstead(c.set);
    EXPECT_TRUE(f.viewer->isOpening());
    EXPECT_FALSE(f.viewer->isLoadingShown());
    if (c.set.front() == held) {
      // Meanwhile the image shown is drawn under the loading line, and answers.
      ASSERT_TRUE(eventually([&] { return gate->waiting() > 0; }));
      f.viewer->onTimer();
      f.renderer->clearCalls();
      ASSERT_TRUE(f.viewer->render());
      EXPECT_GT(f.renderer->count("renderQuad"), 0);
      EXPECT_EQ(loadingTexts(*f.renderer), 1);
      f.viewer->onChar('i', 0);
      EXPECT_NE(f.viewer->infoFlags, 0);
      EXPECT_EQ(f.viewer->getImageCount(), 1u);
      EXPECT_TRUE(openingEvents(f.host).empty());
      gate->open();
    }
    ASSERT_TRUE(ticksUntilOpened(f));
    const std::vector<std::string> events = openingEvents(f.host);
    f.renderer->clearCalls();
    ASSERT_TRUE(f.viewer->render());
    EXPECT_EQ(loadingTexts(*f.renderer), 0);
    EXPECT_GT(f.renderer->count("renderQuad"), 0);
    if (c.replaces) {
      EXPECT_EQ(events,
                (std::vector<std::string>{"imagesChanged 0", "imagesChanged 1", "imagesChanged 2",
                                          "openingEnded " + held, "openingEnded " + flat}));
      ASSERT_EQ(f.viewer->getImageCount(), 2u);
      EXPECT_EQ(f.viewer->getImageName(0), held);
      EXPECT_EQ(f.viewer->getImageName(1), flat);
      EXPECT_TRUE(f.viewer->getObjects().empty());
    } else {
      // Only the failure is heard of; the image of the set that opened is dropped.
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].rfind("openingEnded " + typo + ": Error opening image '" + typo, 0), 0u)
          << events[0];
      ASSERT_EQ(f.viewer->getImageCount(), 1u);
      EXPECT_EQ(f.viewer->getImageName(0), shown);
      EXPECT_EQ(f.viewer->getCurrentImageId(), 0);
      EXPECT_EQ(f.viewer->getObjects().size(), 1u);
    }
  }
}

// A host that answers an ending with an event loop of its own (a message box)
// ticks the viewer again before it is done with the report: the next image must
// not be joined and reported inside it.
TEST(ImageOpening, ReportsStayInOrderWhenTheHostTicksInside) {
  ViewerFixture f;
  const std::string a = "memory:CUBE:1024x1024:512", b = "memory:FLAT:1024x512:512";
  f.host.whileReportingOpening = [&] { f.viewer->onTimer(); };
  f.viewer->openImage(a);
  f.viewer->openImage(b);
  ASSERT_TRUE(eventually([] { return DetachedWork::running() == 0; }));
  f.host.take();
  f.viewer->onTimer();
  EXPECT_EQ(openingEvents(f.host),
            (std::vector<std::string>{"imagesChanged 1", "openingEnded " + a, "imagesChanged 2",
                                      "openingEnded " + b}));
}

// Closing the images, or the viewer, while a source keeps an opening waiting ends
// at once: the source is cancelled, the opening is given up and its thread ends
// when its read does, without reaching the viewer, which may be gone by then.
TEST(ImageOpening, ClosingGivesUpAnOpeningThatIsWaiting) {
  const struct {
    const char* name;
    bool destroy;     // the viewer, else closeImages
    bool withAnImage; // an image is open beside the waiting one
    bool readEndsOnCancel;
  } cases[] = {
      {"close, a read nothing interrupts", false, false, false},
      {"close, a read that a cancel ends", false, false, true},
      {"close beside an open image", false, true, false},
      {"destroy, a read nothing interrupts", true, false, false},
      {"destroy beside an open image, a read that a cancel ends", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerFixture f;
    const auto gate = f.gate("roots", c.readEndsOnCancel);
    if (c.withAnImage)
      f.open("memory:FLAT:1024x512:512");
    f.host.take();
    const int wakesBefore = f.host.openingsFinished;
    {
      f.viewer->openImage(gatedCube);
      ASSERT_TRUE(eventually([&] { return gate->waiting() > 0; }));
      ASSERT_TRUE(f.endsWithin(closingBoundMs, [&] {
        if (c.destroy)
          f.viewer.reset();
        else
          f.viewer->closeImages();
      }));
      EXPECT_GE(gate->cancels(), 1);
      if (!c.readEndsOnCancel) {
        // Left to end on its own, not waited for.
        EXPECT_EQ(DetachedWork::running(), 1);
        gate->open();
      }
      EXPECT_TRUE(eventually([] { return DetachedWork::running() == 0; }));
    }
    // The given-up image never joins and is never reported, nor wakes the window.
    EXPECT_EQ(f.host.openingsFinished, wakesBefore);
    EXPECT_EQ(openingEvents(f.host), c.withAnImage ? std::vector<std::string>{"imagesChanged 0"}
                                                   : std::vector<std::string>{});
    if (c.destroy)
      continue;
    for (int tick = 0; tick < 5; ++tick)
      f.viewer->onTimer();
    EXPECT_FALSE(f.viewer->isOpening());
    EXPECT_EQ(f.viewer->getImageCount(), 0u);
    EXPECT_TRUE(openingEvents(f.host).empty());
    f.renderer->clearCalls();
    ASSERT_TRUE(f.viewer->render());
    EXPECT_EQ(loadingTexts(*f.renderer), 0);
    // The viewer opens images as before.
    EXPECT_EQ(f.open("memory:CUBE:512x512:512"), 0);
  }
}

// A tile read that waits for its server when the images close, or the viewer goes,
// is cancelled first, so the loader can end at once.
TEST(ImageOpening, ClosingCancelsTheReadsOfTheOpenImages) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroy" : "close");
    ViewerFixture f;
    f.open("memory:FLAT:1024x1024:512");
    auto* source = dynamic_cast<MemoryTileSource*>(f.viewer->getImage(0)->getTileSource());
    ASSERT_NE(source, nullptr);
    const auto gate = f.gate("tiles", true);
    source->gateLevel(1, gate);
    f.viewer->setFov(f.viewer->zoomToFov(1.0));
    f.viewer->render();
    ASSERT_TRUE(eventually([&] { return gate->waiting() > 0; }));
    f.host.take();
    ASSERT_TRUE(f.endsWithin(closingBoundMs, [&] {
      if (destroy)
        f.viewer.reset();
      else
        f.viewer->closeImages();
    }));
    EXPECT_GE(gate->cancels(), 1);
    EXPECT_EQ(gate->passed(), 0);
    // A read ended by closing is no failure to show.
    for (const auto& event : f.host.take())
      EXPECT_NE(event.rfind("showError", 0), 0u) << event;
    if (!destroy) {
      EXPECT_EQ(f.viewer->getLoader(), nullptr);
      EXPECT_EQ(f.renderer->liveTextures, 0);
    }
  }
}

} // namespace
