/*
 * Loads, places and draws what lies over the images, and answers whether the pointer hits it.
 * Icons and points are projected to window pixels when drawn; they record that position and
 * `onScreen`, which hitTest reads, so a hit reflects the last draw. Icons come from TIFF files as
 * padded textures, which the hotspot owns and gives back to the renderer when destroyed. Lines
 * have no hit box and are drawn as scene geometry.
 */
#include "viewer/Hotspots.h"

#include "libutil/Exceptions.h"
#include "libutil/PowerOfTwo.h"
#include "libutil/Translate.h"
#include "viewer/Image.h"
#include "viewer/KalvoraViewer.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

Object::~Object() = default;

bool PointLikeHotspot::hitTest(int x, int y) {
  // The right and bottom edges are exclusive: screenX 100 and width 32 cover 100 to 131. The casts
  // keep the comparison signed, as a box may start left of or above the window.
  return onScreen && x >= screenX && x < screenX + static_cast<int>(width) && y >= screenY &&
         y < screenY + static_cast<int>(height);
}

namespace {
// libtiff reports through process-wide handlers; icons are read on the GUI thread only.
class QuietTiffWarnings {
public:
  // Setting a handler returns the one it replaces, which the destructor puts back on every way out
  // of the scope.
  QuietTiffWarnings() : previous(TIFFSetWarningHandler(nullptr)) {}
  ~QuietTiffWarnings() { TIFFSetWarningHandler(previous); }
  // A copy would restore the handler a second time.
  QuietTiffWarnings(const QuietTiffWarnings&) = delete;
  QuietTiffWarnings& operator=(const QuietTiffWarnings&) = delete;

private:
  TIFFErrorHandler previous;
};

[[noreturn]] void iconError(const std::string& fileName) {
  throw StringifiedException(std::ostringstream()
                             << translate("Error opening icon file '%1'", {fileName}));
}
} // namespace

// Reads the file into a tightly packed raster, turns it upright, then copies it into a larger
// power-of-two image for the texture. Throws if the file can't be opened or read, before any
// texture exists.
IconHotspot::Icon loadIcon(const std::string& fileName, IRenderer& renderer) {
  std::vector<std::uint32_t> raster;
  std::uint32_t w = 0, h = 0;
  {
    QuietTiffWarnings quiet;
    // Errors are reported by our exception; libtiff's own printing would only repeat it.
    const TIFFErrorHandler previousError = TIFFSetErrorHandler(nullptr);
    TIFF* tiff = TIFFOpen(fileName.c_str(), "r");
    bool ok = tiff != nullptr;
    if (ok) {
      TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
      TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
      // An icon is small; refuse sizes that would overflow the buffers below.
      ok = w > 0 && h > 0 && w <= 4096 && h <= 4096;
      if (ok) {
        raster.resize(static_cast<std::size_t>(w) * h);
        // The last argument makes libtiff stop at the first error, so a damaged file fails instead
        // of giving a partial picture.
        ok = TIFFReadRGBAImage(tiff, w, h, raster.data(), 1) != 0;
      }
      TIFFClose(tiff);
    }
    // Has to come before the throw below: no destructor restores this handler, and it is shared by
    // the whole process.
    TIFFSetErrorHandler(previousError);
    if (!ok)
      iconError(fileName);
  }
  // The reader delivers the bottom row first.
  for (std::uint32_t i = 0; i < h / 2; ++i)
    std::swap_ranges(raster.begin() + i * w, raster.begin() + (i + 1) * w,
                     raster.begin() + (h - 1 - i) * w);
  IconHotspot::Icon icon;
  icon.width = w;
  icon.height = h;
  // A 48 x 20 picture gets a 64 x 32 texture; the true size is kept beside it, so that drawing can
  // leave out the padding.
  icon.textureWidth = nextPowerOfTwo(w);
  icon.textureHeight = nextPowerOfTwo(h);
  ImageData padded(static_cast<int>(icon.textureWidth), static_cast<int>(icon.textureHeight),
                   PixelFormat("R=8u G=8u B=8u A=8u"));
  // Rows are copied one by one because a padded row may be longer than a raster row.
  for (std::uint32_t row = 0; row < h; ++row)
    std::memcpy(&padded(0, static_cast<int>(row), 0, 0), raster.data() + row * w, w * 4);
  icon.texture = renderer.allocateTexture(padded);
  return icon;
}

IconHotspot::IconHotspot(double u, double v, const std::string& iconFile,
                         const std::string& selectedIconFile, IRenderer* renderer, int imageIndex)
    : PointLikeHotspot(renderer, imageIndex), u(u), v(v) {
  icon = loadIcon(iconFile, *renderer);
  try {
    selectedIcon = loadIcon(selectedIconFile, *renderer);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the first texture must be freed
    // here.
    renderer->freeTexture(icon.texture);
    throw;
  }
  width = std::max(icon.width, selectedIcon.width);
  height = std::max(icon.height, selectedIcon.height);
  if (icon.width == selectedIcon.width && icon.height == selectedIcon.height) {
    width = icon.width;
    height = icon.height;
  } else {
    width = selectedIcon.width;
    height = selectedIcon.height;
  }
}

