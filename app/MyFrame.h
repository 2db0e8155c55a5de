#pragma once
// The main window: host of the viewer window, keeper of the measurement records,
// and the one place that opens images through a dialog and saves measurements.
// It has no menus or bars of its own: commands arrive from the viewer window's
// context menu and keys, through ViewerCommands.

#include "app/MeasurementRecords.h"
#include "app/ViewerCommands.h"
#include "viewer/KalvoraViewer.h"

#include <wx/arrstr.h>
#include <wx/event.h>
#include <wx/frame.h>

#include <deque>
#include <list>
#include <string>
#include <vector>

class wxKalvoraViewer;

class MyFrame : public wxFrame, public KalvoraViewer::IEventHandler, public ViewerCommands {
public:
  static constexpr int frameId = 3505;
  static constexpr int viewerId = 3506;

  MyFrame(wxWindow* parent, wxWindowID id, const wxString& title,
          const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
          long style = wxDEFAULT_FRAME_STYLE);
  ~MyFrame() override;

  // Brings back the size and place of the last run (the constructor's the first
  // time) and remembers them when the frame goes, in the user's configuration.
  void restoreGeometry();
  // Remembers the window's geometry before it covers the screen: the full-screen
  // size is never the one remembered.
  bool ShowFullScreen(bool show, long style = wxFULLSCREEN_ALL) override;

  // Takes the viewer window (a child made after restoreGeometry) and fits it to
  // the frame at once.
  void setViewerWindow(wxKalvoraViewer* window);
  wxKalvoraViewer* getViewerWindow() const { return viewerWindow; }
  const MeasurementRecords& getMeasurementRecords() const { return records; }

  // ViewerCommands
  void openImages() override;
  void openUrl() override;
  void saveMeasurements() override;
  void undoMeasurement() override;
  // Also before the records are dropped for other reasons (other images, the
  // frame closing). False when the user keeps everything as it is (Cancel, or a
  // save that did not happen).
  bool settleUnsavedRecords() override;
  void quit() override;

  bool hasUnsavedRecords() const { return recordsUnsaved && !records.empty(); }

  // At start-up: once the images asked for have opened, shows the open dialog
  // when none of them could be opened.
  void askForImagesUnlessOpened();

  // KalvoraViewer::IEventHandler
  void viewChanged() override;
  void imagesChanged(int imageCount) override;
  // A failure is shown in the error box on a later turn of the event loop, not
  // inside the viewer's tick.
  void openingEnded(const std::string& pathOrUrl, const std::string& failure) override;
  void angleMeasured(AngleMeasurement measurement) override;
  void pointMeasured(const MeasurementPoint* point) override;
  void lineMeasured(const MeasurementLine* line) override;

private:
  // Closes the images (after the records are settled) and opens these instead.
  void openInstead(const wxArrayString& images);
  // Asks for a file (and before overwriting one) and writes the records; false
  // when nothing was written.
  bool saveRecords(const std::list<MeasurementRecord>& toSave);
  // The names of the images with ids from..to-1 that are open, as they may be
  // shown and saved (no password).
  std::vector<std::string> shownImageNames(int from, int to) const;
  // Asks whether to save the records of images that others replaced.
  void offerReplacedRecords();
  void onExitCommand(wxCommandEvent& event);
  void onClose(wxCloseEvent& event);
  // Shows the failures of openings in the order they ended, one box at a time,
  // then applies the start-up rule.
  void reportOpenings();

  bool recordsUnsaved = false;
  MeasurementRecords records;
  std::list<MeasurementRecord> replacedRecords; // not saved, their images gone
  wxKalvoraViewer* viewerWindow = nullptr;      // a child window: wxWidgets destroys it
  std::deque<std::string> openingFailures;      // not shown yet
  bool reportPosted = false;
  bool reporting = false;
  bool askWhenNothingOpened = false;

  wxDECLARE_EVENT_TABLE();
};
