#pragma once
// The command line of kalvora-snapshot: what to open, where to look, how to tone
// the picture and where to write it. The values are taken as given; the viewer's
// setters bring them within its limits.

#include <string>
#include <vector>

struct SnapshotOptions {
  unsigned width = 1280, height = 720;
  // Degrees, as the information panel shows them; unset: the start view.
  bool viewGiven = false;
  double phi = 0, theta = 90, fov = 90;
  bool fStopGiven = false, gammaGiven = false, saturationGiven = false, sharpenGiven = false;
  double fStop = 0, gamma = 2, saturation = 0.7, sharpen = 1.8;
  bool whiteBalance = false;
  bool info = false;
  std::string pointsFile;
  double timeoutSeconds = 300;
  std::vector<std::string> images;
  std::string output;
  bool help = false;
};

// Throws EInvalidParameter with a message that names the option and the text.
SnapshotOptions parseSnapshotOptions(int argc, const char* const* argv);
// The usage text, for --help and after a wrong command line.
std::string snapshotUsage();
