#include "libutil/ProgramFiles.h"

#include "libutil/FileHandling.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace {
// The installed folders relative to the installed program's folder, as the build
// configured them (e.g. "../share/locale").
const char* const installedLocaleFolder = KALVORA_INSTALLED_LOCALE_DIR;
const char* const installedDataFolder = KALVORA_INSTALLED_DATA_DIR;
const char* const installedLibraryFolder = KALVORA_INSTALLED_LIBRARY_DIR;

const char* const sampleName = "sample-panorama.exr";
} // namespace

const char* const direct3DLibraryName = "libkvd3d9.so";

namespace {

bool exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

// An installed folder's path without the "..": the window's title shows the
// sample's path.
std::string installedFolder(const char* relative) {
  const std::string folder = resolveProgramPath(relative);
  char resolved[PATH_MAX];
  return ::realpath(folder.c_str(), resolved) ? std::string(resolved) : folder;
}
} // namespace

std::vector<std::string> messageCatalogFolders() {
  return {resolveProgramPath("locale"), installedFolder(installedLocaleFolder)};
}

std::string messageCatalogFolder() {
  const std::vector<std::string> folders = messageCatalogFolders();
  return exists(folders.front()) ? folders.front() : folders.back();
}

std::string samplePanoramaFile() {
  for (const std::string& candidate :
       {programFile(sampleName), joinPath(installedFolder(installedDataFolder), sampleName)})
    if (canOpenFile(candidate))
      return candidate;
  return std::string();
}

std::string direct3DLibraryFile() {
  // A path, not the bare name with the folder in the program's RUNPATH: the
  // dynamic loader applies RUNPATH only to dlopen calls made from the program
  // itself, and one made through an interposed dlopen (AddressSanitizer's, a
  // preloaded library's) would not find it.
  const std::string beside = programFile(direct3DLibraryName);
  return exists(beside) ? beside
                        : joinPath(installedFolder(installedLibraryFolder), direct3DLibraryName);
}
