// The program's entry: answers --help and --version without a display, then hands
// the command line's images to the application.

#include "app/MyApp.h"
#include "libutil/ProgramFiles.h"
#include "libutil/Exceptions.h"
#include "libutil/Executor.h"
#include "libutil/Translate.h"

#include <libintl.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {
void printUsage(std::ostream& out) {
  out << translate("Usage: KalvoraViewer [IMAGE]...") << "\n"
      << translate("Shows tiled high-dynamic-range panoramas and flat images.") << "\n\n"
      << translate("Each IMAGE is a path or URL: a tiled OpenEXR file, a folder of tile files "
                   "(local or http:), a pq:// or an odbc:// URL. Without one, the sample "
                   "panorama is shown.")
      << "\n\n"
      << translate("  --help     show this text and exit") << "\n"
      << translate("  --version  show the version and exit") << "\n"
      << translate("  --         treat every later argument as an image") << "\n";
}

// Before the application starts there is no wxWidgets catalog yet: the C
// library's gettext reads the same compiled catalog.
template <typename Print> int printTranslated(int status, Print print) {
  std::setlocale(LC_ALL, "");
  bindtextdomain("KalvoraViewer", messageCatalogFolder().c_str());
  bind_textdomain_codeset("KalvoraViewer", "UTF-8");
  setTranslator([](const std::string& text) -> std::string {
    return text.empty() ? text : dgettext("KalvoraViewer", text.c_str());
  });
  print();
  setTranslator(Translator());
  return status;
}
} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> images;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (options && argument == "--") {
      options = false;
    } else if (options && argument == "--version") {
      std::cout << "KalvoraViewer " << moduleVersionText() << "\n";
      return 0;
    } else if (options && argument == "--help") {
      return printTranslated(0, [] { printUsage(std::cout); });
    } else if (options && argument.size() > 2 && argument.compare(0, 2, "--") == 0) {
      return printTranslated(2, [&] {
        std::cerr << "KalvoraViewer: " << translate("unknown option '%1'", {argument}) << "\n"
                  << translate("Try 'KalvoraViewer --help'.") << "\n";
      });
    } else {
      images.push_back(argument);
    }
  }
  setStartImages(std::move(images));

  // A file-size limit (ulimit -f) would otherwise end the program in the middle
  // of saving, records and all: with the signal ignored, the write fails with
  // EFBIG and the save is reported as failed.
  std::signal(SIGXFSZ, SIG_IGN);

  // Drawing needs GLX on an X11 window; GTK would pick Wayland where it can.
  setenv("GDK_BACKEND", "x11", 1);
  const int status = wxEntry(argc, argv);
  setGuiExecutor(nullptr);
  removeTranslator();
  return status;
}
