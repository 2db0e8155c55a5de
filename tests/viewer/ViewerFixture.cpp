/*
 * Builds a viewer on images generated in memory from the text of their URL, and lets a test hold
 * an image's root reads at named gates. The factory and the fixture's methods share one map of
 * gates, which openings' threads also read, so gatesMutex guards each access. A test makes its
 * gate with gate() before it opens a URL that names it.
 */
#include "ViewerFixture.h"

#include "libutil/DetachedWork.h"
#include "tests/support/Eventually.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace {
// The gates of the fixture alive now; the factory runs on openings' threads.
std::mutex gatesMutex;
std::map<std::string, std::shared_ptr<ReadGate>> namedGates;

std::shared_ptr<ReadGate> namedGate(const std::string& url) {
  const std::size_t at = url.find(":gate=");
  if (at == std::string::npos)
    return nullptr;
  // Skips the six characters of ":gate=". For a name that ends the URL the second find gives npos,
  // and substr then stops at the end of the string.
  const std::size_t begin = at + 6;
  const std::string name = url.substr(begin, url.find(':', begin) - begin);
  std::lock_guard<std::mutex> lock(gatesMutex);
  const auto found = namedGates.find(name);
  if (found == namedGates.end())
    throw EIosFailure(std::ostringstream() << "no gate '" << name << "'");
  return found->second;
}
} // namespace

void registerMemoryImages() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerImageContainers();
    IImageTileSource::factories().push_back([](const std::string& url) -> IImageTileSource* {
      if (url.rfind("memory:", 0) != 0)
        return nullptr;
      char geometry[8] = {0};
      int width = 0, height = 0, tile = 0;
      // The text after the tile size is not read here; each option is searched for by itself, so
      // their order is free.
      if (std::sscanf(url.c_str(), "memory:%4[A-Z]:%dx%d:%d", geometry, &width, &height, &tile) !=
          4)
        throw EIosFailure(std::ostringstream() << "bad memory URL");
      const bool bytes = url.find(":8bit") != std::string::npos;
      auto source = std::make_unique<MemoryTileSource>(
          geometry, width, height, tile,
          PixelFormat(bytes ? "R=8u G=8u B=8u" : "R=16f G=16f B=16f"));
      if (url.find(":fail") != std::string::npos)
        source->failAt(MemoryTileSource::Address(0, 0, 1, 0), "Error reading file 'tile': gone");
      const std::size_t colour = url.find(":rgb=");
      float rgb[3] = {0, 0, 0};
      if (colour != std::string::npos) {
        if (std::sscanf(url.c_str() + colour, ":rgb=%f,%f,%f", &rgb[0], &rgb[1], &rgb[2]) != 3)
          throw EIosFailure(std::ostringstream() << "bad memory URL");
        source->setColour(rgb[0], rgb[1], rgb[2]);
      }
      if (url.find(":address") != std::string::npos)
        source->useAddressPattern();
      if (std::shared_ptr<ReadGate> gate = namedGate(url))
        source->gateLevel(0, std::move(gate));
      return source.release();
    });
  });
}

ViewerFixture::ViewerFixture(bool fullQuality, unsigned width, unsigned height)
    : renderer(new RecordingRenderer(fullQuality, width, height)),
      viewer(new KalvoraViewer(&host, renderer, &host)) {
  registerMemoryImages();
  setGuiExecutor(&executor);
  viewer->resetView();
  viewer->resize(width, height);
}

ViewerFixture::~ViewerFixture() {
  openGates();
  viewer.reset();
  if (!eventually([] { return DetachedWork::running() == 0; }, patienceMs))
    ADD_FAILURE() << "openings given up are still running";
  {
    // Cleared after the wait, because an opening still running may look its gate up; a name left
    // behind would hand the next fixture an already opened gate.
    std::lock_guard<std::mutex> lock(gatesMutex);
    namedGates.clear();
  }
  setGuiExecutor(nullptr);
}

std::shared_ptr<ReadGate> ViewerFixture::gate(const std::string& name, bool honourCancel) {
  std::lock_guard<std::mutex> lock(gatesMutex);
  // The reference lets the new gate be stored in the map itself; honourCancel counts only on the
  // call that makes the gate.
  std::shared_ptr<ReadGate>& gate = namedGates[name];
  if (!gate)
    gate = std::make_shared<ReadGate>(honourCancel);
  return gate;
}

void ViewerFixture::openGates() {
  std::lock_guard<std::mutex> lock(gatesMutex);
  for (auto& entry : namedGates)
    entry.second->open();
}

bool ViewerFixture::endsWithin(int ms, const std::function<void()>& action) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  // The thread uses this function's locals, so it is joined on both outcomes. The action must not
  // throw: an exception leaving a thread ends the process.
  std::thread runner([&] {
    action();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    changed.notify_all();
  });
  bool inTime = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    inTime = changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done; });
  }
  if (!inTime)
    openGates();
  runner.join();
  return inTime;
}

int ViewerFixture::open(const std::string& url) {
  testing::internal::CaptureStdout();
  try {
    const int id = viewer->openImageAndWait(url, patienceMs);
    // GoogleTest allows one capture of stdout at a time, so it ends on success and on failure
    // alike.
    testing::internal::GetCapturedStdout();
    return id;
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
}
