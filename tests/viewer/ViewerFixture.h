#pragma once
// A viewer with a recording renderer and a host that records every call the viewer
// makes to its window and to the application. Images come from "memory:" URLs:
// memory:<CUBE|FLAT>:<width>x<height>:<tile>[:8bit][:fail][:rgb=R,G,B][:address][:gate=NAME];
// with ":fail" the tile (0, 0) of level 1, face 0 cannot be read; ":rgb" colours every
// sample, ":address" gives the tiles address patterns (MemoryTileSource); with
// ":gate=NAME" the root tiles, read while the image opens, wait at the fixture's
// gate of that name.

#include "libutil/Executor.h"
#include "tests/support/MemoryTileSource.h"
#include "tests/support/RecordingRenderer.h"
#include "viewer/KalvoraViewer.h"
#include "viewer/MeasurementLine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

struct RecordingHost : KalvoraViewer::IEventHandler, KalvoraViewer::IInternalEventHandler {
  void viewChanged() override { record("viewChanged"); }
  void mouseButton(int button, bool pressed, int x, int y, ModifierState state,
                   int hovered) override {
    std::ostringstream s;
    s << "mouseButton " << button << " " << pressed << " " << x << " " << y << " " << state << " "
      << hovered;
    record(s.str());
  }
  void hoverChanged(int x, int y, ModifierState state, int hovered) override {
    std::ostringstream s;
    s << "hoverChanged " << x << " " << y << " " << state << " " << hovered;
    record(s.str());
  }
  void imagesChanged(int count) override { record("imagesChanged " + std::to_string(count)); }
  void openingEnded(const std::string& url, const std::string& failure) override {
    if (whileReportingOpening)
      whileReportingOpening();
    record("openingEnded " + url + (failure.empty() ? "" : ": " + failure));
  }
  void iconHotspotMoved(int id, double u, double v, double distance, double angle) override {
    std::ostringstream s;
    s << "iconHotspotMoved " << id << " " << u << " " << v << " " << distance << " " << angle;
    record(s.str());
  }
  // Measurements are kept whole as well as recorded, for tests that compute with them.
  void angleMeasured(AngleMeasurement m) override {
    angles.push_back(m);
    std::ostringstream s;
    s << "angleMeasured " << m.imageIndex << " " << m.phi << " " << m.theta;
    record(s.str());
  }
  void pointMeasured(const MeasurementPoint* point) override {
    points.push_back(*point);
    record("pointMeasured");
  }
  void lineMeasured(const MeasurementLine* line) override {
    lines.push_back(*line);
    record("lineMeasured");
  }
  void refresh() override { record("refresh"); }
  void updateCursor() override { record("updateCursor"); }
  void showError(const std::string& message) override { record("showError " + message); }
  // Counted apart from the events: it comes on an opening's thread, at a moment that
  // nothing orders against the GUI thread's calls.
  void openingFinished() override { ++openingsFinished; }

  void record(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> taken;
    taken.swap(events);
    return taken;
  }
  int count(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const auto& e : events)
      n += e == event;
    return n;
  }

  // Runs as an ending is reported, before it is recorded: what a host's message
  // box would do with its own event loop.
  std::function<void()> whileReportingOpening;
  std::atomic<int> openingsFinished{0};
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<AngleMeasurement> angles;
  std::vector<MeasurementPoint> points;
  std::vector<MeasurementLine> lines;
};

// Makes "memory:" URLs open as in-memory tile sources.
void registerMemoryImages();

struct ViewerFixture {
  // Waits on anything a test could leave running are hang guards: generous.
  static constexpr int patienceMs = 30000;

  explicit ViewerFixture(bool fullQuality = false, unsigned width = 800, unsigned height = 600);
  // Opens every gate, destroys the viewer, then waits (bounded) for the openings
  // and reads it gave up, so that none runs into the next test.
  ~ViewerFixture();
  // Opens quietly (the image prints its size) and waits for the image to join;
  // throws the opening's failure.
  int open(const std::string& url);
  // The gate that ":gate=NAME" images wait at, made on first use (see ReadGate).
  std::shared_ptr<ReadGate> gate(const std::string& name, bool honourCancel = false);
  void openGates();
  // Runs `action` on a thread of its own and waits up to `ms` for it; when it takes
  // longer, every gate opens so that it can end, and the answer is false.
  bool endsWithin(int ms, const std::function<void()>& action);

  CQueueExecutor executor; // the loader's end callback needs a GUI executor
  RecordingHost host;
  RecordingRenderer* renderer;
  std::unique_ptr<KalvoraViewer> viewer;
};
