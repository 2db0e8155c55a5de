// Turns a user's own panorama into an image the viewer opens: a latitude-longitude
// picture or six cube faces into a tiled cube pyramid, or a flat picture into a
// tiled flat pyramid, written as a tiled OpenEXR file, a folder of tile files or
// into a database.
//
//   kalvora-import [OPTION]... INPUT OUTPUT
//
// The input is read once, in strips, and the output written tile by tile as soon
// as each tile is made, so memory follows the size of a band of input rows, never
// the size of the whole picture. A run that fails or is interrupted leaves nothing
// under the output's name: a file or folder is written under a hidden temporary
// name and renamed when complete, a database image is one transaction.

#include "libimageio/ImageContainerRegistry.h"
#include "libutil/Exceptions.h"
#include "libutil/FileHandling.h"
#include "libutil/TerminalProgress.h"
#include "libutil/UrlForDisplay.h"
#include "tools/ToolArguments.h"
#include "tools/import/FaceSamplers.h"
#include "tools/import/MipAssembler.h"
#include "tools/import/PictureStrips.h"
#include "tools/import/SRGBTileSink.h"
#include "tools/import/StripSweep.h"

#include <OpenEXR/ImfThreading.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::atomic<int> stopSignal{0};

extern "C" void onStopSignal(int signal) {
  stopSignal = signal;
  // A second signal ends the program at once; the temporary file may then stay,
  // but never under the output's name.
  std::signal(signal, SIG_DFL);
}

class Interrupted : public std::runtime_error {
public:
  Interrupted() : std::runtime_error("interrupted") {}
};

void checkInterrupted() {
  if (stopSignal != 0)
    throw Interrupted();
}

enum class InputKind { latLong, faces, flat };

struct Options {
  InputKind kind = InputKind::latLong;
  std::vector<std::string> inputs;
  std::string output;
  int faceSize = 0; // 0: from the input
  int tileSize = 256;
  std::string compression = "ZIP";
  RoundingMode rounding = RoundingMode::up;
  double exposure = 1;
  double yawDegrees = 0;
  bool yawGiven = false;
  bool quiet = false;
  std::map<std::string, std::string> info;
};

void printUsage(std::ostream& out) {
  out << "Usage: kalvora-import [OPTION]... INPUT OUTPUT\n"
         "       kalvora-import --faces [OPTION]... FACE0 ... FACE5 OUTPUT\n"
         "       kalvora-import --flat [OPTION]... INPUT OUTPUT\n"
         "Makes an image the viewer opens from a picture: by default INPUT is a\n"
         "latitude-longitude panorama (twice as wide as high) made into a cube; with\n"
         "--faces six square pictures are the cube's faces in the viewer's order (ahead,\n"
         "right, behind, left, up, down); with --flat the picture stays flat. Pictures are\n"
         "read through OpenImageIO: OpenEXR, Radiance HDR, TIFF, JPEG, PNG; 8-bit\n"
         "pictures are taken as sRGB and made linear. OUTPUT is a tiled OpenEXR file\n"
         "(.exr), a tile folder (a name ending in '/', a cube with faces of at least\n"
         "4 tiles; a new or empty folder) or a database URL\n"
         "pq://[PASSWORD:][USER@][HOST/]DBNAME/TABLE/ROWID, which links row ROWID of\n"
         "TABLE to the new image.\n\n"
         "  --face-size N        side of a cube face (default: the input's resolution,\n"
         "                       a quarter of a panorama's width, rounded to the tile\n"
         "                       size times a power of two)\n"
         "  --tile-size N        tile side, a power of two from 16 to 4096 (default 256)\n"
         "  --compression NAME   NONE, ZIP or JPEG (default ZIP); JPEG for a database\n"
         "                       only, whose tiles are then 8-bit sRGB: values are\n"
         "                       scaled by --exposure and clipped at 1\n"
         "  --rounding UP|DOWN   how odd sides of a flat image's levels round (default UP)\n"
         "  --exposure SCALE     multiplies every value (default 1)\n"
         "  --yaw DEGREES        turns a panorama about the vertical before making the\n"
         "                       cube, the way the viewer's pan angle grows: what the\n"
         "                       cube would show at that pan angle is shown at the\n"
         "                       start view (default 0: the picture's first and last\n"
         "                       columns ahead)\n"
         "  --camera TEXT        camera serial number kept with the image\n"
         "  --time-stamp TEXT    when the picture was taken, kept with the image\n"
         "  --latitude DEGREES   --longitude DEGREES   --altitude METRES\n"
         "                       where the picture was taken\n"
         "  --exposure-time T    exposure time as 1/N s (\"1/125 s\")\n"
         "  --quiet              print nothing but errors\n"
         "  --help               show this text\n\n"
         "Memory: the input is read once in strips of 32 rows and tiles are written as\n"
         "they are made. Held at once: the band of input rows that the tiles being made\n"
         "reach (12 bytes a pixel; a tile row of a flat picture, about a tenth of a\n"
         "panorama's rows with 16 tiles along a face's side; the summary says how many),\n"
         "a few tiles per core and coarser tiles waiting for their parts.\n";
}

