#include "libimageio/OpenEXRImageDirectory.h"

#include "libimageio/OpenEXRHeaderTexts.h"
#include "libutil/Exceptions.h"
#include "libutil/FileHandling.h"
#include "libutil/Translate.h"
#include "libutil/UrlAccess.h"

#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfPixelType.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfVersion.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <sstream>
#include <strings.h>
#include <utility>

namespace {
constexpr int bytesPerPixel = 6; // R, G, B half

// Enough for the header of a tile file (channels, windows, compression and a few
// more attributes), which the probe checks.
constexpr std::size_t probeHeadBytes = 4096;

bool beginsWithNoCase(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return text.size() >= n && ::strncasecmp(text.c_str(), prefix, n) == 0;
}

std::string localPathOf(const std::string& name) {
  return beginsWithNoCase(name, "file://") ? name.substr(7) : name;
}

// Width and height of a data window, without overflow.
std::int64_t windowWidth(const Imath::Box2i& window) {
  return static_cast<std::int64_t>(window.max.x) - window.min.x + 1;
}
std::int64_t windowHeight(const Imath::Box2i& window) {
  return static_cast<std::int64_t>(window.max.y) - window.min.y + 1;
}

// What the probe found at the first tile of a level.
struct ProbeResult {
  enum Kind { missing, tile, notATile } kind;
  std::string why; // for notATile
};

// Whether the first bytes of a file are those of an OpenEXR file whose data
// window fits a tile of `tileSide`. A header longer than the bytes read cannot
// be checked and passes.
ProbeResult probeTile(const std::string& location, int tileSide, const TransferControl& transfer) {
  const std::string head = readUrlHead(location, probeHeadBytes, transfer);
  if (head.empty())
    return {ProbeResult::missing, ""};
  if (head.size() < 8 || !Imf::isImfMagic(head.data()))
    return {ProbeResult::notATile, "it is not an OpenEXR file"};
  Imf::Header header;
  try {
    Imf::StdISStream stream;
    stream.str(head);
    // The version field, little-endian, follows the magic number.
    std::uint32_t field = 0;
    for (std::size_t i = 8; i-- > 4;)
      field = (field << 8) | static_cast<unsigned char>(head[i]);
    int version = static_cast<int>(field);
    stream.seekg(8);
    header.readFrom(stream, version);
  } catch (const std::exception& e) {
    if (head.size() >= probeHeadBytes)
      return {ProbeResult::tile, ""};
    return {ProbeResult::notATile, std::string("its header cannot be read: ") + e.what()};
  }
  const std::int64_t w = windowWidth(header.dataWindow());
  const std::int64_t h = windowHeight(header.dataWindow());
  if (w <= 0 || h <= 0 || w > tileSide || h > tileSide) {
    std::ostringstream why;
    why << "its data window of " << w << " x " << h << " pixels does not fit the tile of "
        << tileSide << " x " << tileSide << " pixels";
    return {ProbeResult::notATile, why.str()};
  }
  return {ProbeResult::tile, ""};
}

// The tile file as a local file: the file itself, or for a remote tile a copy
// downloaded to a file of its own in the private temporary folder, removed again
// when this object goes away.
class LocalTileFile {
public:
  LocalTileFile(const std::string& name, const TransferControl& transfer) {
    if (!isHttpUrl(name)) {
      path_ = localPathOf(name);
      return;
    }
    copy_ = uniqueTempFile(".exr");
    path_ = copy_;
    try {
      downloadUrl(name, copy_, transfer);
    } catch (...) {
      discard();
      throw;
    }
  }
  LocalTileFile(const LocalTileFile&) = delete;
  LocalTileFile& operator=(const LocalTileFile&) = delete;
  ~LocalTileFile() { discard(); }

  const std::string& path() const { return path_; }

private:
  void discard() noexcept {
    if (copy_.empty())
      return;
    try {
      removeFile(copy_);
    } catch (const std::exception& e) {
      logMessage(LOG_WARNING, e.what());
    }
    copy_.clear();
  }

