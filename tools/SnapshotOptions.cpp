/*
 * Turns the command line into a SnapshotOptions in one pass from left to right. Each option's text
 * is checked as it is met, and a malformed one throws EInvalidParameter; arguments that are not
 * options are collected and split into images and output only after the loop. Sizes, angles and
 * single values all go through numbers(), so they share one idea of what a number is.
 */
#include "SnapshotOptions.h"

#include "libutil/Exceptions.h"
#include "libutil/Translate.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {
// Takes the option, its text and what was wanted, but fills the message in another order:
// "--gamma", "x" and "a number" give "--gamma wants a number, not 'x'."
[[noreturn]] void badValue(const std::string& option, const std::string& text,
                           const std::string& wanted) {
  throw EInvalidParameter(std::ostringstream()
                          << translate("%1 wants %2, not '%3'.", {option, wanted, text}));
}

// The numbers of `text` separated by `separator`; false unless exactly `count`
// finite numbers and nothing else.
bool numbers(const std::string& text, char separator, double* values, int count) {
  std::size_t start = 0;
  for (int i = 0; i < count; ++i) {
    // The last number takes all the remaining text, so a surplus separator makes it fail: with a
    // count of 3, "1,2,3,4" leaves "3,4", where strtod stops at the comma.
    const std::size_t end = i + 1 < count ? text.find(separator, start) : text.size();
    if (end == std::string::npos)
      return false;
    const std::string part = text.substr(start, end - start);
    char* stop = nullptr;
    values[i] = std::strtod(part.c_str(), &stop);
    // An empty part needs its own test, since strtod then stops at the start, which is also the
    // end, and yields 0. The finite test turns away "inf" and "nan", which strtod accepts.
    if (part.empty() || stop != part.c_str() + part.size() || !std::isfinite(values[i]))
      return false;
    start = end + 1;
  }
  return true;
}

double number(const std::string& option, const std::string& text, const std::string& wanted) {
  double value = 0;
  // With a count of 1 the separator is not searched for, so its value does not matter.
  if (!numbers(text, '\0', &value, 1))
    badValue(option, text, wanted);
  return value;
}
} // namespace

// The defaults quoted here repeat the initial values in SnapshotOptions, so the two must change
// together.
std::string snapshotUsage() {
  return translate(
      "Usage: kalvora-snapshot [OPTION]... IMAGE... OUT\n"
      "Writes a picture of the view of IMAGE (a tiled OpenEXR file, a tile folder, an\n"
      "http:// folder or a database image) once every tile of the view is loaded; OUT\n"
      "ends in .png, .jpg, .jpeg, .tif or .tiff. A second image makes a stereo pair,\n"
      "as in the window.\n"
      "\n"
      "  --size WxH          picture size in pixels (default 1280x720)\n"
      "  --view PHI,THETA,FOV  pan angle, polar angle (90 is the horizon) and diagonal\n"
      "                      field of view in degrees (default: the start view)\n"
      "  --fstop F           exposure in f-stops (default 0)\n"
      "  --gamma G           gamma (default 2.0)\n"
      "  --saturation S      colour saturation from 0 to 1 (default 0.7)\n"
      "  --white-balance     automatic white balance, as the key w\n"
      "  --sharpen R         sharpening amount, 0 for none (default 1.8)\n"
      "  --info              draw the information panel\n"
      "  --points FILE       draw the points and directions of a saved measurements file\n"
      "  --timeout S         give up after S seconds (default 300)\n"
      "  --help              show this text\n"
      "\n"
      "Draws with the software renderer and needs no display; with\n"
      "KALVORA_RENDERER=opengl and a display it draws with OpenGL.\n");
}

SnapshotOptions parseSnapshotOptions(int argc, const char* const* argv) {
  SnapshotOptions options;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (optionsEnded || argument == "--") {
      // The first "--" is dropped and ends the options; a later one is a name like any other.
      if (optionsEnded)
        positional.push_back(argument);
      optionsEnded = true;
      continue;
    }
    // Advances the loop's own index, so the value is not read again as an option. It may start
    // with a dash: "--fstop -2" gives -2.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc)
        throw EInvalidParameter(std::ostringstream() << translate("%1 wants a value.", {argument}));
      return argv[++i];
    };
    if (argument == "--help") {
      options.help = true;
    } else if (argument == "--size") {
      const std::string text = value();
      // Read as doubles so that "800.5x600" can be refused rather than cut to 800; the range is
      // tested before the casts, which are undefined for values an unsigned cannot hold.
      double size[2] = {0, 0};
      if (!numbers(text, 'x', size, 2) || size[0] < 1 || size[1] < 1 || size[0] > 16384 ||
          size[1] > 16384 || size[0] != std::floor(size[0]) || size[1] != std::floor(size[1]))
        badValue(argument, text, translate("a size like 1920x1080, each side 1 to 16384 pixels"));
      options.width = static_cast<unsigned>(size[0]);
      options.height = static_cast<unsigned>(size[1]);
    } else if (argument == "--view") {
      const std::string text = value();
      double view[3] = {0, 0, 0};
      if (!numbers(text, ',', view, 3) || view[2] <= 0)
        badValue(argument, text,
                 translate("three angles in degrees like 0,90,75: PHI,THETA,FOV with FOV above 0"));
      options.viewGiven = true;
      options.phi = view[0];
      options.theta = view[1];
      options.fov = view[2];
    } else if (argument == "--fstop") {
      options.fStop = number(argument, value(), translate("a number of f-stops"));
      // Tells an explicit "--fstop 0" from an option left out, as both leave fStop at 0.
      options.fStopGiven = true;
    } else if (argument == "--gamma") {
      options.gamma = number(argument, value(), translate("a number"));
      options.gammaGiven = true;
    } else if (argument == "--saturation") {
      // Only the form is checked here, so 1.5 is stored as it stands.
      options.saturation = number(argument, value(), translate("a number from 0 to 1"));
      options.saturationGiven = true;
    } else if (argument == "--sharpen") {
      options.sharpen = number(argument, value(), translate("a number"));
      options.sharpenGiven = true;
    } else if (argument == "--white-balance") {
      options.whiteBalance = true;
    } else if (argument == "--info") {
      options.info = true;
    } else if (argument == "--points") {
      options.pointsFile = value();
    } else if (argument == "--timeout") {
      const std::string text = value();
      options.timeoutSeconds = number(argument, text, translate("a number of seconds above 0"));
      if (options.timeoutSeconds <= 0)
        badValue(argument, text, translate("a number of seconds above 0"));
    } else if (argument.size() > 1 && argument[0] == '-') {
      // A lone "-" does not come here: it is too short for an option and counts as a name.
      throw EInvalidParameter(std::ostringstream()
                              << translate("Unknown option '%1'.", {argument}));
    } else {
      positional.push_back(argument);
    }
  }
  // Help needs no names, so images and output stay empty; the loop has still checked the arguments
  // after --help.
  if (options.help)
    return options;
  if (positional.size() < 2)
    throw EInvalidParameter(std::ostringstream()
                            << translate("Name at least one image and the picture to write."));
  // The last name is the picture: "a.exr b.exr out.png" gives two images and the output out.png.
  options.output = positional.back();
  positional.pop_back();
  options.images = positional;
  return options;
}