int wholeNumber(const std::string& option, const std::string& text, int low, int high) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
    throw UsageError(option + " wants a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + text + "'");
  return static_cast<int>(value);
}

double realNumber(const std::string& option, const std::string& text, double low, double high) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value) || value < low || value > high)
    throw UsageError(option + " wants a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + text + "'");
  return value;
}

bool endsWithExr(const std::string& name) {
  if (name.size() < 4)
    return false;
  std::string suffix = name.substr(name.size() - 4);
  for (char& c : suffix)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return suffix == ".exr";
}

bool isPowerOfTwoInt(int n) { return n > 0 && (n & (n - 1)) == 0; }

// JPEG tiles are 8-bit, which only the database containers store.
bool isDatabaseUrl(const std::string& name) {
  std::string scheme = name.substr(0, 5);
  for (char& c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "pq://";
}

Options parse(int argc, char** argv) {
  Options options;
  std::vector<std::string> names;
  ToolArguments arguments(argc, argv);
  while (arguments.next()) {
    const std::string& argument = arguments.argument();
    auto value = [&] { return arguments.value(); };
    if (argument == "--faces")
      options.kind = InputKind::faces;
    else if (argument == "--flat")
      options.kind = InputKind::flat;
    else if (argument == "--face-size")
      options.faceSize = wholeNumber(argument, value(), 1, 1 << 20);
    else if (argument == "--tile-size") {
      options.tileSize = wholeNumber(argument, value(), 16, 4096);
      if (!isPowerOfTwoInt(options.tileSize))
        throw UsageError("--tile-size wants a power of two, not '" +
                         std::to_string(options.tileSize) + "'");
    } else if (argument == "--compression") {
      options.compression = value();
      if (options.compression != "NONE" && options.compression != "ZIP" &&
          options.compression != "JPEG")
        throw UsageError("--compression wants NONE, ZIP or JPEG, not '" + options.compression +
                         "'");
    } else if (argument == "--rounding") {
      const std::string text = value();
      if (text != "UP" && text != "DOWN")
        throw UsageError("--rounding wants UP or DOWN, not '" + text + "'");
      options.rounding = roundingModeFromText(text);
    } else if (argument == "--exposure")
      options.exposure = realNumber(argument, value(), 1e-9, 1e9);
    else if (argument == "--yaw") {
      options.yawDegrees = realNumber(argument, value(), -360, 360);
      options.yawGiven = true;
    } else if (argument == "--camera")
      options.info["camera"] = value();
    else if (argument == "--time-stamp")
      options.info["time stamp"] = value();
    else if (argument == "--latitude")
      options.info["latitude"] = std::to_string(realNumber(argument, value(), -90, 90));
    else if (argument == "--longitude")
      options.info["longitude"] = std::to_string(realNumber(argument, value(), -180, 180));
    else if (argument == "--altitude")
      options.info["altitude"] = std::to_string(realNumber(argument, value(), -20000, 100000));
    else if (argument == "--exposure-time") {
      const std::string text = value();
      std::string denominator = text.compare(0, 2, "1/") == 0 ? text.substr(2) : "";
      if (denominator.size() > 2 && denominator.compare(denominator.size() - 2, 2, " s") == 0)
        denominator.resize(denominator.size() - 2);
      realNumber(argument, denominator.empty() ? text : denominator, 1e-6, 1e9);
      if (denominator.empty())
        throw UsageError("--exposure-time wants 1/N s, not '" + text + "'");
      options.info["exposure"] = "1/" + denominator + " s";
    } else if (argument == "--quiet")
      options.quiet = true;
    else if (argument.compare(0, 1, "-") == 0 && argument != "-")
      throw UsageError("unknown option '" + argument + "'");
    else
      names.push_back(argument);
  }
  const std::size_t inputs = options.kind == InputKind::faces ? 6 : 1;
  if (names.size() != inputs + 1)
    throw UsageError("wants " + std::to_string(inputs) + " input" + (inputs > 1 ? "s" : "") +
                     " and one output, not " + std::to_string(names.size()) + " names");
  options.output = names.back();
  names.pop_back();
  options.inputs = names;
  if (options.compression == "JPEG" && !isDatabaseUrl(options.output))
    throw UsageError("--compression JPEG is for a database output (pq://...) only, not '" +
                     urlForDisplay(options.output) +
                     "': JPEG tiles are 8-bit, and files and tile folders keep half floats");
  if (options.kind == InputKind::flat && options.faceSize != 0)
    throw UsageError("--face-size is for cubes; a flat picture keeps its size");
  if (options.yawGiven && options.kind != InputKind::latLong)
    throw UsageError("--yaw turns latitude-longitude panoramas only, not " +
                     std::string(options.kind == InputKind::flat ? "flat pictures" : "cube faces"));
  if (options.faceSize != 0) {
    int side = options.faceSize;
    while (side > options.tileSize && side % 2 == 0)
      side /= 2;
    if (side != options.tileSize)
      throw UsageError("--face-size " + std::to_string(options.faceSize) +
                       " is not the tile size " + std::to_string(options.tileSize) +
                       " times a power of two");
  }
  return options;
}

// The tile size times the power of two nearest to `side` (never below one tile).
int roundedFaceSize(double side, int tileSize) {
  int size = tileSize;
  while (size * 2 <= ImageTileContainerParameters::maximumImageSide &&
         std::abs(std::log2(size * 2.0 / side)) <= std::abs(std::log2(size / side)))
    size *= 2;
  return size;
}

// A tile folder is named with a "/" at its end; anything else local is a file.
bool isFolderName(const std::string& output) { return !isUrl(output) && output.back() == '/'; }

// The name without the "/" that marks a folder: what rename and stat take.
std::string withoutFolderMark(std::string name) {
  while (name.size() > 1 && name.back() == '/')
    name.pop_back();
  return name;
}

// Where the output is written until it is complete: beside it, hidden, unique.
// A tile folder is written whole into a hidden folder and renamed like a file;
// the rename takes the place of an empty folder of the final name, and fails
// rather than replace one that holds anything.
struct OutputFile {
  std::string final;
  std::string temporary; // empty for a database; ends in "/" for a folder
  bool folder = false;
  bool renamed = false;

  explicit OutputFile(const std::string& output) : final(output), folder(isFolderName(output)) {
    if (isUrl(output))
      return;
    const std::string target = withoutFolderMark(output);
    const std::string hidden =
        joinPath(folderName(target), "." + fileName(target) + "." + std::to_string(getpid()));
    temporary = folder ? hidden + ".tmp/" : hidden + ".tmp.exr";
  }
  ~OutputFile() {
    if (temporary.empty() || renamed)
      return;
    std::error_code ignored;
    std::filesystem::remove_all(withoutFolderMark(temporary), ignored);
  }
  // `message` with the temporary file's name replaced by the output's.
  std::string shownInMessages(std::string message) const {
    if (temporary.empty())
      return message;
    for (const std::string& written : {temporary, withoutFolderMark(temporary)})
      for (std::size_t at; (at = message.find(written)) != std::string::npos;)
        message.replace(at, written.size(), final);
    const std::string hidden = fileName(withoutFolderMark(temporary));
    for (std::size_t at; (at = message.find(hidden)) != std::string::npos;)
      message.replace(at, hidden.size(), "(the part written)");
    return message;
  }
  std::string writeUrl() const { return temporary.empty() ? final : temporary; }
  void commit() {
    if (temporary.empty())
      return;
    const std::string target = withoutFolderMark(final);
    if (std::rename(withoutFolderMark(temporary).c_str(), target.c_str()) != 0)
      throwFileWriteFailure(final, errno);
    renamed = true;
  }
};

// A folder output is refused before any work when it could not be renamed into
// place at the end: a file of that name, or a folder that already holds files
// (tiles of two images must never mix).
void checkFolderOutput(const std::string& output) {
  const std::string path = withoutFolderMark(output);
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status))
    return;
  if (!std::filesystem::is_directory(status))
    throw EIosFailure(std::ostringstream()
                      << "'" << path << "' is a file; a tile folder needs a new or empty folder");
  if (!std::filesystem::is_empty(path, error) || error)
    throw EIosFailure(std::ostringstream()
                      << "the folder '" << output
                      << "' already holds files; a tile folder is written into a new or empty "
                         "folder, so that no tiles of another image are mixed in");
}

