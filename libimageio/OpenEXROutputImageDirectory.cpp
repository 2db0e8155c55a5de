/*
 * Writes a cube pyramid as one small OpenEXR file per tile. The factory picks out local folder
 * URLs, and the constructor checks the image's shape and format before it touches the disk, then
 * claims an empty folder. After that each tile is checked against the layout, encoded in memory
 * with its position as data window, and stored under a name made from its level, face, row and
 * column.
 */
#include "libimageio/OpenEXROutputImageDirectory.h"

#include "libimageio/OpenEXRHeaderTexts.h"
#include "libimageio/OpenEXRImage.h"
#include "libutil/Exceptions.h"
#include "libutil/FileHandling.h"
#include "libutil/PowerOfTwo.h"
#include "libutil/Translate.h"

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStdIO.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <sstream>
#include <strings.h>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {
constexpr std::size_t bytesPerPixel = 3 * sizeof(half);
const std::string fileScheme = "file://";

bool beginsWithNoCase(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return text.size() >= n && ::strncasecmp(text.c_str(), prefix, n) == 0;
}

// The folder's level count is found by probing from level 2, so a folder of
// fewer levels would be read as one of three.
constexpr int leastTopLevel = 2;

// Makes `folder` (ending in "/"), or takes it when it exists and is empty.
void makeEmptyFolder(const std::string& folder, const std::string& shown) {
  // The trailing slash is dropped, except for the root folder, which would become an empty path.
  const std::string path = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
  // Makes the last folder of the path only, so a missing parent ends in the error below.
  if (::mkdir(path.c_str(), 0777) == 0)
    return;
  // Saved at once, because the file system calls that follow may change errno.
  const int code = errno;
  std::error_code error;
  // EEXIST is also reported when a plain file has the name; that case goes on to the general
  // error.
  if (code == EEXIST && std::filesystem::is_directory(path, error)) {
    if (std::filesystem::is_empty(path, error) && !error)
      return;
    throw EIosFailure(std::ostringstream() << translate(
                          "The folder '%1' already holds files: tiles are written into a new or "
                          "empty folder only, so that no tiles of another image are mixed in",
                          {shown}));
  }
  throw EIosFailure(std::ostringstream()
                    << translate("Error creating folder '%1': %2", {shown, std::strerror(code)}));
}

} // namespace

OpenEXROutputImageDirectory::OpenEXROutputImageDirectory(
    const ImageTileContainerParameters& parameters)
    : ImageTileContainerParameters(parameters) {
  folder = beginsWithNoCase(url, fileScheme.c_str()) ? url.substr(fileScheme.size()) : url;
  fileCompression = takeOpenEXROutputFormat(*this);
  if (geometry != ImageGeometry::cube)
    throw EInvalidParameter(prefixDetail, std::ostringstream() << translate(
                                              "a tile folder holds a cube, not a flat image"));
  checkLevelParameters();
  // With tiles of 256 the smallest side accepted is 1024, giving levels of 256, 512 and 1024; a
  // side of 512 is refused.
  if (width != height || !isPowerOfTwo(width) || width < (tileWidth << leastTopLevel))
    throw EInvalidParameter(
        prefixDetail,
        std::ostringstream() << translate(
            "the faces of a tile folder are squares whose side is the tile size times 4, 8, 16 "
            "or a higher power of two, not %1 x %2 with tiles of %3",
            {std::to_string(width), std::to_string(height), std::to_string(tileWidth)}));
  // Every level's side is a whole number of tiles, so both roundings agree; the
  // folder says "UP".
  roundingMode = RoundingMode::up;
  std::vector<int> columns;
  for (int level = 0; level <= maxLevel(); ++level)
    columns.push_back(tilesX(level));
  layout = OpenEXRTileLayout(*this, faces(), std::move(columns));
  // Comes last because it is the only step that changes the disk: a parameter refused above leaves
  // no folder behind.
  makeEmptyFolder(folder, url);
}

OpenEXROutputImageDirectory::~OpenEXROutputImageDirectory() = default;

