// Command-line front of KalvoraViewer. The window arrives with the GUI shell; until
// then the program answers --help and --version and explains itself.

#include "libutil/Exceptions.h"
#include "libutil/Translate.h"

#include <cstring>
#include <iostream>

namespace {
void printUsage(std::ostream& out) {
  out << translate("Usage: KalvoraViewer [IMAGE]...") << "\n"
      << translate("Shows tiled high-dynamic-range panoramas and flat images.") << "\n\n"
      << translate("Each IMAGE is a path or URL: a tiled OpenEXR file, a folder of tile files "
                   "(local or http:), a pq:// or an odbc:// URL.")
      << "\n\n"
      << translate("  --help     show this text and exit") << "\n"
      << translate("  --version  show the version and exit") << "\n";
}
} // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "KalvoraViewer " << moduleVersionText() << "\n";
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      printUsage(std::cout);
      return 0;
    }
  }
  printUsage(std::cout);
  std::cout << "\n" << translate("The viewer window is not part of this build yet.") << "\n";
  return 0;
}
