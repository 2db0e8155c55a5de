#include "app/wxKalvoraViewer.h"

#include "app/KeyCodes.h"
#include "app/ShellText.h"
#include "app/WxPictures.h"
#include "app/X11WindowRenderer.h"
#include "libutil/Exceptions.h"
#include "libutil/FileHandling.h"

#include <wx/dcclient.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <cstdlib>
#include <vector>

// ---------------------------------------------------------------- wxInternalEventHandler

void wxInternalEventHandler::refresh() { window->Refresh(true, nullptr); }

void wxInternalEventHandler::updateCursor() { window->setCursor(window->getViewer().getCursor()); }

void wxInternalEventHandler::showError(const std::string& message) {
  // The loader reports its end on its own thread, where no window may be touched.
  // A call queued on the window is dropped with it, should the window go first.
  wxKalvoraViewer* target = window;
  logMessage(LOG_ERROR, message);
  target->CallAfter([target, message] {
    wxMessageBox(toWx(message), wxEmptyString, wxOK | wxICON_ERROR, target);
  });
}

void wxInternalEventHandler::openingFinished() {
  wxKalvoraViewer* target = window;
  target->CallAfter([target] { target->joinEndedOpenings(); });
}

namespace {

ModifierState keyModifiers(const wxKeyboardState& state) {
  ModifierState modifiers = 0;
  if (state.ShiftDown())
    modifiers |= shiftKey;
  if (state.ControlDown())
    modifiers |= controlKey;
  if (state.AltDown())
    modifiers |= altKey;
  return modifiers;
}

int buttonOf(const wxMouseEvent& event) {
  const wxEventType type = event.GetEventType();
  if (type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_UP)
    return leftButton;
  if (type == wxEVT_RIGHT_DOWN || type == wxEVT_RIGHT_UP)
    return rightButton;
  return middleButton;
}

char characterOf(const wxKeyEvent& event) { return viewerKey(event.GetKeyCode()); }

// Runs an event handler's body; what it throws is shown and the window stays usable.
template <typename Body> void guarded(Body&& body) {
  try {
    body();
  } catch (const std::exception& error) {
    showErrorBox(error);
  }
}

// The picture of each cursor (a file of the program's pictures).
const char* cursorPicture(ViewerCursor cursor) {
  switch (cursor) {
  case ViewerCursor::none:
  case ViewerCursor::pan: return "pan";
  case ViewerCursor::move: return "move";
  case ViewerCursor::measureCross: return "measure_cross";
  case ViewerCursor::measureMagnifier: return "measure_mag";
  case ViewerCursor::blockedMeasureCross: return "dis_measure_cross";
  case ViewerCursor::blockedMeasureMagnifier: return "dis_measure_mag";
  }
  return "pan";
}

} // namespace

// ---------------------------------------------------------------- construction

wxKalvoraViewer::wxKalvoraViewer(wxWindow* parent, KalvoraViewer::IEventHandler* eventHandler,
                                 ViewerCommands* commands, wxWindowID id, const wxPoint& position,
                                 const wxSize& size, long style, const wxString& name)
    : wxWindow(parent, id, position, size, style, name), commands(commands),
      internalHandler(std::make_unique<wxInternalEventHandler>(this)),
      viewer(internalHandler.get(), createRenderer(), eventHandler), timer(this, timerId),
      resizeTimer(this, resizeTimerId) {
  viewerReady = true;
  // Every frame is drawn whole by OpenGL: nothing may be painted underneath.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  timer.Start(timerPeriodMs);
  for (std::size_t i = 0; i < cursorCount; ++i)
    cursors[i] =
        std::make_unique<wxCursor>(viewerCursor(cursorPicture(static_cast<ViewerCursor>(i))));
  // The window got its size while the viewer was being made, when size events
  // were still ignored. After resetView: the renderer's init forgets the viewport
  // its screen copy was sized for, and sharpening would stay off.
  guarded([this] {
    viewer.resetView();
    const wxSize size = GetClientSize();
    if (size.x > 0 && size.y > 0)
      viewer.resize(static_cast<unsigned>(size.x), static_cast<unsigned>(size.y));
  });
  setCursor(ViewerCursor::pan);
  if (!rendererChoice.complaint.empty())
    showErrorBox(rendererChoice.complaint);
}

