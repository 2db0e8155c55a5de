#pragma once
// The viewer as the program runs it, for benchmarks that drive it frame by frame:
// KalvoraViewer with an OpenGL renderer in a window filling a private full-HD Xvfb
// screen, a host that keeps errors for the end and a queue executor as the GUI
// executor, its view reset and sized to the window. Also the process's resident
// memory, which such benchmarks watch.

#include "GlBench.h"
#include "QuietHost.h"
#include "QuietOutput.h"
#include "libutil/Executor.h"
#include "viewer/KalvoraViewer.h"

#include <GL/gl.h>

#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

namespace bench {

constexpr double mebibyte = 1024.0 * 1024.0;

inline double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / mebibyte;
}

// Renderer: GLXOpenGLRenderer or a class derived from it.
template <typename Renderer = GLXOpenGLRenderer> class ViewerWindow {
public:
  ViewerWindow() : window(x), renderer(new Renderer(x.display, window.id(), x.config)) {
    setGuiExecutor(&executor);
    viewer = std::make_unique<KalvoraViewer>(&host, renderer, nullptr);
    QuietOutput quiet; // the renderer's log lines
    viewer->resetView();
    viewer->resize(x.width, x.height);
  }
  ViewerWindow(const ViewerWindow&) = delete;
  ViewerWindow& operator=(const ViewerWindow&) = delete;
  ~ViewerWindow() {
    viewer.reset();
    setGuiExecutor(nullptr);
  }

  // Opens quietly: the image prints its size.
  void open(const std::string& url) {
    QuietOutput quiet;
    viewer->openImageAndWait(url, openingPatienceMs);
  }

  // One frame until the X server holds it, then what the loader posted to the GUI.
  void frame() {
    viewer->render();
    glFinish();
    XSync(x.display, False);
    executor.runPending();
  }

  FullHdDisplay x;
  ScreenWindow window;
  Renderer* renderer; // owned by the viewer
  QuietHost host;
  CQueueExecutor executor;
  std::unique_ptr<KalvoraViewer> viewer;
};

} // namespace bench
