// Writes synthetic test images through the project's own OpenEXR sink.
//
// By default a cube-map panorama: a sky with a sun thousands of times brighter
// than the ground, a grid on the ground, and a coloured disc straight ahead of
// each cube face (+z red, +x yellow, -z green, -x cyan, +y magenta, -y blue), so a
// viewer can be checked for looking the right way. Four orange marker discs stand
// at known places a few metres away, each with a black dot at its centre to
// measure; --eye-y moves the eye up or down, so two runs make a stereo pair.
// With --flat, a square flat image of one colour, for checking tone mapping on
// known values. With --chart, a square flat test chart that shows where a view
// is and which way it moved: a grey field with a grid, a magenta disc in the
// middle and a disc of its own colour in the middle of each quarter (top left
// red, top right yellow, bottom left blue, bottom right green).

#include "libimageio/CubeFaces.h"
#include "libimageio/ImageContainerRegistry.h"
#include "libimageio/ImagePyramidWriter.h"
#include "libutil/Exceptions.h"
#include "tools/ToolArguments.h"
#include "viewer/Geometry.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Rgb = RgbPixel;

Rgb mix(const Rgb& a, const Rgb& b, double t) {
  const auto f = static_cast<float>(t);
  return Rgb{a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

Rgb operator+(const Rgb& a, const Rgb& b) { return Rgb{a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb operator*(const Rgb& a, double s) {
  const auto f = static_cast<float>(s);
  return Rgb{a.r * f, a.g * f, a.b * f};
}

constexpr double degree = 3.141592653589793 / 180;

// ---------------------------------------------------------------- the scene

struct Mark {
  vec3 axis;
  Rgb colour;
};

const Mark marks[6] = {
    {vec3(0, 0, 1), Rgb{1.0f, 0.02f, 0.02f}},  {vec3(1, 0, 0), Rgb{1.0f, 0.9f, 0.02f}},
    {vec3(0, 0, -1), Rgb{0.02f, 0.9f, 0.02f}}, {vec3(-1, 0, 0), Rgb{0.02f, 0.9f, 0.9f}},
    {vec3(0, 1, 0), Rgb{0.9f, 0.02f, 0.9f}},   {vec3(0, -1, 0), Rgb{0.05f, 0.1f, 1.0f}},
};
const double markCos = std::cos(7 * degree);
const double markRimCos = std::cos(6.2 * degree);

const vec3 sun =
    normalise(vec3(std::sin(40 * degree), std::tan(30 * degree), std::cos(40 * degree)));
const double sunCos = std::cos(1.0 * degree);
const Rgb sunLight{5000, 4700, 4000};

constexpr double eyeHeight = 1.7; // metres above the ground, of the eye at y = 0
constexpr double gridSpacing = 2;
constexpr double gridHalfWidth = 0.05;

// Markers: discs of 0.1 m radius facing the eye, metres from the eye at y = 0.
const vec3 markers[] = {
    vec3(1.2, -0.4, 2.2),
    vec3(2.0, 0.3, -1.2),
    vec3(-1.0, -1.0, -2.0),
    vec3(-2.5, 0.0, 1.5),
};
constexpr double markerRadius = 0.1;
const double markerDotCos = std::cos(0.25 * degree);

class Scene {
public:
  // `pixelAngle`: the angle one pixel spans, to keep far grid lines from aliasing.
  Scene(double pixelAngle, const vec3& eye) : pixelAngle(pixelAngle), eye(eye) {}

  Rgb look(const vec3& direction) const {
    const vec3 d = normalise(direction);
    for (const vec3& marker : markers) {
      const vec3 toMarker = marker - eye;
      const double c = dot(d, normalise(toMarker));
      if (c > markerDotCos)
        return Rgb{0.0f, 0.0f, 0.0f};
      if (c > std::cos(std::atan(markerRadius / norm(toMarker))))
        return Rgb{2.0f, 0.8f, 0.1f};
    }
    for (const Mark& mark : marks) {
      const double c = dot(d, mark.axis);
      if (c > markCos)
        return c > markRimCos ? mark.colour : Rgb{0.01f, 0.01f, 0.01f};
    }
    return d.y >= 0 ? sky(d) : ground(d);
  }

private:
  Rgb sky(const vec3& d) const {
    const Rgb horizon{0.85f, 0.9f, 1.0f}, zenith{0.12f, 0.25f, 0.75f};
    Rgb colour = mix(horizon, zenith, std::sqrt(d.y)) * 0.8;
    const double c = dot(d, sun);
    if (c > sunCos)
      return sunLight;
    const double angle = std::acos(std::min(1.0, c));
    return colour +
           Rgb{1.0f, 0.8f, 0.5f} * (3 * std::exp(-angle / 0.05) + 0.3 * std::exp(-angle / 0.4));
  }

  Rgb ground(const vec3& d) const {
    const double distance = (eyeHeight + eye.y) / -d.y;
    const double x = eye.x + d.x * distance, z = eye.z + d.z * distance;
    auto offLine = [](double v) {
      const double cell = v / gridSpacing;
      return std::abs(cell - std::round(cell)) * gridSpacing;
    };
    const double nearest = std::min(offLine(x), offLine(z));
    // A line narrower than a pixel is drawn one pixel wide and correspondingly faint.
    const double footprint = distance * pixelAngle / std::max(-d.y, 0.02);
    const double width = std::max(gridHalfWidth, footprint);
    const double fade = std::max(0.0, 1 - distance / 80);
    const double line = nearest < width ? gridHalfWidth / width * fade : 0.0;
    const Rgb soil{0.09f, 0.075f, 0.05f}, paint{0.25f, 0.25f, 0.22f}, haze{0.3f, 0.32f, 0.35f};
    return mix(mix(soil, paint, line), haze, 0.6 * std::exp(d.y * 8));
  }

  double pixelAngle;
  vec3 eye;
};

// ---------------------------------------------------------------- the chart

// The chart at (u, v) in [0, 1]^2, v downwards.
Rgb chart(double u, double v) {
  const struct {
    double u, v;
    Rgb colour;
  } discs[] = {
      {0.5, 0.5, Rgb{0.9f, 0.02f, 0.9f}},    {0.25, 0.25, Rgb{1.0f, 0.02f, 0.02f}},
      {0.75, 0.25, Rgb{1.0f, 0.9f, 0.02f}},  {0.25, 0.75, Rgb{0.05f, 0.1f, 1.0f}},
      {0.75, 0.75, Rgb{0.02f, 0.9f, 0.02f}},
  };
  constexpr double radius = 1.0 / 16;
  for (const auto& disc : discs)
    if (std::hypot(u - disc.u, v - disc.v) < radius)
      return disc.colour;
  // Grid lines every eighth, 1/256 of the side wide.
  const auto onLine = [](double w) { return std::abs(w * 8 - std::round(w * 8)) < 8.0 / 512; };
  return onLine(u) || onLine(v) ? Rgb{0.03f, 0.03f, 0.03f} : Rgb{0.18f, 0.18f, 0.18f};
}

// ---------------------------------------------------------------- command line

struct Options {
  std::string output;
  int side = 2048;
  int tile = 512;
  std::string compression = "ZIP";
  bool flat = false;
  bool chart = false;
  Rgb colour{0.25f, 0.25f, 0.25f};
  double eyeY = 0;
  bool listMarkers = false;
};

void printUsage(std::ostream& out) {
  out << "Usage: make_sample_panorama [OPTION]... OUTPUT.exr\n"
         "Writes a synthetic tiled OpenEXR image: by default a cube-map panorama.\n\n"
         "  --face-size N      side of a cube face or of the flat image (default 2048)\n"
         "  --tile-size N      tile side (default 512); the size must be N times a power of two\n"
         "  --compression NAME NONE or ZIP (default ZIP)\n"
         "  --flat R,G,B       a flat image of one colour (linear values) instead of a cube\n"
         "  --chart            a flat test chart instead of a cube: a grid, a magenta disc in\n"
         "                     the middle and red, yellow, blue and green discs in the quarters\n"
         "  --eye-y Y          height of the eye in metres (default 0; -0.6 for the\n"
         "                     lower image of a stereo pair)\n"
         "  --list-markers     print the markers' positions (x y z, metres) and write nothing\n"
         "  --help             show this text\n";
}

int positiveNumber(const std::string& option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value <= 0 || value > (1 << 24))
    throw UsageError(option + " wants a positive whole number, not '" + text + "'");
  return static_cast<int>(value);
}

Rgb colourOf(const std::string& text) {
  float channels[3];
  std::size_t start = 0;
  for (int c = 0; c < 3; ++c) {
    const std::size_t comma = text.find(',', start);
    if ((c < 2) != (comma != std::string::npos))
      throw UsageError("--flat wants three values R,G,B, not '" + text + "'");
    const std::string part =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    char* end = nullptr;
    channels[c] = std::strtof(part.c_str(), &end);
    if (part.empty() || *end != '\0' || !std::isfinite(channels[c]) || channels[c] < 0 ||
        channels[c] > 65000)
      throw UsageError("--flat wants values from 0 to 65000, not '" + part + "'");
    start = comma + 1;
  }
  return Rgb{channels[0], channels[1], channels[2]};
}

Options parse(int argc, char** argv) {
  Options options;
  ToolArguments arguments(argc, argv);
  while (arguments.next()) {
    const std::string& argument = arguments.argument();
    auto value = [&] { return arguments.value(); };
    if (argument == "--face-size")
      options.side = positiveNumber(argument, value());
    else if (argument == "--tile-size")
      options.tile = positiveNumber(argument, value());
    else if (argument == "--compression")
      options.compression = value();
    else if (argument == "--eye-y") {
      const std::string text = value();
      char* end = nullptr;
      options.eyeY = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !std::isfinite(options.eyeY) ||
          std::abs(options.eyeY) > 1.5)
        throw UsageError("--eye-y wants metres from -1.5 to 1.5, not '" + text + "'");
    } else if (argument == "--list-markers")
      options.listMarkers = true;
    else if (argument == "--flat") {
      options.flat = true;
      options.colour = colourOf(value());
    } else if (argument == "--chart") {
      options.flat = options.chart = true;
    } else if (argument.compare(0, 1, "-") == 0)
      throw UsageError("unknown option '" + argument + "'");
    else if (!options.output.empty())
      throw UsageError("only one output file, not also '" + argument + "'");
    else
      options.output = argument;
  }
  if (options.output.empty() && !options.listMarkers)
    throw UsageError("no output file named");
  if (options.listMarkers)
    return options;
  int side = options.side;
  while (side > options.tile && side % 2 == 0)
    side /= 2;
  if (side != options.tile)
    throw UsageError("the size " + std::to_string(options.side) + " is not the tile size " +
                     std::to_string(options.tile) + " times a power of two");
  return options;
}

void write(const Options& options) {
  std::unique_ptr<IImageTileSink> sink(openImageSinkForWriting(
      halfRGBParameters(options.output, options.flat ? ImageGeometry::flat : ImageGeometry::cube,
                        options.side, options.side, options.tile, options.compression)));
  ImagePyramidWriter writer(*sink);

  RgbImage image(options.side, options.side);
  if (options.chart) {
    for (int y = 0; y < options.side; ++y)
      for (int x = 0; x < options.side; ++x)
        image.at(x, y) = chart((x + 0.5) / options.side, (y + 0.5) / options.side);
    writer.writeFace(std::move(image), 0);
  } else if (options.flat) {
    std::fill(image.pixels.begin(), image.pixels.end(), options.colour);
    writer.writeFace(std::move(image), 0);
  } else {
    // A face spans 90 degrees.
    const Scene scene(2 * std::atan(1.0) / options.side, vec3(0, options.eyeY, 0));
    for (int face = 0; face < cubeFaceCount; ++face) {
      for (int y = 0; y < options.side; ++y)
        for (int x = 0; x < options.side; ++x) {
          double direction[3];
          cubeFaceDirection(face, (x + 0.5) / options.side, (y + 0.5) / options.side, direction);
          image.at(x, y) = scene.look(vec3(direction[0], direction[1], direction[2]));
        }
      writer.writeFace(image, face);
    }
  }
  sink->finish();
}

} // namespace

int main(int argc, char** argv) {
  if (asksForHelp(argc, argv)) {
    printUsage(std::cout);
    return 0;
  }
  try {
    const Options options = parse(argc, argv);
    if (options.listMarkers) {
      for (const vec3& marker : markers)
        std::cout << marker.x << " " << marker.y << " " << marker.z << "\n";
      return 0;
    }
    write(options);
  } catch (const UsageError& error) {
    std::cerr << "make_sample_panorama: " << error.what() << "\n";
    printUsage(std::cerr);
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "make_sample_panorama: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