wxKalvoraViewer::~wxKalvoraViewer() {
  timer.Stop();
  resizeTimer.Stop();
  if (HasCapture())
    ReleaseMouse();
}

IRenderer* wxKalvoraViewer::createRenderer() {
  std::string direct3DError;
  const bool direct3DLoads = loadDirect3DLibrary(&direct3DError);
  const char* requested = std::getenv("KALVORA_RENDERER");
  rendererChoice = chooseRenderer(probeWindowOpenGL(this), direct3DLoads, direct3DError, requested);
  if (rendererChoice.backend == RendererBackend::direct3D9)
    return createD3DRenderer(this);
  try {
    return createGLXRenderer(this);
  } catch (const std::exception& error) {
    // The probe's context started, but the window's does not; the software device
    // needs none. A forced OpenGL stays forced.
    if (!direct3DLoads || (requested && *requested))
      throw;
    logMessage(LOG_WARNING, std::string(error.what()) + " Drawing with Direct3D 9 instead.");
    rendererChoice = afterOpenGLFailed(rendererChoice, error.what());
    return createD3DRenderer(this);
  }
}

// ---------------------------------------------------------------- public operations

int wxKalvoraViewer::openImage(const wxString& pathOrUrl) { return openImage(fromWx(pathOrUrl)); }

// Tiles are read long after the image opened: a relative path must not depend on
// the folder the process is in by then.
int wxKalvoraViewer::openImage(const std::string& pathOrUrl) {
  return viewer.openImage(absolutePath(pathOrUrl));
}

void wxKalvoraViewer::openImagesInstead(const wxArrayString& pathsOrUrls) {
  std::vector<std::string> absolute;
  for (const wxString& pathOrUrl : pathsOrUrls)
    absolute.push_back(absolutePath(fromWx(pathOrUrl)));
  viewer.openImagesInstead(absolute);
}

int wxKalvoraViewer::addIconHotspot(double u, double v, const wxString& iconFile,
                                    const wxString& selectedIconFile, int imageIndex) {
  return viewer.addIconHotspot(u, v, fromWx(iconFile), fromWx(selectedIconFile), imageIndex);
}

int wxKalvoraViewer::addPointHotspot(const MeasurementPoint* point, const wxString& label) {
  return viewer.addPointHotspot(point, fromWx(label));
}

int wxKalvoraViewer::addLineHotspot(const MeasurementLine* line, const wxString& label,
                                    bool showLength) {
  return viewer.addLineHotspot(line, fromWx(label), showLength);
}

int wxKalvoraViewer::addLineHotspot(int pointId1, int pointId2, const wxString& label,
                                    bool showLength) {
  return viewer.addLineHotspot(pointId1, pointId2, fromWx(label), showLength);
}

void wxKalvoraViewer::setCursor(ViewerCursor cursor) {
  const auto index = static_cast<std::size_t>(cursor);
  if (index < cursorCount && cursors[index])
    SetCursor(*cursors[index]);
}

// ---------------------------------------------------------------- events

void wxKalvoraViewer::onPaint(wxPaintEvent&) {
  wxPaintDC validates(this);
  if (viewerReady)
    guarded([this] { viewer.render(false); });
}

void wxKalvoraViewer::onEraseBackground(wxEraseEvent&) {}

void wxKalvoraViewer::onSize(wxSizeEvent&) {
  if (!viewerReady)
    return;
  guarded([this] {
    const wxSize size = GetClientSize();
    // GTK lays windows out at zero size first; the view's limits divide by the size.
    if (size.x > 0 && size.y > 0) {
      viewer.resize(static_cast<unsigned>(size.x), static_cast<unsigned>(size.y));
      resizeTimer.StartOnce(resizeSettleMs);
    }
  });
}

