/*
 * Reads and writes tiled, mip-mapped half RGB OpenEXR files one tile at a time. Both directions
 * turn a column, row, level and face into the file's own tile position through OpenEXRTileLayout,
 * and point the library's frame buffer straight at the caller's block. The source checks the
 * header and tile counts on construction, then lends its readers to the threads that call
 * readTile. The sink creates the file on construction, takes tiles through writeTile, and fills
 * the remaining small levels when it is destroyed.
 */
#include "libimageio/OpenEXRImage.h"

#include "libimageio/CubeFaces.h"
#include "libimageio/OpenEXRHeaderTexts.h"
#include "libutil/Exceptions.h"
#include "libutil/PowerOfTwo.h"
#include "libutil/StringConversion.h"
#include "libutil/Translate.h"

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfEnvmapAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfTiledInputFile.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const halfRGB = "R=16f G=16f B=16f";
const int bytesPerPixel = 3 * static_cast<int>(sizeof(half));

// ---------------------------------------------------------------------------
// Names

bool endsWithExrInAnyCase(const std::string& text) {
  const std::string suffix = ".exr";
  if (text.size() < suffix.size())
    return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(),
                    [](char expected, char actual) {
                      return expected == std::tolower(static_cast<unsigned char>(actual));
                    });
}

const std::string fileScheme = "file://";

bool isOpenEXRFileUrl(const std::string& url) {
  const bool local =
      url.compare(0, fileScheme.size(), fileScheme) == 0 || url.find("://") == std::string::npos;
  return local && endsWithExrInAnyCase(url);
}

std::string pathOf(const std::string& url) {
  const std::size_t at = url.find(fileScheme);
  return at == std::string::npos ? url : url.substr(0, at) + url.substr(at + fileScheme.size());
}

// ---------------------------------------------------------------------------
// Frame buffers

// Three half slices over a tile block, rows of `tileWidth` pixels. Tile-relative
// coordinates put the top-left pixel of every tile, edge tiles included, at byte 0.
Imf::FrameBuffer tileFrameBuffer(const char* block, int tileWidth) {
  // Slice takes a non-const pointer for reading and writing alike. The sink's blocks pass through
  // here too, and the library only reads from those.
  char* base = const_cast<char*>(block);
  const std::size_t xStride = bytesPerPixel;
  const std::size_t yStride = xStride * static_cast<std::size_t>(tileWidth);
  Imf::FrameBuffer frameBuffer;
  const char* names[] = {"R", "G", "B"};
  // With tiles 256 pixels wide, xStride is 6 and yStride 1536, and R, G and B lie at bytes 0, 2
  // and 4 of a pixel. The last two arguments of Slice switch on tile-relative coordinates; the 0.0
  // fills a channel the file lacks.
  for (int channel = 0; channel < 3; ++channel)
    frameBuffer.insert(names[channel], Imf::Slice(Imf::HALF, base + channel * sizeof(half), xStride,
                                                  yStride, 1, 1, 0.0, true, true));
  return frameBuffer;
}

[[noreturn]] void invalidImageFormat() {
  throw EIosFailure(std::ostringstream() << translate("invalid image format"));
}

} // namespace

// ---------------------------------------------------------------------------
// OpenEXRTileLayout

OpenEXRTileLayout::OpenEXRTileLayout(const ImageTileContainerParameters& parameters, int faces,
                                     std::vector<int> columns)
    : faceCount(faces), tileColumns(std::move(columns)) {
  for (int level = 0; level < static_cast<int>(tileColumns.size()); ++level)
    tileRows.push_back(parameters.tilesY(level));
}