IconHotspot::~IconHotspot() {
  // The renderer must still exist at this point, so it has to outlive its hotspots.
  renderer->freeTexture(icon.texture);
  renderer->freeTexture(selectedIcon.texture);
}

void IconHotspot::draw(KalvoraViewer& viewer) {
  IImage* image = viewer.getCurrentImage();
  if (!image)
    return;
  renderer->setPixelMode(true);
  const double* orientation = image->getOrientation();
  // The anchor is found in the image's own frame, then turned by the negated orientation angles
  // before it is projected.
  const vec3 anchor = rotateByAngles(vec3(-orientation[0], -orientation[1], -orientation[2]),
                                     vec3(image->getGeometry().imageToPoint(u, v)));
  pointxyz<double> s = renderer->project(anchor.toPoint());
  // Set before the early return, so an icon that is not in front of the view can't be hit at its
  // old position.
  onScreen = s.z > 0;
  if (!onScreen)
    return;
  const Icon& shown = selected ? selectedIcon : icon;
  const double w = width, h = height;
  if (offsetDistance > 0) {
    const pointxyz<double> a = s;
    s = pointxyz<double>(s.x + offsetDistance * std::cos(offsetAngle),
                         s.y + offsetDistance * std::sin(offsetAngle), s.z);
    // Half the pointer's base, at right angles to the offset: for a width of 32 it is 8 pixels to
    // either side. The pointer is drawn before the icon, which then covers its base.
    const pointxyz<double> p(w / 4 * std::cos(offsetAngle + halfPi),
                             w / 4 * std::sin(offsetAngle + halfPi), 0);
    renderer->setColor(1, 1, 0, 1);
    renderer->renderTriangle(a, s + p, s - p);
    renderer->setColor(0, 0, 0, 1);
    renderer->setLineWidth(1.0f);
    renderer->renderLine(a, s + p);
    renderer->renderLine(a, s - p);
    renderer->renderLine(s - p, s + p);
  }
  const double x0 = s.x - w / 2, y0 = s.y - h / 2;
  renderer->setTexture(shown.texture);
  // Texture coordinates end where the picture does: a width of 48 in a 64 wide texture stops at
  // 0.75.
  renderer->renderQuad(
      pointxyz<double>(x0, y0, 1), pointxyz<double>(x0 + w + 1, y0, 1),
      pointxyz<double>(x0 + w + 1, y0 + h + 1, 1), pointxyz<double>(x0, y0 + h + 1, 1), 0.0f, 0.0f,
      static_cast<float>(w / shown.textureWidth), static_cast<float>(h / shown.textureHeight));
  // The hit box follows the icon, not its anchor: centred on x = 200 with width 32, it starts at
  // 184.
  screenX = static_cast<int>(x0);
  screenY = static_cast<int>(y0);
}

PointHotspot::PointHotspot(IRenderer* renderer, const MeasurementPoint& point,
                           const std::string& label)
    : PointLikeHotspot(renderer, 0), point(point), label(label) {
  // A fixed box in pixels, whatever the length of the label.
  width = 10;
  height = 10;
}

void PointHotspot::draw(KalvoraViewer&) {
  renderer->setPixelMode(true);
  renderer->setColor(0, 1, 0, 1);
  // The measured position is projected as it stands, without an image's orientation, so no current
  // image is needed.
  const pointxyz<double> s = renderer->project(point.position.toPoint());
  onScreen = s.z > 0;
  if (!onScreen)
    return;
  renderer->renderText(s.x - 2, s.y, s.z, ".", 18, 30);
  renderer->renderText(s.x + 3, s.y + 5, s.z, label, 18, 30);
  screenX = static_cast<int>(s.x);
  screenY = static_cast<int>(s.y);
}

LineHotspot::LineHotspot(IRenderer* renderer, const MeasurementLine& line, int imageIndex,
                         bool showLength)
    : Object(renderer, imageIndex), line(line), showLength(showLength) {}

bool LineHotspot::hitTest(int, int) { return false; }

void LineHotspot::draw(KalvoraViewer& viewer) {
  IImage* image = viewer.getCurrentImage();
  if (!image)
    return;
  renderer->setPixelMode(false);
  renderer->setColor(lineColour[0], lineColour[1], lineColour[2], 1);
  renderer->setLineWidth(2.0f);
  const double* eyePosition = image->getPosition();
  // Subtracting the eye leaves directions, so the ends move with the current image's position. An
  // end must not coincide with the eye, as it would have no direction to normalise.
  const vec3 eye(eyePosition[0], eyePosition[1], eyePosition[2]);
  // Half a unit from the eye: inside the panorama's cube, in front of the images.
  const vec3 u = normalise(line.a.position - eye) / 2;
  const vec3 v = normalise(line.b.position - eye) / 2;
  renderer->renderLine(u.toPoint(), v.toPoint());
  // The length stands at the end that belongs to point b.
  if (showLength)
    renderer->renderOutlinedText(v.toPoint(), line.lengthText(), 18, lineColour);
}