void wxKalvoraViewer::onResizeSettled(wxTimerEvent&) {
  if (viewerReady)
    viewer.requestRedraw();
}

void wxKalvoraViewer::onButtonDown(wxMouseEvent& event) {
  if (!viewerReady)
    return;
  guarded([&] {
    viewer.onMouseDown(event.GetX(), event.GetY(), buttonOf(event), keyModifiers(event));
    // A second button pressed while one is held keeps the capture it already has.
    if (!HasCapture())
      CaptureMouse();
  });
}

void wxKalvoraViewer::onButtonUp(wxMouseEvent& event) {
  if (!viewerReady)
    return;
  guarded([&] {
    if (GetCapture() == this)
      ReleaseMouse();
    const int button = buttonOf(event);
    if (viewer.onMouseUp(event.GetX(), event.GetY(), button, keyModifiers(event)))
      return;
    if (button == rightButton)
      showContextMenu(event.GetPosition());
  });
}

void wxKalvoraViewer::onMotion(wxMouseEvent& event) {
  if (!viewerReady)
    return;
  guarded([&] { viewer.onMouseMove(event.GetX(), event.GetY(), keyModifiers(event)); });
}

void wxKalvoraViewer::onWheel(wxMouseEvent& event) {
  if (!viewerReady)
    return;
  guarded([&] {
    // Tilting the wheel sideways is not zooming.
    if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL)
      return;
    // GTK reports the wheel's position in client pixels already.
    const int steps = event.GetWheelRotation() / 120;
    viewer.onMouseWheel(steps, event.GetX(), event.GetY(), keyModifiers(event));
  });
}

void wxKalvoraViewer::onEnterWindow(wxMouseEvent&) {
  guarded([this] { SetFocus(); });
}

void wxKalvoraViewer::onCaptureLost(wxMouseCaptureLostEvent&) {
  if (!viewerReady)
    return;
  // GTK takes the capture away when a box or another window takes the pointer in
  // the middle of a drag, and the release then goes elsewhere. Every held button
  // counts as released here, or the drag would go on at its last speed.
  guarded([this] {
    const ModifierState keys = keyModifiers(wxGetMouseState());
    for (const int button : {leftButton, rightButton, middleButton})
      if (viewer.getButtons() & button)
        viewer.onMouseUp(viewer.getLastPointerX(), viewer.getLastPointerY(), button, keys);
  });
}

void wxKalvoraViewer::onChar(wxKeyEvent& event) {
  if (!viewerReady)
    return;
  guarded([&] {
    const int code = event.GetKeyCode();
    switch (code) {
    case 'o': postCommand(openCommand); return;
    case 'l': postCommand(openUrlCommand); return;
    case 'u': postCommand(undoCommand); return;
    case 'x': postCommand(exitCommand); return;
    case 'f': postCommand(fullScreenCommand); return;
    case 'e': postCommand(savePictureCommand); return;
    case WXK_ESCAPE: {
      // A picture waiting for its tiles is what Escape stops first.
      if (pictureSaving.isWaiting()) {
        pictureSaving.cancel();
        return;
      }
      auto* top = dynamic_cast<wxTopLevelWindow*>(GetParent());
      if (top && top->IsFullScreen())
        toggleFullScreen();
      return;
    }
    case 'c': {
      // The records belong to the images: closing them is the moment to save.
      if (commands && !commands->settleUnsavedRecords())
        return;
      viewer.onChar('c', keyModifiers(event));
      return;
    }
    case WXK_F1: viewer.onChar('h', keyModifiers(event)); return;
    default: {
      // A key outside the viewer's range reaches no binding (key down and up
      // still go to the viewer: the behaviors follow the modifiers through them).
      const char key = characterOf(event);
      if (key != noKey)
        viewer.onChar(key, keyModifiers(event));
      return;
    }
    }
  });
}