OpenEXRTileLayout::FileTile OpenEXRTileLayout::locate(int column, int row, int level, int face,
                                                      const std::string& url) const {
  // Checked first because the tile counts are indexed by level. The messages are split for the
  // same reason: only the second quotes the counts of that level.
  const bool levelInside = level >= 0 && level <= maxLevel();
  if (levelInside && face >= 0 && face < faceCount && column >= 0 && row >= 0 &&
      column < tileColumns[level] && row < tileRows[level]) {
    // fileBlock is the number of face blocks above this one. With 4 tile rows per face, row 1 of a
    // face with fileBlock 2 is file row 9. With a maxLevel of 5, level 5 becomes OpenEXR level 0,
    // the full size.
    const int blockRow = faceCount == 6 ? tileRows[level] * cubeFace(face).fileBlock : 0;
    return {column, row + blockRow, maxLevel() - level};
  }
  const std::string c = std::to_string(column), r = std::to_string(row), l = std::to_string(level),
                    f = std::to_string(face), levels = std::to_string(maxLevel()),
                    faces = std::to_string(faceCount - 1);
  if (!levelInside)
    throw EIosFailure(prefixDetail,
                      std::ostringstream() << translate(
                          "tile (column %1, row %2, level %3, face %4) lies outside the image "
                          "'%5', which has levels 0 to %6 and faces 0 to %7",
                          {c, r, l, f, url, levels, faces}));
  throw EIosFailure(prefixDetail,
                    std::ostringstream() << translate(
                        "tile (column %1, row %2, level %3, face %4) lies outside the image '%5', "
                        "which has levels 0 to %6 and faces 0 to %7, and %8 x %9 tiles at level %3",
                        {c, r, l, f, url, levels, faces, std::to_string(tileColumns[level]),
                         std::to_string(tileRows[level])}));
}

// ---------------------------------------------------------------------------
// Sources

// One file object reading for one thread at a time, over a stream of its own.
struct OpenEXRImage::Reader {
  std::unique_ptr<Imf::IStream> stream; // outlives the file that reads it
  std::unique_ptr<Imf::TiledInputFile> file;
  // The block the frame buffer points at; the frame buffer uses tile-relative
  // coordinates, so it has to be set again only when the caller's block moves.
  const char* frameBufferBlock = nullptr;
};

// Takes no lock and may run in several threads at once through takeReader, so the opener has to
// bear concurrent calls.
std::unique_ptr<OpenEXRImage::Reader> OpenEXRImage::openReader() const {
  auto reader = std::make_unique<Reader>();
  reader->stream = opener();
  KALVORA_CHECK(reader->stream != nullptr, "OpenEXRImage::openReader");
  reader->file = std::make_unique<Imf::TiledInputFile>(*reader->stream);
  return reader;
}

// The order matters: readHeader sets the size of the whole file, the cube branch cuts the height
// down to one face, and checkTiles then works with that height. The reader opened here is kept for
// the first readTile.
OpenEXRImage::OpenEXRImage(OpenEXRStreamOpener openStream, const std::string& imageName)
    : opener(std::move(openStream)), name(imageName) {
  std::unique_ptr<Reader> first = openReader();
  readHeader(*first->file);
  const auto* envmap = first->file->header().findTypedAttribute<Imf::EnvmapAttribute>("envmap");
  if (envmap != nullptr && envmap->value() == Imf::ENVMAP_CUBE) {
    geometry = ImageGeometry::cube;
    // A face narrower than a tile would share tile rows with its neighbours.
    if (!isPowerOfTwo(width) || height != 6LL * width || width < tileWidth)
      throw EIosFailure(std::ostringstream()
                        << translate("Error reading file '%1': invalid image format", {name}));
    // A file of 1024 x 6144 pixels becomes faces of 1024 x 1024.
    height /= 6;
  } else {
    geometry = ImageGeometry::flat;
  }
  checkTiles(*first->file);
  idleReaders.push_back(std::move(first));
}

void OpenEXRImage::readHeader(const Imf::TiledInputFile& file) {
  const Imf::Header& header = file.header();
  const Imath::Box2i& dataWindow = header.dataWindow();
  // The window's corners are inclusive, hence the + 1: 0 to 1023 is 1024 pixels. The difference of
  // two ints may not fit an int, so it is taken in long long and tested before the cast.
  const long long fileWidth = static_cast<long long>(dataWindow.max.x) - dataWindow.min.x + 1;
  const long long fileHeight = static_cast<long long>(dataWindow.max.y) - dataWindow.min.y + 1;
  if (fileWidth < 1 || fileHeight < 1 || fileWidth > INT_MAX || fileHeight > INT_MAX)
    invalidImageFormat();
  width = static_cast<int>(fileWidth);
  height = static_cast<int>(fileHeight);

  const Imf::TileDescription& tiles = header.tileDescription();
  // Tile sizes are unsigned in the file; the clamp keeps the cast from turning a huge one
  // negative.
  tileWidth = static_cast<int>(std::min<unsigned int>(tiles.xSize, INT_MAX));
  tileHeight = static_cast<int>(std::min<unsigned int>(tiles.ySize, INT_MAX));
  roundingMode = tiles.roundingMode == Imf::ROUND_UP ? RoundingMode::up : RoundingMode::down;

  compression = compressionName(header.compression());
  pixelFormat = PixelFormat(halfRGB);
  increasingY = header.lineOrder() == Imf::INCREASING_Y;

  if (tiles.mode != Imf::MIPMAP_LEVELS || tiles.xSize != tiles.ySize || !isPowerOfTwo(tiles.xSize))
    invalidImageFormat();

  readInfo(header, info);
}

