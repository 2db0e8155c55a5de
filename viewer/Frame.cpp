// One frame of the viewer: the image with its tone mapping and sharpening, the
// hotspots and behaviors in 3D, then the text panels in window pixels.

#include "libimageio/ImageTileContainer.h"
#include "libutil/StringConversion.h"
#include "libutil/Translate.h"
#include "viewer/DemandLoader.h"
#include "viewer/Hotspots.h"
#include "viewer/Image.h"
#include "viewer/KalvoraViewer.h"
#include "viewer/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <typeinfo>

namespace {
// Layout works with fixed metrics instead of measuring fonts.
constexpr double characterWidth = 6.5;
constexpr int lineHeight = 14;
constexpr int fontHeight = 12;

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  char buffer[256];
  va_list arguments;
  va_start(arguments, pattern);
  const int length = std::vsnprintf(buffer, sizeof buffer, pattern, arguments);
  va_end(arguments);
  return std::string(buffer, static_cast<std::size_t>(std::max(0, length)));
}

// Characters, not bytes: translated texts are UTF-8.
int characters(const std::string& text) {
  int count = 0;
  for (unsigned char c : text)
    count += (c & 0xC0) != 0x80;
  return count;
}

std::string line(const std::string& label, const std::string& value) {
  return translate(label) + " \t: " + value + "\n";
}

// Two triangles covering the rectangle, at depth 0.
void fillRectangle(IRenderer& renderer, double left, double top, double right, double bottom) {
  renderer.renderTriangle(pointxyz<double>(left, top, 0), pointxyz<double>(right, top, 0),
                          pointxyz<double>(left, bottom, 0));
  renderer.renderTriangle(pointxyz<double>(right, top, 0), pointxyz<double>(left, bottom, 0),
                          pointxyz<double>(right, bottom, 0));
}
} // namespace

bool KalvoraViewer::render(bool loading) {
  // This frame answers every wish for one made so far, whatever it shows (or, after
  // a failure, does not): a wish left standing would repaint an idle window at
  // every tick.
  redrawRequested = false;
  if (renderFailed)
    return false;
  try {
    // Until the images asked for have opened, every frame says so.
    drawFrame(loading || isLoadingShown());
  } catch (...) {
    renderFailed = true;
    throw;
  }
  return true;
}

void KalvoraViewer::drawFrame(bool loading) {
  frameRate.countFrame();
  unsigned width = 0, height = 0;
  renderer->getViewport(width, height);
  if (!currentImage || loading) {
    renderer->beginFrame();
  } else {
    const vec3 orientation = currentImage->getOrientationAngles();
    const vec3 v = viewDirection(), u = viewUp();
    const vec3 d = rotateByAngles(orientation, v), w = rotateByAngles(orientation, u);
    const double fov = view.getFov();
    const pointxyz<double> eye(view.getX(), view.getY(), view.getZ());
    const double zoom = fovToZoom(fov);
    const int level = levelForZoom(zoom, currentImage->getMaxLevel());
    if (loader) {
      loader->setEyePosition(eye);
      loader->setViewDirection(d.toPoint());
      loader->setTargetLevel(level);
    }
    renderer->beginFrame();
    renderer->setPerspective(verticalFov(fov, width, height), static_cast<double>(width) / height,
                             0.01, 100);
    renderer->lookAt(eye.x, eye.y, eye.z, eye.x + d.x, eye.y + d.y, eye.z + d.z, w.x, w.y, w.z);
    renderer->setColor(0, 0, 0, 1);
    renderer->setPixelMode(false);
    renderer->setExposure(static_cast<float>(view.getFStop()));
    const double* factors = currentImage->getWhiteBalanceFactors();
    const double* reference = autoWhiteBalance ? whiteBalanceReference : nullptr;
    const float red = static_cast<float>(factors[0] * (reference ? reference[0] : 1.0));
    const float green = static_cast<float>(factors[1] * (reference ? reference[1] : 1.0));
    const float blue = static_cast<float>(factors[2] * (reference ? reference[2] : 1.0));
    renderer->setWhiteBalance(red, green, blue);
    currentImage->render(level, renderer->getFrustum());
    if (sharpenEnabled)
      renderer->sharpen(sharpenAmount, static_cast<float>(std::max(zoom, 1.0)));
    renderer->lookAt(eye.x, eye.y, eye.z, eye.x + v.x, eye.y + v.y, eye.z + v.z, u.x, u.y, u.z);
    if (showHotspots)
      for (auto& entry : objects)
        if (entry.second->imageIndex == currentImageId || entry.second->imageIndex == -1)
          entry.second->draw(*this);
    for (auto& behavior : behaviors)
      if (behavior->draw(*renderer))
        break;
  }
  renderer->setPixelMode(true);
  const std::string information = informationText();
  if (!information.empty())
    drawInformationPanel(information);
  // Images being replaced stay in view under the line.
  if (loading || !replacement.empty())
    drawLoadingMessage();
  if (!notice.empty())
    drawCentredLine(notice, 2 * lineHeight);
  if (showHelp)
    drawHelpPanel();
  renderer->setColor(1, 1, 1, 1);
  renderer->renderText(5, static_cast<double>(height) - 8, 0, "Viewer by Kalvorant", fontHeight,
                       30);
  renderer->endFrame();
}

