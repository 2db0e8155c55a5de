#include "app/MyApp.h"

#include "app/MyFrame.h"
#include "libutil/ProgramFiles.h"
#include "app/ShellText.h"
#include "app/WxExecutor.h"
#include "app/WxPictures.h"
#include "app/wxKalvoraViewer.h"
#include "libutil/DetachedWork.h"
#include "libutil/Exceptions.h"
#include "libutil/Translate.h"

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/richmsgdlg.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

wxIMPLEMENT_APP_NO_MAIN(MyApp);

namespace {
std::vector<std::string> startImages;
WxExecutor guiExecutor;
// wxWidgets can make a locale object only once its application object exists.
std::unique_ptr<wxLocale> processLocale;

// Where the user's wish not to see the notice again is kept. The key keeps the
// name it had when the notice spoke of performance: a wish given then still holds.
const wxString hideNoticeKey = wxS("/Notices/HideReducedPerformance");

// The user's configuration (the window's geometry, the notice) is
// $XDG_CONFIG_HOME/KalvoraViewer.conf.
void useUserConfiguration() {
  wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
  // wxFileConfig writes into the folder but does not make it, and a new account
  // has none yet. Should this fail, writing the file reports it.
  const wxString folder = wxStandardPaths::Get().GetUserConfigDir();
  if (!wxFileName::DirExists(folder)) {
    wxLogNull quiet;
    wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
  }
}

// wxWidgets reports a configuration it cannot write in a box, or at the very end,
// after the application is gone, where showing the box crashes: here a failure
// is a log line.
void flushUserConfiguration(wxConfigBase& config) {
  wxLogNull quiet;
  if (!config.Flush())
    logMessage(LOG_WARNING, "could not write the user configuration '" +
                                fromWx(wxFileConfig::GetLocalFileName(wxTheApp->GetAppName())) +
                                "'");
}

// The notice, unless the user asked not to see it again.
void showReducedQualityNotice(const std::string& text) {
  wxConfigBase* config = wxConfigBase::Get();
  if (config->ReadBool(hideNoticeKey, false))
    return;
  wxRichMessageDialog notice(nullptr, toWx(text), wxEmptyString, wxOK | wxICON_EXCLAMATION);
  notice.ShowCheckBox(_("&Do not show this again"));
  notice.ShowModal();
  if (notice.IsCheckBoxChecked()) {
    config->Write(hideNoticeKey, true);
    // Now, not at the end: a run that does not end normally keeps the wish too.
    flushUserConfiguration(*config);
  }
}

// The catalog "KalvoraViewer" from the "locale" folder beside the program, else
// from the installed locale folder.
void loadMessageCatalog(wxLocale& locale) {
  for (const std::string& folder : messageCatalogFolders())
    wxLocale::AddCatalogLookupPathPrefix(toWx(folder));
  locale.AddCatalog(wxS("KalvoraViewer"));
}

// Reads given up when the viewer closed (a server that never answers) may still
// be running on their threads. The static objects they use (the pixel pool, the
// translator, the output streams) must not be destroyed under them, nor must they
// keep the process: then the process ends here, with everything written, and
// without the destruction of the static objects.
void endWithoutWaitingForAbandonedReads() {
  const int left = DetachedWork::running();
  if (left == 0)
    return;
  logMessage(LOG_WARNING, "ending without waiting for " + std::to_string(left) +
                              " abandoned image read(s) that have not returned");
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}
} // namespace

void setStartImages(std::vector<std::string> images) { startImages = std::move(images); }

void installTranslator() {
  // Not wxGetTranslation: it keeps untranslated texts in a cache that is not
  // thread-safe, and translate() may be called from the loader thread.
  setTranslator([](const std::string& text) -> std::string {
    // The empty text would find the catalog's header.
    wxTranslations* translations = wxTranslations::Get();
    if (text.empty() || !translations)
      return text;
    const wxString* found = translations->GetTranslatedString(wxString::FromUTF8(text));
    return found ? fromWx(*found) : text;
  });
}

void removeTranslator() { setTranslator(Translator()); }

MyApp::MyApp() : wxApp() {
  processLocale = std::make_unique<wxLocale>(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT);
}

MyApp::~MyApp() { processLocale.reset(); }

int MyApp::OnExit() {
  // The frame has saved its geometry by now. Written here, where a failure can
  // still become a log line; one that could not be written tries again when it
  // is deleted.
  if (wxConfigBase* config = wxConfigBase::Set(nullptr)) {
    flushUserConfiguration(*config);
    wxLogNull quiet;
    delete config;
  }
  endWithoutWaitingForAbandonedReads();
  return wxApp::OnExit();
}

bool MyApp::OnInit() {
  // Named so whatever the program file is called: the user's configuration
  // takes its name.
  SetAppName(wxS("KalvoraViewer"));
  useUserConfiguration();
  wxLocale* locale = wxGetLocale();
  std::cout << "system language seems to be '"
            << fromWx(wxLocale::GetLanguageName(wxLocale::GetSystemLanguage()))
            << "' using language '" << (locale ? fromWx(locale->GetName()) : std::string()) << "'"
            << std::endl;
  if (locale)
    loadMessageCatalog(*locale);
  installTranslator();
  setGuiExecutor(&guiExecutor);

  auto* frame = new MyFrame(nullptr, MyFrame::frameId, wxS("KalvoraViewer"), wxDefaultPosition,
                            wxSize(500, 500), wxDEFAULT_FRAME_STYLE);
  frame->SetIcon(programIcon());
  frame->restoreGeometry();
  wxKalvoraViewer* viewerWindow = nullptr;
  try {
    viewerWindow =
        new wxKalvoraViewer(frame, frame, frame, MyFrame::viewerId, wxDefaultPosition,
                            wxDefaultSize, wxNO_BORDER | wxMAXIMIZE, wxS("wxKalvoraViewer"));
  } catch (const std::exception& error) {
    // Without a renderer there is nothing the window could show.
    showErrorBox(error);
    frame->Destroy();
    return false;
  }
  frame->setViewerWindow(viewerWindow);
  frame->Show(true);

  // Decided with the renderer, from the probe the window made.
  const std::string& notice = viewerWindow->getRendererChoice().notice;
  if (!notice.empty())
    showReducedQualityNotice(notice);

  std::vector<std::string> images = startImages;
  if (images.empty()) {
    const std::string sample = samplePanoramaFile();
    if (!sample.empty())
      images.push_back(sample);
  }
  // The images open in the background, in this order, while the window draws
  // "loading..." and answers; each failure is shown as its opening ends, and the
  // others still open.
  for (const std::string& image : images)
    try {
      viewerWindow->openImage(image);
    } catch (const std::exception& error) {
      showErrorBox(error);
    }
  frame->askForImagesUnlessOpened();
  return true;
}
