#pragma once
// Saving the view as a picture, as the window shows it: the user names the file,
// the window waits (answering all the while) until the loader holds every tile of
// the view at the level it is drawn at, then draws one frame, reads it back and
// writes it. A progress line stands in the window while it waits; the picture
// itself is drawn without it.
//
// Threads: the GUI thread only; poll() runs from the window's timer, between the
// viewer's frames.

#include "viewer/KalvoraViewer.h"

#include <chrono>
#include <string>

class ViewPictureSaving {
public:
  explicit ViewPictureSaving(KalvoraViewer& viewer) : viewer(viewer) {}

  // Waits for the view's tiles, to write the picture to `path` (its extension
  // chooses PNG, JPEG or TIFF). A picture still waiting is given up.
  void start(const std::string& path);
  bool isWaiting() const { return !path.empty(); }
  // Gives the picture up: nothing is written, the progress line goes.
  void cancel();
  // One look at the loader. While tiles are missing: the progress line, and false.
  // Once the view is whole: the frame is drawn, read back and written (under a
  // temporary name first, so a failure leaves nothing under the final one), and
  // true. Throws a finished message, and waits no more, when an image fails to
  // load, there is no image to draw, or the picture cannot be written.
  bool poll();

  // "Loading tiles for the picture: <held> of <total> (Esc cancels)", translated.
  static std::string progressText(std::size_t held, std::size_t total);

private:
  KalvoraViewer& viewer;
  std::string path; // empty while no picture waits
  std::chrono::steady_clock::time_point lineShown;
};