std::string KalvoraViewer::informationText() {
  if (!loader || !currentImage)
    return std::string();
  const double fov = view.getFov();
  const double zoom = fovToZoom(fov);
  const std::string zoomText = std::to_string(static_cast<int>(zoom * 100 + 0.5)) + "%";
  if (infoFlags == 0)
    return zoom > 1 ? line("zoom", zoomText) : std::string();

  std::string text = translate("Viewer Information") + "\n\n";
  text += line("f-stop", format("%2.1f", view.getFStop()));
  const float* balance = renderer->getWhiteBalance();
  text += line("auto wb", autoWhiteBalance
                              ? format("%1.2f, %1.2f, %1.2f", balance[0], balance[1], balance[2])
                              : translate("off"));
  text += line("fov",
               std::to_string(static_cast<int>(fov * 180 / M_PI + 0.5)) + " " + translate("deg"));
  text += line("zoom", zoomText);
  text += line("image", std::to_string(currentImageId + 1) + "/" + std::to_string(images.size()));
  if (loader->getState() == IThread::running) {
    if (!loader->isQueueEmpty())
      text += translate("loading") + " (" +
              std::to_string(static_cast<int>(loader->getLoadRate())) + " tps)";
  } else {
    text += translate("error: ") + loader->getMessage();
  }
  text += "\n";
  if (infoFlags & showServiceInformation) {
    text += "\n" + translate("Service Information") + "\n\n";
    text += line("backend", typeName(typeid(*renderer)));
    const ImageCoordinates cursor = pixelToImage(lastX, lastY);
    text += line("cursor", format("%2.5f x %2.5f", cursor.u, cursor.v));
    text += line("gamma", format("%2.1f", renderer->getGamma()));
    text += line("saturation", format("%2.2f", 1 - renderer->getDesaturation()));
    text += line("level", std::to_string(loader->getTargetLevel()));
    text += line("sharpen", std::to_string(static_cast<int>(sharpenAmount * 100 + 0.5)) + "%");
    text += line("memory", std::to_string(loader->getLoadedBytes() >> 20) + " M");
    text += line("fps", std::to_string(frameRate.getRate()));
  }
  const auto& info = currentImage->getTileSource()->info;
  if (!info.empty()) {
    text += "\n" + translate("Image Information") + "\n\n";
    for (const auto& entry : info)
      text += translate(entry.first) + " \t: " + translate(entry.second) + "\n";
  }
  return text;
}

void KalvoraViewer::drawInformationPanel(const std::string& text) {
  int labels = 0, values = 0, lineBreaks = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string row = text.substr(start, end - start);
    const std::size_t tab = row.find('\t');
    if (tab != std::string::npos) {
      const std::size_t second = row.find('\t', tab + 1);
      labels = std::max(labels, characters(row.substr(0, tab)));
      values = std::max(
          values, characters(row.substr(tab + 1, second == std::string::npos ? std::string::npos
                                                                             : second - tab - 1)));
    }
    if (end == text.size())
      break;
    ++lineBreaks;
    start = end + 1;
  }
  const int tabOffset = static_cast<int>(labels * characterWidth);
  // The value part starts with ": ".
  const int panelWidth = static_cast<int>((values - 2) * characterWidth) + tabOffset + 25;
  const int panelHeight = lineHeight * lineBreaks + 10;
  renderer->setColor(0, 0, 0, 0.5f);
  fillRectangle(*renderer, 5, 5, 5 + panelWidth, 5 + panelHeight);
  renderer->setColor(1, 1, 1, 1);
  renderer->renderText(10, 20, 0, text, fontHeight, tabOffset);
}

void KalvoraViewer::drawLoadingMessage() { drawCentredLine(translate("loading..."), 0); }

void KalvoraViewer::drawCentredLine(const std::string& text, int below) {
  unsigned width = 0, height = 0;
  renderer->getViewport(width, height);
  const int textWidth = static_cast<int>(characters(text) * characterWidth);
  renderer->setColor(1, 1, 1, 1);
  renderer->renderText(static_cast<int>(width) / 2 - textWidth / 2,
                       static_cast<int>(height) / 2 - 7 + below, 0, text, fontHeight, 30);
}

void KalvoraViewer::drawHelpPanel() {
  std::string text = translate("Keyboard shortcuts:") + "\n\n";
  const char* const keys[][2] = {
      {"i", "show onscreen info"},
      {"w", "switch auto white balance on/off"},
      {"u", "cancel/undo measurement"},
      {"s", "switch between multiple images"},
      {"f", "switch to and from fullscreen mode"},
      {"+/-", "zoom in/out"},
      {"*//", "in-/decrease f-stop"},
  };
  // The keys too: a translation may name them as its keyboard labels them.
  for (const auto& key : keys)
    text += translate(key[0]) + " \t:  " + translate(key[1]) + "\n";
  text += "\n" + translate("Mouse control:") + "\n\n";
  for (const char* mouse : {
           "left mouse button + mouse move : pan",
           "right mouse button + mouse move : zoom",
           "mouse wheel : zoom",
           "Ctrl key + mouse wheel : zoom to cursor position",
           "right mouse button + mouse wheel : change f-stop",
           "Alt key + mouse wheel : change f-stop",
           "Ctrl key + left mouse button : set measure point",
           "right mouse button : show context menu",
       })
    text += translate(mouse) + "\n";
  if (!renderer->supportsFullQuality())
    text += translate("\nImportant notice:\n\nOn this system, images will not display with "
                      "full\nsharpness and at full color. Please consider updating\nyour "
                      "graphics driver and/or graphics hardware.\n");

  unsigned width = 0, height = 0;
  renderer->getViewport(width, height);
  const int lineBreaks = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  const int panelWidth = 310;
  const int panelHeight = lineHeight * lineBreaks + 12;
  const int left = static_cast<int>(width) / 2 - 155;
  const int top = static_cast<int>(height) / 2 - panelHeight / 2;
  renderer->setColor(0, 0, 0, 0.3f);
  fillRectangle(*renderer, left, top, left + panelWidth, top + panelHeight);
  renderer->setColor(1, 1, 1, 1);
  renderer->renderText(left + 5, top + 15, 0, text, fontHeight, 25);
}
