// kalvora-snapshot: a picture of a view of an image, written once every tile of
// the view is loaded, without a window. The image opens, the settings apply and
// the frame is drawn through the viewer's own code, as in the window; the frame
// is drawn by the Direct3D 9 stand-in's software device into memory, or, with
// KALVORA_RENDERER=opengl and a display, by OpenGL into a pbuffer.

#include "SnapshotOptions.h"
#include "libimageio/PictureWriter.h"
#include "libutil/DetachedWork.h"
#include "libutil/Exceptions.h"
#include "libutil/FileHandling.h"
#include "libutil/ProgramFiles.h"
#include "libutil/TerminalProgress.h"
#include "libutil/Translate.h"
#include "libutil/UrlForDisplay.h"
#include "render/d3d/D3DRenderer.h"
#include "render/gl/GLXOpenGLRenderer.h"
#include "viewer/CompleteViewDrawing.h"
#include "viewer/Geometry.h"
#include "viewer/InformationPanel.h"
#include "viewer/KalvoraViewer.h"
#include "viewer/MeasurementPoint.h"
#include "viewer/PictureTexts.h"
#include "viewer/SavedMeasurements.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

constexpr double degree = M_PI / 180;

// The window's side of the viewer: nothing to repaint, errors kept for the end
// (the loader's failure is read from the viewer as well).
class SnapshotHost : public IInternalEventHandler {
public:
  void refresh() override {}
  void updateCursor() override {}
  void showError(const std::string&) override {}
};

// An OpenGL pbuffer of the picture's size on the display, and its config.
class OffScreenOpenGL {
public:
  OffScreenOpenGL(unsigned width, unsigned height) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0')
      throw Eyae(std::ostringstream()
                 << translate("KALVORA_RENDERER=opengl needs a display, and DISPLAY is not set."));
    display = XOpenDisplay(name);
    if (display == nullptr)
      throw Eyae(std::ostringstream()
                 << translate("Can not open the display '%1' for OpenGL.", {name}));
    config = selectPbufferConfig(display, DefaultScreen(display));
    if (config == nullptr) {
      XCloseDisplay(display);
      throw Eyae(std::ostringstream()
                 << translate("The display '%1' offers no OpenGL pbuffer.", {name}));
    }
    const int size[] = {GLX_PBUFFER_WIDTH, static_cast<int>(width), GLX_PBUFFER_HEIGHT,
                        static_cast<int>(height), None};
    pbuffer = glXCreatePbuffer(display, config, size);
    if (pbuffer == 0) {
      XCloseDisplay(display);
      throw Eyae(std::ostringstream()
                 << translate("The display '%1' offers no OpenGL pbuffer.", {name}));
    }
  }
  OffScreenOpenGL(const OffScreenOpenGL&) = delete;
  OffScreenOpenGL& operator=(const OffScreenOpenGL&) = delete;
  ~OffScreenOpenGL() {
    glXDestroyPbuffer(display, pbuffer);
    XCloseDisplay(display);
  }

  IRenderer* makeRenderer() const { return new GLXOpenGLRenderer(display, pbuffer, config); }

private:
  Display* display = nullptr;
  GLXFBConfig config = nullptr;
  GLXPbuffer pbuffer = 0;
};

// The stand-in library where the window finds it: beside the program in a build
// folder, in the program's private library folder when installed. Kept loaded for the whole run, as
// the window keeps it: the library holds process-wide state (its FreeType library) that must not be
// unloaded with a renderer.
std::string direct3DLibrary() {
  const std::string library = direct3DLibraryFile();
  static void* const kept = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  (void)kept; // a failure is reported by the renderer, which loads it again
  return library;
}

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Draws the records of the measurements file: points where they were measured,
// directions of the first image along their angles, labelled as in the window.
void addMeasurements(KalvoraViewer& viewer, const std::string& file) {
  for (const SavedMeasurement& record : readSavedMeasurements(file)) {
    MeasurementPoint point;
    if (record.kind == SavedMeasurement::Kind::point) {
      point.position = record.position;
    } else if (record.kind == SavedMeasurement::Kind::angle && record.imageIndex == 0) {
      // Any distance along the direction projects to the same pixel.
      point.position = record.position * 10.0;
    } else {
      continue;
    }
    viewer.addPointHotspot(&point,
                           record.label.substr(record.kind == SavedMeasurement::Kind::point));
  }
}

std::chrono::milliseconds left(std::chrono::steady_clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now()));
}