void wxKalvoraViewer::onKeyDown(wxKeyEvent& event) {
  if (viewerReady)
    guarded([&] { viewer.onKeyDown(characterOf(event), keyModifiers(event)); });
  event.Skip();
}

void wxKalvoraViewer::onKeyUp(wxKeyEvent& event) {
  if (viewerReady)
    guarded([&] { viewer.onKeyUp(characterOf(event), keyModifiers(event)); });
  event.Skip();
}

void wxKalvoraViewer::onTimer(wxTimerEvent&) {
  if (!viewerReady)
    return;
  guarded([this] { viewer.onTimer(); });
  pollPicture();
}

void wxKalvoraViewer::pollPicture() {
  if (!pictureSaving.isWaiting())
    return;
  try {
    pictureSaving.poll();
  } catch (const std::exception& error) {
    // A box runs its own event loop, where this timer ticks on: the picture is
    // forgotten before the box shows.
    logMessage(LOG_ERROR, error.what());
    showErrorBox(error);
  }
}

void wxKalvoraViewer::joinEndedOpenings() {
  if (!viewerReady)
    return;
  guarded([this] { viewer.joinEndedOpenings(); });
}

void wxKalvoraViewer::onMenu(wxCommandEvent& event) {
  if (!viewerReady)
    return;
  guarded([&] {
    switch (event.GetId()) {
    case openCommand:
      if (commands)
        commands->openImages();
      break;
    case openUrlCommand:
      if (commands)
        commands->openUrl();
      break;
    case helpCommand: viewer.onChar('h', 0); break;
    case aboutCommand: showAbout(); break;
    case savePictureCommand: savePicture(); break;
    case fullScreenCommand: toggleFullScreen(); break;
    case saveCommand:
      if (commands)
        commands->saveMeasurements();
      break;
    case pointModeCommand: viewer.setMode(ViewerMode::pointMeasurement); break;
    case lineModeCommand: viewer.setMode(ViewerMode::lineMeasurement); break;
    case undoCommand:
      // A measurement in progress is taken back first, then the last record.
      if (!viewer.onChar('u', 0) && commands)
        commands->undoMeasurement();
      break;
    case exitCommand:
      // Without commands the window's parent may still know the command.
      if (!commands) {
        event.Skip();
        break;
      }
      commands->quit();
      break;
    default: event.Skip(); break;
    }
  });
}

// ---------------------------------------------------------------- helpers

void wxKalvoraViewer::postCommand(int id) {
  wxCommandEvent command(wxEVT_MENU, id);
  AddPendingEvent(command);
}

void wxKalvoraViewer::showContextMenu(const wxPoint& position) {
  wxMenu menu;
  menu.Append(openCommand, _("&Open image(s)..."));
  menu.Append(openUrlCommand, _("Open image &URL..."));
  menu.Append(saveCommand, _("Save measurement(s)..."));
  menu.Append(savePictureCommand, _("Save view as picture..."));
  menu.Append(undoCommand, _("Cancel/&Undo measurement"));
  menu.AppendSeparator();
  menu.AppendRadioItem(pointModeCommand, _("Point mode"));
  menu.AppendRadioItem(lineModeCommand, _("Line mode"));
  menu.AppendSeparator();
  menu.AppendCheckItem(helpCommand, _("&Help"))->Check(viewer.showHelp);
  if (auto* top = dynamic_cast<wxTopLevelWindow*>(GetParent()))
    menu.AppendCheckItem(fullScreenCommand, _("&Fullscreen"))->Check(top->IsFullScreen());
  menu.AppendSeparator();
  menu.Append(aboutCommand, _("About"));
  menu.Append(exitCommand, _("E&xit"));

  switch (viewer.getMode()) {
  case ViewerMode::none:
  case ViewerMode::navigation:
    menu.Check(lineModeCommand, true);
    for (int id : {pointModeCommand, lineModeCommand, saveCommand, undoCommand})
      menu.Enable(id, false);
    break;
  case ViewerMode::pointMeasurement: menu.Check(pointModeCommand, true); break;
  case ViewerMode::lineMeasurement: menu.Check(lineModeCommand, true); break;
  default: break;
  }
  if (!viewer.hasCurrentImage())
    menu.Enable(savePictureCommand, false);
  PopupMenu(&menu, position);
}