OpenEXRImage::~OpenEXRImage() = default;

// Called once width and height are those of one face: rejects parameters the level
// arithmetic cannot take and files whose tiles disagree with that arithmetic.
void OpenEXRImage::checkTiles(const Imf::TiledInputFile& file) {
  checkLevelParameters();
  const int top = maxLevel();
  // More levels in the file than here are expected: a flat 1024 x 1024 image with tiles of 256 has
  // 3 levels here and 11 in the file. With fewer, the calls below would ask for levels that do not
  // exist.
  if (file.numLevels() <= top)
    invalidImageFormat();
  std::vector<int> columns;
  for (int level = 0; level <= top; ++level) {
    // The face blocks are found by counting tile rows, so the file must have
    // exactly the rows the level arithmetic expects.
    if (file.numYTiles(top - level) != tilesY(level) * faces())
      invalidImageFormat();
    columns.push_back(file.numXTiles(top - level));
  }
  layout = OpenEXRTileLayout(*this, faces(), std::move(columns));
}

std::unique_ptr<OpenEXRImage::Reader> OpenEXRImage::takeReader() {
  {
    // The lock covers the list alone. Opening a reader can take long, so it happens after the lock
    // is released, and other threads can go on taking and returning theirs.
    std::lock_guard<std::mutex> lock(readersMutex);
    if (!idleReaders.empty()) {
      std::unique_ptr<Reader> reader = std::move(idleReaders.back());
      idleReaders.pop_back();
      return reader;
    }
  }
  return openReader();
}

void OpenEXRImage::readTile(MemoryBlock<char>& tile, int column, int row, int level, int face) {
  KALVORA_CHECK(tile.size() == bytesPerTile(), "OpenEXRImage::readTile");
  throwIfCancelled();
  const OpenEXRTileLayout::FileTile at = layout.locate(column, row, level, face, url);
  std::unique_ptr<Reader> reader = takeReader();
  // Back to the idle ones on every way out, a failed read included: the object
  // stays usable after a corrupt tile.
  struct GiveBack {
    OpenEXRImage& image;
    std::unique_ptr<Reader>& reader;
    // Runs before `reader` itself is destroyed, since giveBack is declared after it.
    ~GiveBack() {
      std::lock_guard<std::mutex> lock(image.readersMutex);
      image.idleReaders.push_back(std::move(reader));
    }
  } giveBack{*this, reader};
  // Comparing addresses is enough, as the frame buffer depends only on the address and on
  // tileWidth, which stays the same for the image. The block is recorded after setFrameBuffer
  // succeeds, so a throw there does not mark it as set.
  if (tile.data() != reader->frameBufferBlock) {
    reader->file->setFrameBuffer(tileFrameBuffer(tile.data(), tileWidth));
    reader->frameBufferBlock = tile.data();
  }
  reader->file->readTile(at.column, at.row, at.level);
}

// Unlike the file factory, this one does not test the name, so it never returns null: it gives an
// image, which the caller owns, or throws.
IImageTileSource* openOpenEXRStreamSource(const std::string& url, OpenEXRStreamOpener opener) {
  auto image = std::make_unique<OpenEXRImage>(std::move(opener), url);
  image->url = url;
  return image.release();
}

IImageTileSource* openOpenEXRFileSource(const std::string& url) {
  if (!isOpenEXRFileUrl(url))
    return nullptr;
  // Captured by value below, because the opener lives on in the image and runs again for each
  // further reader.
  const std::string path = pathOf(url);
  auto image = std::make_unique<OpenEXRImage>(
      [path]() -> std::unique_ptr<Imf::IStream> {
        return std::make_unique<Imf::StdIFStream>(path.c_str());
      },
      path);
  image->url = url;
  return image.release();
}

// ---------------------------------------------------------------------------
// Sink

