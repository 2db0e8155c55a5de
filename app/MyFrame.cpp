#include "app/MyFrame.h"

#include "app/MeasurementTable.h"
#include "app/ShellText.h"
#include "app/wxKalvoraViewer.h"
#include "libutil/FileHandling.h"
#include "libutil/UrlForDisplay.h"

#include <wx/accel.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/persist/toplevel.h>
#include <wx/textdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <string>
#include <vector>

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
  wxAcceleratorEntry exitKey(wxACCEL_CTRL, 'Q', exitCommand);
  SetAcceleratorTable(wxAcceleratorTable(1, &exitKey));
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

void MyFrame::setViewerWindow(wxKalvoraViewer* window) {
  viewerWindow = window;
  // The frame fits its only child to its client area on its size events. A
  // remembered size sends that event while the frame has no child yet, and GTK
  // sends none when the frame is then realised and shown at that same size: the
  // child would keep its initial 20 x 20 pixels, and the renderer its native
  // window of that size, until the user resized the frame.
  Layout();
}

bool MyFrame::ShowFullScreen(bool show, long style) {
  wxTopLevelWindow* window = this;
  if (show && !IsFullScreen())
    wxPersistenceManager::Get().Save(window);
  return wxFrame::ShowFullScreen(show, style);
}

// Neither dialog moves the process to the chosen folder: images named by relative
// paths (the command line's) are read from their folder as long as they are open.
void MyFrame::openImages() {
  wxFileDialog dialog(this, _("Choose one or two images to open..."), wxEmptyString, wxEmptyString,
                      wxS("*.exr"), wxFD_OPEN | wxFD_MULTIPLE);
  if (dialog.ShowModal() != wxID_OK)
    return;
  wxArrayString paths;
  dialog.GetPaths(paths);
  openInstead(paths);
}

void MyFrame::openUrl() {
  wxTextEntryDialog dialog(this, _("Image URL (http://, pq:// or odbc://) or path:"),
                           _("Open image URL"));
  if (dialog.ShowModal() != wxID_OK)
    return;
  // Pasted URLs often come with a space or a line end around them.
  const wxString url = dialog.GetValue().Strip(wxString::both);
  if (url.empty())
    return;
  openInstead(wxArrayString(1, &url));
}

void MyFrame::openInstead(const wxArrayString& images) {
  if (!settleUnsavedRecords())
    return;
  if (!viewerWindow)
    return;
  // The user has chosen: what start-up left to ask is settled.
  askWhenNothingOpened = false;
  // Openings still in progress are given up. The images shown, and the records
  // measured in them, stay until the chosen ones have opened (imagesChanged drops
  // the records then): a typo costs nothing. Each failure is shown as the set ends.
  try {
    viewerWindow->openImagesInstead(images);
  } catch (const std::exception& error) {
    showErrorBox(error);
  }
}

void MyFrame::askForImagesUnlessOpened() {
  if (!viewerWindow)
    return;
  if (viewerWindow->getViewer().isOpening()) {
    askWhenNothingOpened = true;
    return;
  }
  if (viewerWindow->getViewer().getImageCount() == 0)
    openImages();
}

void MyFrame::openingEnded(const std::string&, const std::string& failure) {
  // The last one may have failed: the images that did open are shown now.
  viewChanged();
  if (!failure.empty())
    openingFailures.push_back(failure);
  if (!reportPosted) {
    reportPosted = true;
    CallAfter(&MyFrame::reportOpenings);
  }
}

void MyFrame::reportOpenings() {
  reportPosted = false;
  // A box's event loop may bring more endings: the report in progress shows them.
  if (reporting)
    return;
  reporting = true;
  // A frame closed meanwhile is hidden until wxWidgets deletes it: the user has
  // left, and is asked nothing more.
  while (!openingFailures.empty() && IsShown()) {
    const std::string failure = openingFailures.front();
    openingFailures.pop_front();
    showErrorBox(failure);
  }
  reporting = false;
  if (!IsShown())
    return;
  if (askWhenNothingOpened && viewerWindow && !viewerWindow->getViewer().isOpening()) {
    askWhenNothingOpened = false;
    askForImagesUnlessOpened();
  }
}

void MyFrame::saveMeasurements() {
  // An empty file would pass for measurements saved.
  if (records.empty()) {
    wxMessageBox(_("There are no measurements to save."), _("Nothing to save"),
                 wxOK | wxICON_INFORMATION, this);
    return;
  }
  if (saveRecords(records.all()))
    recordsUnsaved = false;
}

bool MyFrame::saveRecords(const std::list<MeasurementRecord>& toSave) {
  // GTK's own overwrite question: an existing file is only replaced on Yes.
  // The file's extension chooses the form; a name without one takes the filter's.
  wxFileDialog dialog(this, _("Save measurement(s)..."), wxEmptyString, wxEmptyString,
                      _("Measurements (*.txt)|*.txt|Table for spreadsheets (*.csv)|*.csv"),
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK)
    return false;
  wxBusyCursor busy;
  const std::string path = fromWx(dialog.GetPath());
  const bool noExtension = wxFileName(dialog.GetPath()).GetExt().empty();
  const bool table = namesMeasurementTable(path) || (noExtension && dialog.GetFilterIndex() == 1);
  const std::string text = table ? measurementTableText(toSave) : measurementFileText(toSave);
  // A file that could not be written must not pass for saved: the records stay,
  // and the user can pick another place. The file is replaced whole or not at
  // all, so a failure leaves the records saved there before as they were.
  try {
    writeFile(path, text);
  } catch (const std::exception& error) {
    showErrorBox(error);
    return false;
  }
  return true;
}

