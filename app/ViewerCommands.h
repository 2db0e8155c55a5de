#pragma once
// The commands of the viewer window's context menu and keys that belong to the
// window around it: opening images, the measurement records and leaving. The
// main frame carries them out and hands itself to the viewer window, which knows
// nothing else of it.

#include <wx/defs.h>

// The one id scheme of the commands, whether they come from the context menu, a
// key or an accelerator. Exit keeps the stock id: GTK shows its stock accelerator,
// Ctrl+Q, in the menu, and the frame's accelerator sends it.
enum CommandId : int {
  openCommand = wxID_HIGHEST + 1,
  openUrlCommand,
  saveCommand,
  undoCommand,
  pointModeCommand,
  lineModeCommand,
  helpCommand,
  fullScreenCommand,
  aboutCommand,
  savePictureCommand,
  exitCommand = wxID_EXIT,
};

class ViewerCommands {
public:
  virtual ~ViewerCommands() = default;
  // Asks for one or two image files and opens them instead of those shown.
  virtual void openImages() = 0;
  // The same for a URL (http:, pq://, odbc://) or a path typed in: what the file
  // dialog cannot name.
  virtual void openUrl() = 0;
  virtual void saveMeasurements() = 0;
  // Takes back the last measurement record and the object drawn for it.
  virtual void undoMeasurement() = 0;
  // Before the images close: asks whether to save records not saved yet. False
  // when the user keeps everything as it is.
  virtual bool settleUnsavedRecords() = 0;
  // Ends the program the way closing the main window does: unsaved records are
  // offered for saving first.
  virtual void quit() = 0;
};
