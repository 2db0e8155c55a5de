#include "libimageio/OpenEXRImageDirectory.h"

#include "libutil/Exceptions.h"
#include "libutil/FileHandling.h"
#include "libutil/UrlAccess.h"

#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfPixelType.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <sstream>
#include <utility>

namespace {
constexpr int bytesPerPixel = 6; // R, G, B half

std::string localPathOf(const std::string& name) {
  static const std::string scheme = "file://";
  return name.compare(0, scheme.size(), scheme) == 0 ? name.substr(scheme.size()) : name;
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
  throw EIosFailure(std::ostringstream() << "Error reading file '" << name << "': " << detail);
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

// Width and height of a data window, without overflow.
std::int64_t windowWidth(const Imath::Box2i& window) {
  return static_cast<std::int64_t>(window.max.x) - window.min.x + 1;
}
std::int64_t windowHeight(const Imath::Box2i& window) {
  return static_cast<std::int64_t>(window.max.y) - window.min.y + 1;
}
} // namespace

OpenEXRImageDirectory::OpenEXRImageDirectory(const std::string& folderUrl) {
  transfer.cancelled = &cancelFlag();
  url = folderUrl;
  geometry = "CUBE";
  roundingMode = "UP";
  pixelFormat = PixelFormat("R=16f G=16f B=16f");

  const std::string first = tileName(0, 0, 0, 0);
  {
    const LocalTileFile file(first, transfer);
    std::int64_t w = 0;
    std::int64_t h = 0;
    readOpenEXR(first, [&] {
      Imf::InputFile input(file.path().c_str());
      const Imath::Box2i window = input.header().dataWindow();
      w = windowWidth(window);
      h = windowHeight(window);
    });
    if (w <= 0 || h <= 0 || w > maximumTileSide || h > maximumTileSide) {
      std::ostringstream detail;
      detail << "the tile size " << w << " x " << h << " is not between 1 and " << maximumTileSide
             << " pixels";
      throwReadFailure(first, detail.str());
    }
    if (w != h) {
      std::ostringstream detail;
      detail << "tiles of " << w << " x " << h << " pixels are not square";
      throwReadFailure(first, detail.str());
    }
    tileWidth = tileHeight = static_cast<int>(w);
  }

  // Levels 0 to 2 are taken to exist; the rest are probed, as far as the face
  // size stays within the limits of the level arithmetic.
  int top = 2;
  while ((static_cast<std::int64_t>(tileWidth) << (top + 1)) <= maximumImageSide &&
         urlExists(tileName(top + 1, 0, 0, 0)))
    ++top;
  width = height = tileWidth << top;
  checkLevelParameters();
}

OpenEXRImageDirectory::~OpenEXRImageDirectory() = default;

std::string OpenEXRImageDirectory::tileName(int level, int face, int row, int column) const {
  char name[64];
  std::snprintf(name, sizeof name, "%d_%d_%02d_%02d.exr", level, face, row, column);
  return url + name;
}

void OpenEXRImageDirectory::readTile(MemoryBlock<char>& tile, int column, int row, int level,
                                     int face) {
  KALVORA_CHECK(tile.size() >= bytesPerTile(), "OpenEXRImageDirectory::readTile");
  throwIfCancelled();
  const std::string name = tileName(level, face, row, column);
  const LocalTileFile file(name, transfer);
  readOpenEXR(name, [&] {
    Imf::InputFile input(file.path().c_str());
    const Imath::Box2i window = input.header().dataWindow();
    const std::int64_t w = windowWidth(window);
    const std::int64_t h = windowHeight(window);
    // The pixels go straight into the caller's block: a larger window would
    // write past it.
    if (w <= 0 || h <= 0 || w > tileWidth || h > tileHeight) {
      std::ostringstream detail;
      detail << "the data window of " << w << " x " << h << " pixels does not fit the tile of "
             << tileWidth << " x " << tileHeight << " pixels";
      throwReadFailure(name, detail.str());
    }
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
  if (url.empty() || (url.back() != '/' && url.back() != '\\'))
    return nullptr;
  return new OpenEXRImageDirectory(url);
}