bool MyFrame::settleUnsavedRecords() {
  if (!hasUnsavedRecords())
    return true;
  switch (wxMessageBox(_("Save the measurements before they are discarded?"), wxEmptyString,
                       wxYES_NO | wxCANCEL | wxICON_QUESTION, this)) {
  case wxYES:
    if (!saveRecords(records.all()))
      return false;
    recordsUnsaved = false;
    return true;
  case wxNO: recordsUnsaved = false; return true;
  default: return false;
  }
}

void MyFrame::onClose(wxCloseEvent& event) {
  // The offer of replaced records may still be on its way.
  if (event.CanVeto())
    offerReplacedRecords();
  if (event.CanVeto() && !settleUnsavedRecords()) {
    event.Veto();
    return;
  }
  event.Skip();
}

void MyFrame::undoMeasurement() {
  if (records.empty())
    return;
  try {
    // The object goes first: a record whose object could not be removed stays.
    const int objectId = records.all().back().objectId;
    if (objectId != 0 && viewerWindow)
      viewerWindow->getViewer().removeObject(objectId);
    records.takeLast();
    recordsUnsaved = true;
  } catch (const std::exception& error) {
    showErrorBox(error);
  }
}

void MyFrame::quit() { Close(false); }

void MyFrame::onExitCommand(wxCommandEvent&) { quit(); }

void MyFrame::viewChanged() {
  // The viewer reports view changes while its window is still being built.
  if (!viewerWindow)
    return;
  const KalvoraViewer& viewer = viewerWindow->getViewer();
  const int current = viewer.getCurrentImageId();
  // While images open the window shows "loading...", not the image: the name
  // comes with the picture, once every image asked for is in.
  const wxString wanted = current == -1 || viewer.isLoadingShown()
                              ? wxString(wxS("KalvoraViewer"))
                              : toWx(viewer.getImageName(current));
  if (GetTitle() != wanted)
    SetTitle(wanted);
}

void MyFrame::imagesChanged(int imageCount) {
  // The records go with the images they were measured in (and were asked about
  // before): their hotspots are gone, and undo would look for them in vain.
  if (imageCount == 0) {
    // Records made in the images shown while others opened were never asked
    // about: they are kept aside and offered for saving on the next turn of the
    // event loop (not inside the viewer's tick).
    std::list<MeasurementRecord> dropped = records.takeAll();
    if (recordsUnsaved && !dropped.empty()) {
      replacedRecords.splice(replacedRecords.end(), dropped);
      CallAfter(&MyFrame::offerReplacedRecords);
    }
    recordsUnsaved = false;
  }
  viewChanged();
}

void MyFrame::offerReplacedRecords() {
  // Until they are saved or the user lets them go: a save dialog closed without a
  // file asks again.
  while (!replacedRecords.empty() && IsShown()) {
    if (wxMessageBox(_("The images the measurements were made in have been replaced. "
                       "Save the measurements?"),
                     _("Unsaved measurements"), wxYES_NO | wxICON_QUESTION, this) != wxYES) {
      replacedRecords.clear();
      return;
    }
    if (saveRecords(replacedRecords))
      replacedRecords.clear();
  }
}

std::vector<std::string> MyFrame::shownImageNames(int from, int to) const {
  std::vector<std::string> names;
  if (!viewerWindow)
    return names;
  KalvoraViewer& viewer = viewerWindow->getViewer();
  for (int id = std::max(from, 0); id < std::min(to, static_cast<int>(viewer.getImageCount()));
       ++id)
    names.push_back(urlForDisplay(viewer.getImageName(id)));
  return names;
}

void MyFrame::angleMeasured(AngleMeasurement m) {
  records.addAngle(m, shownImageNames(m.imageIndex, m.imageIndex + 1));
  recordsUnsaved = true;
}

void MyFrame::pointMeasured(const MeasurementPoint* point) {
  // The hotspot is labelled with the number the record gets.
  const std::string number = std::to_string(records.nextNumber(MeasurementKind::point));
  const int id = viewerWindow ? viewerWindow->addPointHotspot(point, toWx(number)) : 0;
  records.addPoint(*point, id, shownImageNames(0, 2));
  recordsUnsaved = true;
}

void MyFrame::lineMeasured(const MeasurementLine* line) {
  const int id = viewerWindow ? viewerWindow->addLineHotspot(line, wxEmptyString, true) : 0;
  records.addLine(*line, fromWx(_("length")), id, shownImageNames(0, 2));
  recordsUnsaved = true;
}

// clang-format off
wxBEGIN_EVENT_TABLE(MyFrame, wxFrame)
  EVT_MENU(exitCommand, MyFrame::onExitCommand)
  EVT_CLOSE(MyFrame::onClose)
wxEND_EVENT_TABLE()
