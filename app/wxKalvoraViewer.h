#pragma once
// The window the viewer draws in: it owns the viewer and its renderer, turns
// wxWidgets events into viewer input, ticks the viewer's animation every 20 ms,
// and offers the context menu, the About box, full-screen mode and the cursors.
// The commands that are not the viewer's own (open, save, undo, exit) go to the
// ViewerCommands it is given, normally the main frame.

#include "app/RendererChoice.h"
#include "app/ViewPictureSaving.h"
#include "app/ViewerCommands.h"
#include "viewer/KalvoraViewer.h"

#include <wx/cursor.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <array>
#include <memory>
#include <string>

class wxKalvoraViewer;

// The viewer's way back to its window: repaint, cursor and errors.
class wxInternalEventHandler : public KalvoraViewer::IInternalEventHandler {
public:
  explicit wxInternalEventHandler(wxKalvoraViewer* window) : window(window) {}
  void refresh() override;
  void updateCursor() override;
  // Safe on any thread: the box is shown by the GUI thread on a later turn of its
  // event loop.
  void showError(const std::string& message) override;
  // Safe on any thread, like showError: the image joins on a later turn of the
  // event loop, without waiting for the timer.
  void openingFinished() override;

private:
  wxKalvoraViewer* window;
};

class wxKalvoraViewer : public wxWindow {
public:
  static constexpr int timerId = 8;
  static constexpr int timerPeriodMs = 20;
  static constexpr int resizeTimerId = 9;
  static constexpr int resizeSettleMs = 150;

  // `commands` (not owned) may be null: open, save and undo of records then do
  // nothing, exit goes to the parent, and images close without a question.
  wxKalvoraViewer(wxWindow* parent, KalvoraViewer::IEventHandler* eventHandler,
                  ViewerCommands* commands, wxWindowID id,
                  const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                  long style = 0, const wxString& name = wxS("wxKalvoraViewer"));
  ~wxKalvoraViewer() override;

  // Starts opening the image and returns at once (KalvoraViewer::openImage): the
  // image joins once its opening has ended and the frame hears openingEnded.
  int openImage(const wxString& pathOrUrl);
  // For names that arrive as bytes (the command line), which need not be UTF-8.
  int openImage(const std::string& pathOrUrl);
  // KalvoraViewer::openImagesInstead: the images shown stay until the new ones opened.
  void openImagesInstead(const wxArrayString& pathsOrUrls);
  int addIconHotspot(double u, double v, const wxString& iconFile, const wxString& selectedIconFile,
                     int imageIndex);
  int addPointHotspot(const MeasurementPoint* point, const wxString& label);
  int addLineHotspot(const MeasurementLine* line, const wxString& label, bool showLength);
  int addLineHotspot(int pointId1, int pointId2, const wxString& label, bool showLength);
  // No wish (ViewerCursor::none) shows the pan cursor.
  void setCursor(ViewerCursor cursor);

  // KalvoraViewer::joinEndedOpenings, queued by openingFinished.
  void joinEndedOpenings();
  KalvoraViewer& getViewer() { return viewer; }
  // The renderer the window draws with, and what the user is to be told about it
  // (its notice is empty when the window draws, or could draw, at full quality).
  const RendererChoice& getRendererChoice() const { return rendererChoice; }

private:
  IRenderer* createRenderer();

  void onPaint(wxPaintEvent& event);
  void onEraseBackground(wxEraseEvent& event);
  void onSize(wxSizeEvent& event);
  void onButtonDown(wxMouseEvent& event);
  void onButtonUp(wxMouseEvent& event);
  void onMotion(wxMouseEvent& event);
  void onWheel(wxMouseEvent& event);
  void onEnterWindow(wxMouseEvent& event);
  void onCaptureLost(wxMouseCaptureLostEvent& event);
  void onChar(wxKeyEvent& event);
  void onKeyDown(wxKeyEvent& event);
  void onKeyUp(wxKeyEvent& event);
  void onTimer(wxTimerEvent& event);
  void onResizeSettled(wxTimerEvent& event);
  void onMenu(wxCommandEvent& event);

  void postCommand(int id);
  void showContextMenu(const wxPoint& position);
  void toggleFullScreen();
  void showAbout();
  // Asks for a file name and starts waiting for the view's tiles; the timer
  // writes the picture once they are in.
  void savePicture();
  void pollPicture();

  ViewerCommands* commands; // not owned
  // Made by createRenderer, so declared before the viewer. Its complaint is shown
  // once construction is complete, so that no event reaches a half-built window
  // while the box runs its own event loop.
  RendererChoice rendererChoice;
  // GTK sends size events while the renderer's window is being realised, before
  // the viewer exists; handlers ignore events until it does.
  bool viewerReady = false;
  std::unique_ptr<wxInternalEventHandler> internalHandler;
  KalvoraViewer viewer;
  wxTimer timer;
  ViewPictureSaving pictureSaving{viewer};
  // A frame drawn while the X server is still resizing the window can come out at
  // the old size and would stay until the next change; one more frame follows
  // once resizing has settled.
  wxTimer resizeTimer;
  // One for each ViewerCursor, in its order.
  static constexpr std::size_t cursorCount =
      static_cast<std::size_t>(ViewerCursor::blockedMeasureMagnifier) + 1;
  std::array<std::unique_ptr<wxCursor>, cursorCount> cursors;

  wxDECLARE_EVENT_TABLE();
};
