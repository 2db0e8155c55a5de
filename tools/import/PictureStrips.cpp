/*
 * Decodes rows of a picture file into linear RGB floats. The constructor opens the file, refuses
 * what is not a flat picture and fills a table for 8-bit samples; read() then fetches rows into a
 * buffer, directly for scan-line files or by way of a kept band for tiled ones, and expands them
 * to three channels. read() changes the buffer and the band, so calls on one object must not
 * overlap.
 */
#include "tools/import/PictureStrips.h"

#include "libutil/Exceptions.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
[[noreturn]] void fail(const std::string& path, const std::string& detail) {
  throw EIosFailure(std::ostringstream()
                    << "Cannot read '" << path << "': "
                    << fullStop(detail.empty() ? "not a picture that can be read" : detail));
}

// The whole first line of OpenImageIO's message: the rest repeats it.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
} // namespace

struct PictureStrips::Reader {
  std::unique_ptr<OIIO::ImageInput> input;
  int channels = 0;
  // The file's own number for its top row, which need not be 0. Callers count from 0, so this is
  // added to the rows asked of OpenImageIO.
  int firstRow = 0;
  int nextRow = 0;
  bool fromSRGB = false;
  float linear[256];
  std::vector<float> buffer;
  // Tiled files are read a band of whole tile rows at a time (reading part of a
  // tile row through the scan-line call fails on them); the band last read stays
  // for the strips that follow inside it.
  int tileHeight = 0;
  int bandFirst = 0, bandEnd = 0;
  std::vector<float> band;
};

PictureStrips::PictureStrips(const std::string& path) : reader(new Reader), file(path) {
  {
    // Opening the file plainly first gives the system's own reason through errno, such as a
    // missing file, before OpenImageIO is asked.
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe)
      fail(path, systemErrorText(errno));
    std::fclose(probe);
  }
  reader->input = OIIO::ImageInput::open(path);
  if (!reader->input)
    fail(path, firstLine(OIIO::geterror()));
  const OIIO::ImageSpec& spec = reader->input->spec();
  columns = spec.width;
  rows = spec.height;
  if (columns <= 0 || rows <= 0 || spec.depth > 1)
    fail(path, "it holds no flat picture");
  reader->channels = spec.nchannels;
  reader->firstRow = spec.y;
  // Zero marks a scan-line file and picks the other branch in read().
  reader->tileHeight = spec.tile_width > 0 ? spec.tile_height : 0;
  reader->nextRow = 0;
  samples = spec.format.c_str();
  reader->fromSRGB = spec.format == OIIO::TypeDesc::UINT8;
  for (int v = 0; v < 256; ++v) {
    const double c = v / 255.0;
    reader->linear[v] =
        static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
}

PictureStrips::~PictureStrips() = default;

void PictureStrips::read(int first, int count, float* rgb) {
  KALVORA_CHECK(first >= 0 && count > 0 && first + count <= rows, "PictureStrips::read");
  Reader& r = *reader;
  // Two channels are treated as grey too: the second is not read.
  const int used = r.channels >= 3 ? 3 : 1;
  const std::size_t rowSamples = static_cast<std::size_t>(columns) * used;
  r.buffer.resize(rowSamples * count);
  if (r.tileHeight > 0) {
    for (int row = first; row < first + count;) {
      if (row < r.bandFirst || row >= r.bandEnd) {
        // Integer division rounds down to the start of the tile row: with tiles 64 high and 100
        // rows, row 70 gives a band from 64 up to 100, cut at the picture's end.
        r.bandFirst = row / r.tileHeight * r.tileHeight;
        r.bandEnd = std::min(rows, r.bandFirst + r.tileHeight);
        r.band.resize(rowSamples * (r.bandEnd - r.bandFirst));
        const OIIO::ImageSpec& spec = r.input->spec();
        if (!r.input->read_tiles(0, 0, spec.x, spec.x + columns, r.firstRow + r.bandFirst,
                                 r.firstRow + r.bandEnd, 0, 1, 0, used, OIIO::TypeDesc::FLOAT,
                                 r.band.data()))
          fail(file, firstLine(r.input->geterror()));
      }
      const int until = std::min(first + count, r.bandEnd);
      std::copy(r.band.begin() + static_cast<std::ptrdiff_t>(rowSamples * (row - r.bandFirst)),
                r.band.begin() + static_cast<std::ptrdiff_t>(rowSamples * (until - r.bandFirst)),
                r.buffer.begin() + static_cast<std::ptrdiff_t>(rowSamples * (row - first)));
      row = until;
    }
  } else if (!r.input->read_scanlines(0, 0, r.firstRow + first, r.firstRow + first + count, 0, 0,
                                      used, OIIO::TypeDesc::FLOAT, r.buffer.data()))
    fail(file, firstLine(r.input->geterror()));
  const std::size_t pixels = static_cast<std::size_t>(columns) * count;
  for (std::size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) {
      float value = r.buffer[i * used + (used == 3 ? c : 0)];
      // OpenImageIO hands 8-bit samples over as value / 255, so scaling back and rounding recovers
      // the table index: byte 128 arrives as about 0.502 and leaves as about 0.216.
      if (r.fromSRGB)
        value = r.linear[std::lround(std::fmin(std::fmax(value, 0.0f), 1.0f) * 255.0f)];
      rgb[i * 3 + c] = value;
    }
  r.nextRow = first + count;
}
