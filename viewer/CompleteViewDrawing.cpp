#include "viewer/CompleteViewDrawing.h"

#include "viewer/DemandLoader.h"
#include "viewer/KalvoraViewer.h"

#include <algorithm>
#include <thread>

ViewCompleteness drawCompleteView(KalvoraViewer& viewer, const CompleteViewDrawing& how) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    viewer.render();
    const ViewCompleteness seen = viewer.getViewCompleteness();
    if (how.onFrame)
      how.onFrame(seen);
    if (seen.hasFailed() || seen.isComplete() || Clock::now() >= how.deadline)
      return seen;
    // The frame just drawn asked for every tile of the view it lacks.
    const Clock::time_point nextFrame = std::min(how.deadline, Clock::now() + how.frameInterval);
    for (;;) {
      DemandLoader* loader = viewer.getLoader();
      // An image still opening is drawn again soon: it has no tiles to wait for yet.
      if (!loader || viewer.isOpening())
        break;
      if (loader->getState() != IThread::running || loader->isIdle())
        break;
      if (Clock::now() >= nextFrame)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The next frame shows whatever the flag was raised for.
    if (DemandLoader* loader = viewer.getLoader())
      loader->takeRefreshNeeded();
    if (!viewer.getLoader() || viewer.isOpening())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