// Folder sizes summed over the files in it, for the summary.
double outputBytes(const std::string& output) {
  std::error_code error;
  if (!isFolderName(output)) {
    const std::uintmax_t size = std::filesystem::file_size(output, error);
    return error ? 0 : static_cast<double>(size);
  }
  double bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(withoutFolderMark(output), error))
    if (entry.is_regular_file(error))
      bytes += static_cast<double>(entry.file_size(error));
  return bytes;
}

std::string sizeText(double bytes) {
  char text[32];
  if (bytes >= 1e9)
    std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
  else if (bytes >= 1e6)
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  else
    std::snprintf(text, sizeof text, "%.0f kB", bytes / 1e3);
  return text;
}

void run(const Options& options) {
  const std::string& output = options.output;
  const bool database = isUrl(output);
  const bool folder = isFolderName(output);
  if (!database && !folder && !endsWithExr(output))
    throw UsageError("the output '" + output +
                     "' is neither an OpenEXR file (.exr), a tile folder (a name ending in "
                     "'/') nor a database URL (pq://...)");
  if (folder && options.kind == InputKind::flat)
    throw UsageError("a tile folder holds a cube; write a flat picture to an OpenEXR file (.exr)");
  if (folder)
    checkFolderOutput(output);

  std::vector<std::unique_ptr<PictureStrips>> inputs;
  for (const std::string& name : options.inputs)
    inputs.push_back(std::make_unique<PictureStrips>(name));
  const PictureStrips& first = *inputs.front();
  // OpenImageIO gives OpenEXR a thread pool when it opens a file; with it, a tile
  // write that fails (a full disk) never returns. Tiles are made on every core
  // here anyway.
  Imf::setGlobalThreadCount(0);

  ImageGeometry geometry = ImageGeometry::cube;
  int width = 0, height = 0;
  if (options.kind == InputKind::latLong) {
    if (first.width() != 2 * first.height())
      throw EIosFailure(std::ostringstream()
                        << "'" << first.path() << "' is " << first.width() << " x "
                        << first.height()
                        << " pixels: a latitude-longitude panorama is twice as wide as high "
                           "(give --flat for a flat picture)");
    width = height = options.faceSize ? options.faceSize
                                      : roundedFaceSize(first.width() / 4.0, options.tileSize);
  } else if (options.kind == InputKind::faces) {
    for (const auto& face : inputs)
      if (face->width() != face->height() || face->width() != first.width())
        throw EIosFailure(std::ostringstream()
                          << "'" << face->path() << "' is " << face->width() << " x "
                          << face->height()
                          << " pixels: the six faces must be squares of one size (" << first.width()
                          << " x " << first.width() << ")");
    width = height =
        options.faceSize ? options.faceSize : roundedFaceSize(first.width(), options.tileSize);
  } else {
    geometry = ImageGeometry::flat;
    width = first.width();
    height = first.height();
  }

  // The folder's levels are counted by probing from the third, so it holds at
  // least three: faces of four tiles or more.
  if (folder && width < 4 * options.tileSize)
    throw EIosFailure(std::ostringstream()
                      << "a tile folder needs faces of at least 4 tiles (" << 4 * options.tileSize
                      << " pixels with tiles of " << options.tileSize << "), not " << width
                      << "; give a smaller --tile-size or a larger --face-size for '" << output
                      << "'");

  OutputFile file(output);
  ImageTileContainerParameters parameters = halfRGBParameters(
      file.writeUrl(), geometry, width, height, options.tileSize, options.compression);
  // Tiles reach the file as they are made, in no fixed order; a file that keeps
  // rows in order would hold every early tile in memory until its turn came.
  parameters.increasingY = false;
  parameters.roundingMode = options.rounding;
  parameters.info = options.info;

  TerminalProgress progress(std::cerr, TerminalProgress::styleForStandardError(options.quiet));
  long long tiles = 0;
  int levels = 0;
  int bandRows = 0; // the most input rows held at once
  std::size_t tilesWaiting = 0;
  try {
    // JPEG tiles are 8-bit sRGB: the pyramid is still made and averaged in linear
    // half floats, and each tile is turned into sRGB on its way into the database.
    std::unique_ptr<IImageTileSink> sink(options.compression == "JPEG"
                                             ? new SRGBTileSink(parameters)
                                             : openImageSinkForWriting(parameters));
    MipAssembler assembler(*sink, &progress);
    tiles = assembler.tileCount();
    levels = sink->maxLevel() + 1;
    progress.beginStage("Importing " + fileName(first.path()), tiles, "tiles");
    if (options.kind == InputKind::latLong) {
      constexpr double radiansPerDegree = 3.141592653589793 / 180;
      const LatLongSampler sampler(first.width(), first.height(), width,
                                   options.yawDegrees * radiansPerDegree);
      StripSweep sweep(*sink, sampler, {0, 1, 2, 3, 4, 5}, first.height());
      bandRows = sweep.windowRows();
      sweep.run(*inputs.front(), options.exposure, assembler, checkInterrupted);
    } else {
      for (std::size_t face = 0; face < inputs.size(); ++face) {
        PictureStrips& input = *inputs[face];
        const ScaledSampler sampler(input.width(), input.height(), width, height);
        StripSweep sweep(*sink, sampler, {static_cast<int>(face)}, input.height());
        bandRows = std::max(bandRows, sweep.windowRows());
        sweep.run(input, options.exposure, assembler, checkInterrupted);
      }
    }
    if (!assembler.complete())
      throw EInternalError(std::ostringstream() << "tiles are missing from '" << output << "'");
    tilesWaiting = assembler.mostTilesWaiting();
    checkInterrupted();
    sink->finish();
    progress.endStage();
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& error) {
    // The user knows the output by the name they gave, not by the temporary one.
    const std::string message = file.shownInMessages(error.what());
    throw EIosFailure(std::ostringstream()
                      << "Cannot write '" << urlForDisplay(output) << "': " << fullStop(message));
  }
  file.commit();

  if (options.quiet)
    return;
  std::ostringstream summary;
  summary << "Wrote '" << urlForDisplay(output)
          << "': " << (geometry == ImageGeometry::cube ? "cube, faces " : "flat, ") << width
          << " x " << height << ", " << levels << " levels, " << tiles << " tiles";
  if (!database)
    summary << ", " << sizeText(outputBytes(output));
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", progress.elapsed());
  summary << ", " << seconds << "; input held: " << bandRows << " of " << first.height()
          << " rows and " << tilesWaiting << " tiles waiting for their parts\n";
  std::cout << summary.str() << std::flush;
}

} // namespace

int main(int argc, char** argv) {
  if (asksForHelp(argc, argv)) {
    printUsage(std::cout);
    return 0;
  }
  // A file-size limit makes writing fail with a message instead of killing the program.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
  try {
    run(parse(argc, argv));
  } catch (const UsageError& error) {
    std::cerr << "kalvora-import: " << error.what() << "\n";
    printUsage(std::cerr);
    return 2;
  } catch (const Interrupted&) {
    std::cerr << "\nkalvora-import: interrupted; nothing was written to '"
              << urlForDisplay(argv[argc - 1]) << "'\n";
    return 130;
  } catch (const std::exception& error) {
    std::cerr << "kalvora-import: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
