#pragma once
// Where the program finds the files that travel with it: its message catalogs,
// the sample panorama and the Direct3D 9 library. In a build folder they lie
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

// What to hand dlopen for the Direct3D 9 library: its path beside the program
// when it is there, else its bare file name, which the dynamic loader finds
// through the installed program's RUNPATH.
std::string direct3DLibraryFile();
