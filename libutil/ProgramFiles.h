#pragma once
// Where the program finds the files that travel with it: its message catalogs,
// the sample panorama and the Direct3D 9 library, for the window and the tools alike. In a build folder they lie
// beside the program. Installed, they lie where `cmake --install` or the package
// put them, found relative to the program's own folder, so that an installed tree
// works under any prefix and wherever it is unpacked.

#include <string>
#include <vector>

// The folder holding <language>/LC_MESSAGES/KalvoraViewer.mo: "locale" beside the
// program when there is one, else the installed locale folder.
std::string messageCatalogFolder();

// Both folders where catalogs may lie, beside the program first.
std::vector<std::string> messageCatalogFolders();

// The sample panorama shown when no image is named; empty when there is none.
std::string samplePanoramaFile();

// The file name of the Direct3D 9 stand-in library.
extern const char* const direct3DLibraryName;

// The path of the Direct3D 9 library: beside the program when it is there, else
// in the installed program's private library folder.
std::string direct3DLibraryFile();
