#pragma once
// From the viewer to the window it draws in.

#include <string>

class IInternalEventHandler {
public:
  virtual ~IInternalEventHandler() = default;
  // Repaint the window soon.
  virtual void refresh() = 0;
  // Set the window's cursor to the viewer's getCursor().
  virtual void updateCursor() = 0;
  // Show the message to the user; may be called from the loader thread.
  virtual void showError(const std::string& message) = 0;
  // An image being opened has ended, opened or failed: call the viewer's
  // joinEndedOpenings soon on the GUI thread, so that the image shows without waiting
  // for the next timer tick. Called on the opening's own thread, only while the
  // viewer lives; it must not call the viewer. The timer joins the image anyway, so
  // a host may do nothing here.
  virtual void openingFinished() {}
};
