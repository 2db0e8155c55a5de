// Writes the program's icon as PNG files in the folders of a hicolor icon theme:
// <folder>/<size>x<size>/apps/KalvoraViewer.png for each size named. The icon is
// the one the window shows, drawn in code (app/Pictures.cpp), so the menu's icon
// and the window's stay the same picture. A build step, not the program: its
// messages are for whoever builds it and stay untranslated.

#include "app/WxPictures.h"

#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {
// Empty when written, else what went wrong.
std::string writeIcon(const std::string& folder, int side) {
  const std::string sizeName = std::to_string(side) + "x" + std::to_string(side);
  const wxString target = wxString::FromUTF8(folder + "/" + sizeName + "/apps");
  if (!wxFileName::Mkdir(target, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
    return "cannot make the folder '" + std::string(target.utf8_str()) + "'";
  const wxString file = target + wxS("/KalvoraViewer.png");
  if (!pictureImage(iconPicture(side)).SaveFile(file, wxBITMAP_TYPE_PNG))
    return "cannot write '" + std::string(file.utf8_str()) + "'";
  return std::string();
}
} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make_icons FOLDER SIZE...\n";
    return 2;
  }
  wxInitializer initializer;
  if (!initializer.IsOk()) {
    std::cerr << "make_icons: wxWidgets did not start\n";
    return 1;
  }
  // Failures are reported below, not in a box.
  wxLog::SetActiveTarget(new wxLogStderr);
  wxImage::AddHandler(new wxPNGHandler);
  for (int i = 2; i < argc; ++i) {
    const int side = std::atoi(argv[i]);
    const std::string error = side < 8 || side > 1024
                                  ? std::string("not an icon size: '") + argv[i] + "'"
                                  : writeIcon(argv[1], side);
    if (!error.empty()) {
      std::cerr << "make_icons: " << error << "\n";
      return 1;
    }
  }
  return 0;
}
