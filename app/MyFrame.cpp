#include "app/MyFrame.h"

#include "app/ShellText.h"
#include "app/wxKalvoraViewer.h"
#include "libutil/FileHandling.h"

#include <wx/accel.h>
#include <wx/filedlg.h>
#include <wx/persist/toplevel.h>
#include <wx/utils.h>

#include <string>

namespace {
// The frame's geometry as wxWidgets remembers it, except while it covers the
// screen: then the geometry saved on the way in stays.
class PersistentFrame : public wxPersistentTLW {
public:
  using wxPersistentTLW::wxPersistentTLW;
  void Save() const override {
    if (!Get()->IsFullScreen())
      wxPersistentTLW::Save();
  }
};
} // namespace

MyFrame::MyFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                 const wxSize& size, long style)
    : wxFrame(parent, id, title, position, size, style, wxS("frame")) {
  // The context menu's Exit shows GTK's stock accelerator, Ctrl+Q: it must work.
  wxAcceleratorEntry exit(wxACCEL_CTRL, 'Q', wxID_EXIT);
  SetAcceleratorTable(wxAcceleratorTable(1, &exit));
}

MyFrame::~MyFrame() {
  // The viewer reports to this frame while it closes its images, so its window
  // goes while the frame is still whole (wxWidgets would delete it later, from
  // the base class's destructor).
  wxKalvoraViewer* window = viewerWindow;
  viewerWindow = nullptr;
  delete window;
}

// The persistence manager knows the frame by its address as a top-level window.
void MyFrame::restoreGeometry() {
  wxTopLevelWindow* window = this;
  wxPersistenceManager::Get().RegisterAndRestore(window, new PersistentFrame(window));
}

bool MyFrame::ShowFullScreen(bool show, long style) {
  wxTopLevelWindow* window = this;
  if (show && !IsFullScreen())
    wxPersistenceManager::Get().Save(window);
  return wxFrame::ShowFullScreen(show, style);
}

void MyFrame::OnOpen(wxCommandEvent&) {
  wxFileDialog dialog(this, _("Choose one or two images to open..."), wxEmptyString, wxEmptyString,
                      wxS("*.exr"), wxFD_OPEN | wxFD_MULTIPLE | wxFD_CHANGE_DIR);
  if (dialog.ShowModal() != wxID_OK)
    return;
  pointCount = 0;
  lineCount = 0;
  measurementLines.clear();
  if (!viewerWindow)
    return;
  try {
    viewerWindow->getViewer().closeImages();
    wxBusyCursor busy;
    wxArrayString paths;
    dialog.GetPaths(paths);
    for (const wxString& path : paths)
      viewerWindow->openImage(path);
  } catch (const std::exception& error) {
    showErrorBox(error);
  }
}

void MyFrame::OnSave(wxCommandEvent&) {
  wxFileDialog dialog(this, _("Save measurement(s)..."), wxEmptyString, wxEmptyString, wxS("*.txt"),
                      wxFD_SAVE | wxFD_CHANGE_DIR);
  if (dialog.ShowModal() != wxID_OK)
    return;
  wxBusyCursor busy;
  std::string text;
  for (const MeasurementRecord& record : measurementLines)
    text += record.text;
  // A file that could not be written must not pass for saved: the records stay,
  // and the user can pick another place.
  try {
    writeFile(fromWx(dialog.GetPath()), text);
  } catch (const std::exception& error) {
    showErrorBox(error);
  }
}

void MyFrame::OnUndo(wxCommandEvent&) {
  if (measurementLines.empty())
    return;
  try {
    const MeasurementRecord& last = measurementLines.back();
    if (last.objectId != 0 && viewerWindow)
      viewerWindow->getViewer().removeObject(last.objectId);
    if (!last.text.empty() && last.text[0] == 'P')
      --pointCount;
    else if (!last.text.empty() && last.text[0] == 'L')
      --lineCount;
    measurementLines.pop_back();
  } catch (const std::exception& error) {
    showErrorBox(error);
  }
}

void MyFrame::OnExit(wxCommandEvent&) { Close(false); }

void MyFrame::viewChanged() {
  // The viewer reports view changes while its window is still being built.
  if (!viewerWindow)
    return;
  const KalvoraViewer& viewer = viewerWindow->getViewer();
  const int current = viewer.getCurrentImageId();
  const wxString wanted =
      current == -1 ? wxString(wxS("KalvoraViewer")) : toWx(viewer.getImageName(current));
  if (GetTitle() != wanted)
    SetTitle(wanted);
}

void MyFrame::imagesChanged(int) { viewChanged(); }

// clang-format off
wxBEGIN_EVENT_TABLE(MyFrame, wxFrame)
  EVT_MENU(wxID_OPEN, MyFrame::OnOpen)
  EVT_MENU(wxID_SAVE, MyFrame::OnSave)
  EVT_MENU(wxID_UNDO, MyFrame::OnUndo)
  EVT_MENU(wxID_EXIT, MyFrame::OnExit)
wxEND_EVENT_TABLE()