  std::string path_;
  std::string copy_;
};

[[noreturn]] void throwReadFailure(const std::string& name, const std::string& detail) {
  throw EIosFailure(std::ostringstream()
                    << translate("Error reading file '%1': %2", {name, detail}));
}

// Runs `read` on the OpenEXR file; an exception of the OpenEXR library (a corrupt
// or truncated file) becomes EIosFailure "Error reading file '<name>': <message>".
// Our own exceptions pass through unchanged.
template <typename Read> void readOpenEXR(const std::string& name, Read&& read) {
  try {
    std::forward<Read>(read)();
  } catch (const StringifiedException&) {
    throw;
  } catch (const std::exception& e) {
    throwReadFailure(name, e.what());
  }
}

} // namespace

OpenEXRImageDirectory::OpenEXRImageDirectory(const std::string& folderUrl) : folder(folderUrl) {
  transfer.cancelled = &cancelFlag();
  url = urlForDisplay(folderUrl);
  geometry = ImageGeometry::cube;
  roundingMode = RoundingMode::up;
  pixelFormat = PixelFormat("R=16f G=16f B=16f");
  if (beginsWithNoCase(folderUrl, "https:"))
    throw EIosFailure(std::ostringstream() << translate(
                          "Error opening folder '%1': folders on a web server are read over http: "
                          "only, not https:",
                          {url}));

  const std::string first = tileName(0, 0, 0, 0);
  if (!isHttpUrl(folderUrl)) {
    std::error_code ignored;
    if (!std::filesystem::exists(localPathOf(tileLocation(0, 0, 0, 0)), ignored))
      throw EIosFailure(std::ostringstream()
                        << translate("Error opening folder '%1': it is not a folder of tiles, it "
                                     "has no tile '%2'",
                                     {url, first}));
  }
  {
    const LocalTileFile file(tileLocation(0, 0, 0, 0), transfer);
    std::int64_t w = 0;
    std::int64_t h = 0;
    readOpenEXR(first, [&] {
      Imf::InputFile input(file.path().c_str());
      const Imath::Box2i window = input.header().dataWindow();
      w = windowWidth(window);
      h = windowHeight(window);
      readInfo(input.header(), info);
    });
    if (w <= 0 || h <= 0 || w > maximumTileSide || h > maximumTileSide)
      throwReadFailure(first, translate("the tile size %1 x %2 is not between 1 and %3 pixels",
                                        {std::to_string(w), std::to_string(h),
                                         std::to_string(maximumTileSide)}));
    if (w != h)
      throwReadFailure(first, translate("tiles of %1 x %2 pixels are not square",
                                        {std::to_string(w), std::to_string(h)}));
    tileWidth = tileHeight = static_cast<int>(w);
  }
  const int top = probeLevels();
  width = height = tileWidth << top;
  checkLevelParameters();
}

OpenEXRImageDirectory::~OpenEXRImageDirectory() = default;

int OpenEXRImageDirectory::probeLevels() const {
  // Levels 0 to 2 are taken to exist; the rest are probed, as far as the face
  // size stays within the limits of the level arithmetic.
  int limit = 2;
  while ((static_cast<std::int64_t>(tileWidth) << (limit + 1)) <= maximumImageSide)
    ++limit;
  int top = 2;
  while (top < limit) {
    const ProbeResult probe = probeTile(tileLocation(top + 1, 0, 0, 0), tileWidth, transfer);
    if (probe.kind == ProbeResult::missing)
      return top;
    if (probe.kind == ProbeResult::notATile) {
      std::ostringstream text;
      text << "The folder '" << url << "' has levels 0 to " << top << ": '"
           << tileName(top + 1, 0, 0, 0) << "' is not one of its tiles (" << probe.why << ").";
      logMessage(LOG_WARNING, text.str());
      return top;
    }
    ++top;
  }
  // Every level up to the limit answered. Level 0 has one tile per face, so no
  // image has the file of its row 1: a server that gives that one too answers
  // every name, and the levels cannot be counted.
  if (urlExists(tileLocation(0, 0, 1, 0), transfer))
    throw EIosFailure(std::ostringstream() << translate(
                          "Error opening folder '%1': there are files for every level up to %2 "
                          "and also '%3', which no image has; the server seems to answer every "
                          "name, so the levels of the image can not be counted",
                          {url, std::to_string(limit), tileName(0, 0, 1, 0)}));
  if (urlExists(tileLocation(limit + 1, 0, 0, 0), transfer)) {
    std::ostringstream text;
    text << "The folder '" << url << "' has files of levels beyond " << limit
         << "; they are not used, since faces larger than " << maximumImageSide
         << " pixels are not supported.";
    logMessage(LOG_WARNING, text.str());
  }
  return top;
}

