#pragma once
// A viewer with a recording renderer and a host that records every call the viewer
// makes to its window and to the application. Images come from "memory:" URLs:
// memory:<CUBE|FLAT>:<width>x<height>:<tile>[:8bit][:fail][:rgb=R,G,B][:address]; with
// ":fail" the tile (0, 0) of level 1, face 0 cannot be read; ":rgb" colours every
// sample, ":address" gives the tiles address patterns (MemoryTileSource).

#include "MemoryTileSource.h"
#include "RecordingRenderer.h"
#include "libutil/Executor.h"
#include "viewer/KalvoraViewer.h"
#include "viewer/MeasurementLine.h"

#include <gtest/gtest.h>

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

  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<AngleMeasurement> angles;
  std::vector<MeasurementPoint> points;
  std::vector<MeasurementLine> lines;
};

// Makes "memory:" URLs open as in-memory tile sources.
void registerMemoryImages();

struct ViewerFixture {
  explicit ViewerFixture(bool fullQuality = false, unsigned width = 800, unsigned height = 600);
  ~ViewerFixture();
  // Opens quietly (the image prints its size).
  int open(const std::string& url);

  CQueueExecutor executor; // the loader's end callback needs a GUI executor
  RecordingHost host;
  RecordingRenderer* renderer;
  std::unique_ptr<KalvoraViewer> viewer;
};