OpenEXROutputImage::OpenEXROutputImage(const ImageTileContainerParameters& parameters)
    : ImageTileContainerParameters(parameters) {
  const Imf::Compression fileCompression = takeOpenEXROutputFormat(*this);
  checkLevelParameters();
  const bool cube = geometry == ImageGeometry::cube;
  if (cube && (width != height || !isPowerOfTwo(width) || width < tileWidth))
    throw EInvalidParameter(
        prefixDetail,
        std::ostringstream() << translate(
            "a cube needs square faces whose side is a power of two and at least one tile, not "
            "%1 x %2 with tiles of %3",
            {std::to_string(width), std::to_string(height), std::to_string(tileWidth)}));

  // A cube is stored as one image six faces high: faces of 1024 x 1024 give 1024 x 6144. With
  // INCREASING_Y the library holds back tiles that arrive early until their turn; with RANDOM_Y it
  // writes them as they come.
  Imf::Header header(width, cube ? 6 * height : height, 1.0f, Imath::V2f(0.0f, 0.0f), 1.0f,
                     increasingY ? Imf::INCREASING_Y : Imf::RANDOM_Y, fileCompression);
  header.setTileDescription(Imf::TileDescription(
      static_cast<unsigned int>(tileWidth), static_cast<unsigned int>(tileHeight),
      Imf::MIPMAP_LEVELS, roundingMode == RoundingMode::up ? Imf::ROUND_UP : Imf::ROUND_DOWN));
  header.channels() = Imf::ChannelList();
  for (const char* name : {"R", "G", "B"})
    header.channels().insert(name, Imf::Channel(Imf::HALF, 1, 1));
  if (cube)
    Imf::addEnvmap(header, Imf::ENVMAP_CUBE);
  // Has to precede the opening of the file, since TiledOutputFile writes the header in its
  // constructor.
  writeInfo(info, header);

  file = std::make_unique<Imf::TiledOutputFile>(pathOf(url).c_str(), header);

  const int top = maxLevel();
  std::vector<int> columns;
  for (int level = 0; level <= top; ++level)
    columns.push_back(file->numXTiles(top - level));
  layout = OpenEXRTileLayout(*this, cube ? 6 : 1, std::move(columns));
}

// An exception leaving a destructor would end the program, so both handlers log it and go no
// further.
OpenEXROutputImage::~OpenEXROutputImage() {
  try {
    completeSmallLevels();
  } catch (const std::exception& e) {
    logMessage(LOG_ERROR, "Error completing image '" + url + "': " + e.what());
  } catch (...) {
    logMessage(LOG_ERROR, "Error completing image '" + url + "'");
  }
}

void OpenEXROutputImage::completeSmallLevels() {
  if (!file || failed)
    return;
  // One black tile serves every tile of these levels. A single value with strides
  // of 0 would do in principle, but the library's copy loop advances by the x
  // stride and never ends with a stride of 0.
  const std::vector<char> black(static_cast<std::size_t>(bytesPerTile()), 0);
  file->setFrameBuffer(tileFrameBuffer(black.data(), tileWidth));
  frameBufferBlock = nullptr;
  // The levels after maxLevel are the small ones: 3 to 10 in a flat 1024 x 1024 image with tiles
  // of 256. writeTiles takes inclusive ranges, hence the - 1.
  for (int level = layout.maxLevel() + 1; level < file->numLevels(); ++level)
    file->writeTiles(0, file->numXTiles(level) - 1, 0, file->numYTiles(level) - 1, level);
  file.reset();
}

// The file has one frame buffer and no lock guards it here, so calls must not overlap.
void OpenEXROutputImage::writeTile(const MemoryBlockRef<char>& tile, int column, int row, int level,
                                   int face) {
  KALVORA_CHECK(tile.size() == bytesPerTile(), "OpenEXROutputImage::writeTile");
  if (failed)
    throw EIosFailure(prefixDetail, std::ostringstream() << translate(
                                        "an earlier tile of '%1' could not be written", {url}));
  // A position outside the image throws here without setting `failed`, so other tiles can still be
  // written.
  const OpenEXRTileLayout::FileTile at = layout.locate(column, row, level, face, url);
  if (tile.data() != frameBufferBlock) {
    file->setFrameBuffer(tileFrameBuffer(tile.data(), tileWidth));
    frameBufferBlock = tile.data();
  }
  // Whatever the library throws is passed on once `failed` is set; later calls then throw at once,
  // and the destructor leaves the small levels out.
  try {
    file->writeTile(at.column, at.row, at.level);
  } catch (...) {
    failed = true;
    throw;
  }
}

// The caller owns the sink and has to destroy it for the file to be completed.
IImageTileSink* openOpenEXRFileSink(const ImageTileContainerParameters& parameters) {
  if (!isOpenEXRFileUrl(parameters.url))
    return nullptr;
  return new OpenEXROutputImage(parameters);
}