std::string OpenEXRImageDirectory::tileName(int level, int face, int row, int column) const {
  return urlForDisplay(tileLocation(level, face, row, column));
}

std::string OpenEXRImageDirectory::tileLocation(int level, int face, int row, int column) const {
  char name[64];
  std::snprintf(name, sizeof name, "%d_%d_%02d_%02d.exr", level, face, row, column);
  return folder + name;
}

void OpenEXRImageDirectory::readTile(MemoryBlock<char>& tile, int column, int row, int level,
                                     int face) {
  KALVORA_CHECK(tile.size() >= bytesPerTile(), "OpenEXRImageDirectory::readTile");
  throwIfCancelled();
  const std::string name = tileName(level, face, row, column);
  const LocalTileFile file(tileLocation(level, face, row, column), transfer);
  readOpenEXR(name, [&] {
    Imf::InputFile input(file.path().c_str());
    const Imath::Box2i window = input.header().dataWindow();
    const std::int64_t w = windowWidth(window);
    const std::int64_t h = windowHeight(window);
    // The pixels go straight into the caller's block: a larger window would
    // write past it.
    if (w <= 0 || h <= 0 || w > tileWidth || h > tileHeight)
      throwReadFailure(name, translate("the data window of %1 x %2 pixels does not fit the tile "
                                       "of %3 x %4 pixels",
                                       {std::to_string(w), std::to_string(h),
                                        std::to_string(tileWidth), std::to_string(tileHeight)}));
    const std::size_t xStride = bytesPerPixel;
    const std::size_t yStride = static_cast<std::size_t>(tileWidth) * bytesPerPixel;
    char* const base = tile.data();
    Imf::FrameBuffer frameBuffer;
    frameBuffer.insert("R", Imf::Slice::Make(Imf::HALF, base + 0, window, xStride, yStride));
    frameBuffer.insert("G", Imf::Slice::Make(Imf::HALF, base + 2, window, xStride, yStride));
    frameBuffer.insert("B", Imf::Slice::Make(Imf::HALF, base + 4, window, xStride, yStride));
    input.setFrameBuffer(frameBuffer);
    input.readPixels(window.min.y, window.max.y);
  });
}

IImageTileSource* openOpenEXRDirectorySource(const std::string& url) {
  if (url.empty())
    return nullptr;
  if (url.back() != '/' && url.back() != '\\') {
    // A folder chosen without its "/" would otherwise be an "unknown image format".
    std::error_code ignored;
    if (url.find("://") == std::string::npos && std::filesystem::is_directory(url, ignored))
      throw EIosFailure(std::ostringstream() << translate(
                            "'%1' is a folder: a folder of tiles is opened with a '/' at the end "
                            "of its name",
                            {url}));
    return nullptr;
  }
  // Database URLs end in "/" too when mistyped: they are not folders, and their
  // factories say what is wrong with them.
  const bool local = url.find("://") == std::string::npos;
  if (!local && !beginsWithNoCase(url, "file://") && !isHttpUrl(url) &&
      !beginsWithNoCase(url, "https:"))
    return nullptr;
  return new OpenEXRImageDirectory(url);
}