int run(const SnapshotOptions& options) {
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(static_cast<long long>(options.timeoutSeconds * 1000));
  // Checked before the work: a name the writer cannot serve wastes no loading.
  if (!isPictureFileName(options.output))
    throw EInvalidParameter(std::ostringstream() << translate(
                                "Can not write the picture '%1': its name must end in .png, "
                                ".jpg, .jpeg, .tif or .tiff.",
                                {options.output}));
  const char* requested = std::getenv("KALVORA_RENDERER");
  std::unique_ptr<OffScreenOpenGL> openGL;
  IRenderer* renderer = nullptr;
  if (requested != nullptr && std::string(requested) == "opengl") {
    openGL = std::make_unique<OffScreenOpenGL>(options.width, options.height);
    renderer = openGL->makeRenderer();
  } else {
    renderer = new D3DRenderer(nullptr, options.width, options.height, direct3DLibrary());
  }
  SnapshotHost host;
  // Declared after the pbuffer: it goes first.
  KalvoraViewer viewer(&host, renderer, nullptr);
  viewer.resetView();
  viewer.resize(options.width, options.height);
  // The image prints its size on standard output: keep that for the picture.
  for (const std::string& image : options.images) {
    const long ms = static_cast<long>(left(deadline).count());
    if (ms <= 0)
      throw ETimeout(std::ostringstream()
                     << translate("Opening the image '%1' did not end within %2 seconds.",
                                  {urlForDisplay(image), fixed(options.timeoutSeconds, 0)}));
    viewer.openImageAndWait(absolutePath(image), ms);
  }
  if (options.viewGiven) {
    viewer.setFov(options.fov * degree);
    viewer.setTheta(options.theta * degree);
    viewer.setPhi(options.phi * degree);
  }
  if (options.fStopGiven)
    viewer.setFStop(options.fStop);
  if (options.gammaGiven)
    viewer.setGamma(static_cast<float>(options.gamma));
  if (options.saturationGiven)
    viewer.setDesaturation(static_cast<float>(1 - options.saturation));
  if (options.sharpenGiven)
    viewer.setSharpenAmount(static_cast<float>(options.sharpen));
  viewer.autoWhiteBalance = options.whiteBalance;
  if (options.info)
    viewer.infoFlags = showInformation;
  if (!options.pointsFile.empty())
    addMeasurements(viewer, options.pointsFile);

  TerminalProgress progress(std::cerr, TerminalProgress::styleForStandardError(false));
  int shown = 0;
  bool staged = false;
  CompleteViewDrawing how;
  how.deadline = deadline;
  how.onFrame = [&](const ViewCompleteness& seen) {
    if (!staged && seen.viewDrawn) {
      progress.beginStage(translate("Loading the tiles of the view"), seen.wantedTiles,
                          translate("tiles"));
      staged = true;
    }
    if (staged && seen.heldTiles > shown) {
      progress.advance(seen.heldTiles - shown);
      shown = seen.heldTiles;
    }
  };
  const ViewCompleteness seen = drawCompleteView(viewer, how);
  if (seen.hasFailed())
    throw EIosFailure(std::ostringstream() << seen.failure);
  if (!seen.isComplete())
    throw ETimeout(std::ostringstream() << translate(
                       "The view was not loaded within %1 seconds: %2 of its %3 tiles arrived.",
                       {fixed(options.timeoutSeconds, 0), std::to_string(seen.heldTiles),
                        std::to_string(seen.wantedTiles)}));
  if (staged)
    progress.endStage();
  // The complete frame is the one just drawn: read before anything changes.
  const ImageData frame = viewer.getRenderer()->readFrame();
  writePicture(options.output, frame, pictureTexts(viewer));
  return 0;
}

// An opening or a read given up at a time-out may still wait for its server on a
// thread of its own: the tool does not wait for it, and ends without destroying
// the static objects that thread may still use.
int end(int status) {
  if (DetachedWork::running() > 0) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

} // namespace

int main(int argc, char** argv) {
  SnapshotOptions options;
  try {
    options = parseSnapshotOptions(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "kalvora-snapshot: " << error.what() << "\n\n" << snapshotUsage();
    return 2;
  }
  if (options.help) {
    std::cout << snapshotUsage();
    return 0;
  }
  // The images print their sizes on standard output; the picture's messages go
  // to standard error, and standard output stays for them.
  int status = 1;
  try {
    status = run(options);
  } catch (const std::exception& error) {
    std::cerr << "kalvora-snapshot: " << error.what() << "\n";
  }
  return end(status);
}
