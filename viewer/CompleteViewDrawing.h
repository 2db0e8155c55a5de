#pragma once
// Drawing the current view until a frame holds every tile of it at the level the
// viewer aims for: what a picture taken without a window's event loop waits for
// (kalvora-snapshot). Between frames it waits for the loader to run out of work
// instead of drawing again at every tile that arrives: the software device draws
// on every core, so frames drawn while the tiles decode take those cores from the
// loader's workers, which run at a lower priority. Over a slow source a frame is
// still drawn every `frameInterval`, so that a progress line moves. GUI thread.

#include "viewer/ViewCompleteness.h"

#include <chrono>
#include <functional>

class KalvoraViewer;

struct CompleteViewDrawing {
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds frameInterval{500};
  // Called after every frame with what it drew.
  std::function<void(const ViewCompleteness&)> onFrame;
};

// Returns what the last frame drew: the complete view, the loader's failure, or,
// once the deadline has passed, the view as far as it had loaded.
ViewCompleteness drawCompleteView(KalvoraViewer& viewer, const CompleteViewDrawing& how);
