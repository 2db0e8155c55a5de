#pragma once
// From the viewer to the window it draws in.

#include <string>

class IInternalEventHandler {
public:
  virtual ~IInternalEventHandler() = default;
  // Repaint the window soon.
  virtual void refresh() = 0;
  // Set the window's cursor to the viewer's getCursorId().
  virtual void updateCursor() = 0;
  // Show the message to the user; may be called from the loader thread.
  virtual void showError(const std::string& message) = 0;
};