std::string OpenEXROutputImageDirectory::tileFileName(int level, int face, int row, int column) {
  char name[64];
  // Two digits are a minimum, so row 5 gives "05" and row 123 gives "123". Four ints of up to 11
  // characters plus the fixed ones fit the buffer.
  std::snprintf(name, sizeof name, "%d_%d_%02d_%02d.exr", level, face, row, column);
  return name;
}

void OpenEXROutputImageDirectory::writeTile(const MemoryBlockRef<char>& tile, int column, int row,
                                            int level, int face) {
  // The frame buffer below is a bare pointer with strides, so a tile that is too short has to be
  // caught here.
  KALVORA_CHECK(tile.size() == bytesPerTile(), "OpenEXROutputImageDirectory::writeTile");
  // Called for its check alone; the result is not used.
  layout.locate(column, row, level, face, url);
  const std::string path = folder + tileFileName(level, face, row, column);
  const int side = tileWidth;
  // Window corners are inclusive: with a side of 256, column 2 and row 1 cover (512, 256) to (767,
  // 511).
  const Imath::Box2i window(Imath::V2i(column * side, row * side),
                            Imath::V2i(column * side + side - 1, row * side + side - 1));
  Imf::Header header(window, window);
  header.compression() = fileCompression;
  // Level 0 has a single tile per face, so this picks exactly one file of the folder.
  if (level == 0 && face == 0)
    writeInfo(info, header);
  // The file is made in memory and written in one piece: OpenEXR completes a file
  // in its destructor, where a full disk would go unnoticed.
  Imf::StdOSStream bytes;
  try {
    Imf::FrameBuffer frameBuffer;
    // Slices take a non-const pointer even for output, where the pixels are only read.
    char* const base = const_cast<char*>(tile.data());
    const std::size_t yStride = bytesPerPixel * static_cast<std::size_t>(side);
    const char* names[] = {"R", "G", "B"};
    for (int channel = 0; channel < 3; ++channel) {
      header.channels().insert(names[channel], Imf::Channel(Imf::HALF));
      // Make expects the address of the window's first pixel and shifts it for the library's
      // absolute coordinates. Channels are interleaved at byte offsets 0, 2 and 4; a side of 256
      // gives rows of 1536 bytes.
      frameBuffer.insert(names[channel], Imf::Slice::Make(Imf::HALF, base + channel * sizeof(half),
                                                          window, bytesPerPixel, yStride));
    }
    // The channels must be in the header by now, as the file takes its header on construction. It
    // is completed when it goes out of scope with this block, so `bytes` may be read only
    // afterwards.
    Imf::OutputFile file(bytes, header);
    file.setFrameBuffer(frameBuffer);
    file.writePixels(side);
  } catch (const StringifiedException&) {
    // Keeps its own message instead of being wrapped as a writing error below.
    throw;
  } catch (const std::exception& e) {
    throw EIosFailure(std::ostringstream()
                      << translate("Error writing file '%1': %2", {path, e.what()}));
  }
  // Reached only after encoding has succeeded, so an encoding error leaves no file under the
  // tile's name.
  writeNewFile(path, bytes.str());
}

IImageTileSink* openOpenEXRDirectorySink(const ImageTileContainerParameters& parameters) {
  const std::string& url = parameters.url;
  // Emptiness is tested first because back() needs a character. A null result means that this
  // factory does not answer for the URL.
  if (url.empty() || url.back() != '/')
    return nullptr;
  // Must precede the "://" test, which would turn web folders away with null instead of this
  // message.
  if (beginsWithNoCase(url, "http:") || beginsWithNoCase(url, "https:"))
    throw EIosFailure(std::ostringstream() << translate(
                          "folders on a web server are only read: write the folder on this "
                          "computer and copy it to the server"));
  if (url.find("://") != std::string::npos && !beginsWithNoCase(url, fileScheme.c_str()))
    return nullptr;
  // The caller receives ownership of the sink.
  return new OpenEXROutputImageDirectory(parameters);
}