void wxKalvoraViewer::toggleFullScreen() {
  auto* top = dynamic_cast<wxTopLevelWindow*>(GetParent());
  if (!top)
    return;
  const bool full = top->IsFullScreen();
  SetWindowStyleFlag((GetWindowStyleFlag() & ~wxBORDER_MASK) |
                     (full ? wxBORDER_NONE : wxBORDER_SIMPLE));
  top->ShowFullScreen(!full, wxFULLSCREEN_ALL);
}

void wxKalvoraViewer::savePicture() {
  if (!viewer.hasCurrentImage() && !viewer.isOpening()) {
    wxMessageBox(_("There is no image to save as a picture."), _("Nothing to save"),
                 wxOK | wxICON_INFORMATION, this);
    return;
  }
  // GTK's own overwrite question: an existing file is only replaced on Yes. The
  // extension chooses the format.
  wxFileDialog dialog(this, _("Save view as picture..."), wxEmptyString, wxEmptyString,
                      _("PNG picture (*.png)|*.png|JPEG picture (*.jpg;*.jpeg)|*.jpg;*.jpeg|"
                        "TIFF picture (*.tif;*.tiff)|*.tif;*.tiff"),
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK)
    return;
  pictureSaving.start(fromWx(dialog.GetPath()));
  // A view already whole is written at once, not a tick later.
  pollPicture();
}

void wxKalvoraViewer::showAbout() {
  wxMessageBox(wxS("KalvoraViewer ") + toWx(moduleVersionText()), _("About KalvoraViewer"), wxOK);
}

// ---------------------------------------------------------------- event table

// clang-format off
wxBEGIN_EVENT_TABLE(wxKalvoraViewer, wxWindow)
  EVT_PAINT(wxKalvoraViewer::onPaint)
  EVT_ERASE_BACKGROUND(wxKalvoraViewer::onEraseBackground)
  EVT_SIZE(wxKalvoraViewer::onSize)
  EVT_LEFT_DOWN(wxKalvoraViewer::onButtonDown)
  EVT_MIDDLE_DOWN(wxKalvoraViewer::onButtonDown)
  EVT_RIGHT_DOWN(wxKalvoraViewer::onButtonDown)
  EVT_LEFT_UP(wxKalvoraViewer::onButtonUp)
  EVT_MIDDLE_UP(wxKalvoraViewer::onButtonUp)
  EVT_RIGHT_UP(wxKalvoraViewer::onButtonUp)
  EVT_MOTION(wxKalvoraViewer::onMotion)
  EVT_MOUSEWHEEL(wxKalvoraViewer::onWheel)
  EVT_ENTER_WINDOW(wxKalvoraViewer::onEnterWindow)
  EVT_MOUSE_CAPTURE_LOST(wxKalvoraViewer::onCaptureLost)
  EVT_CHAR(wxKalvoraViewer::onChar)
  EVT_KEY_DOWN(wxKalvoraViewer::onKeyDown)
  EVT_KEY_UP(wxKalvoraViewer::onKeyUp)
  EVT_TIMER(wxKalvoraViewer::timerId, wxKalvoraViewer::onTimer)
  EVT_TIMER(wxKalvoraViewer::resizeTimerId, wxKalvoraViewer::onResizeSettled)
  EVT_MENU(wxID_ANY, wxKalvoraViewer::onMenu)
wxEND_EVENT_TABLE()
