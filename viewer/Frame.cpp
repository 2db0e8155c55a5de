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
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <typeinfo>
#include <vector>

namespace {
constexpr int fontHeight = 12;
// Between a panel's edge and its text, and between the window's edge and a panel.
constexpr double padding = 5;
// Between the widest label and the column of the values' colons.
constexpr double labelGap = 2;

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  char buffer[256];
  va_list arguments;
  va_start(arguments, pattern);
  const int length = std::vsnprintf(buffer, sizeof buffer, pattern, arguments);
  va_end(arguments);
  return std::string(buffer, static_cast<std::size_t>(std::max(0, length)));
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

// The tab offset that puts every row's tab (the colon after a label) in one column:
// the widest label as the renderer draws it, and a gap.
int labelColumn(IRenderer& renderer, const std::string& text) {
  double widest = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::size_t tab = text.find('\t', start);
    if (tab < end)
      widest = std::max(widest,
                        renderer.measureText(text.substr(start, tab - start), fontHeight, 0).right);
    start = end + 1;
  }
  return static_cast<int>(std::ceil(widest + labelGap));
}

// A translucent panel whose top-left corner is (left, top), holding `text` with
// `padding` on every side of what the renderer will draw.
void drawPanel(IRenderer& renderer, const std::string& text, int tabOffset, double left, double top,
               float opacity) {
  const TextExtent extent = renderer.measureText(text, fontHeight, tabOffset);
  const double x = left + padding - extent.left, y = top + padding - extent.top;
  renderer.setColor(0, 0, 0, opacity);
  fillRectangle(renderer, left, top, x + extent.right + padding, y + extent.bottom + padding);
  renderer.setColor(1, 1, 1, 1);
  renderer.renderText(x, y, 0, text, fontHeight, tabOffset);
}

// The size drawPanel gives a panel of `text`.
TextExtent panelSize(IRenderer& renderer, const std::string& text, int tabOffset) {
  const TextExtent extent = renderer.measureText(text, fontHeight, tabOffset);
  return TextExtent{0, 0, extent.width() + 2 * padding, extent.height() + 2 * padding};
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
    drawCentredLine(notice, 2);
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
  drawPanel(*renderer, text, labelColumn(*renderer, text), padding, padding, 0.5f);
}

void KalvoraViewer::drawLoadingMessage() { drawCentredLine(translate("loading..."), 0); }

void KalvoraViewer::drawCentredLine(const std::string& text, int linesBelow) {
  unsigned width = 0, height = 0;
  renderer->getViewport(width, height);
  const TextExtent extent = renderer->measureText(text, fontHeight, 0);
  const double below = linesBelow * (extent.bottom - extent.top);
  renderer->setColor(1, 1, 1, 1);
  renderer->renderText(std::floor(width / 2.0 - (extent.left + extent.right) / 2),
                       std::floor(height / 2.0 - (extent.top + extent.bottom) / 2 + below), 0,
                       text, fontHeight, 0);
}

void KalvoraViewer::drawHelpPanel() {
  // A key column and what the key does: both translated, as a keyboard may label
  // its keys otherwise.
  const auto rows = [](const char* heading,
                       std::initializer_list<std::array<const char*, 2>> keys) {
    std::string text = translate(heading) + "\n\n";
    for (const auto& key : keys)
      text += translate(key[0]) + " \t:  " + translate(key[1]) + "\n";
    return text;
  };
  std::vector<std::string> sections = {
      rows("Keyboard shortcuts:", {{"i", "show onscreen info"},
                                   {"w", "switch auto white balance on/off"},
                                   {"u", "cancel/undo measurement"},
                                   {"s", "switch between multiple images"},
                                   {"f", "switch to and from fullscreen mode"},
                                   {"+/-", "zoom in/out"},
                                   {"*//", "in-/decrease f-stop"}}),
      rows("View:", {{"4 6 8 2", "look left, right, up, down"},
                     {"Page Up/Down", "look up/down"},
                     {"Esc", "leave fullscreen mode"}}),
      rows("Picture:", {{"< >", "de-/increase gamma"},
                        {"m n", "more/less colour saturation"},
                        {", .", "less/more sharpening"}}),
      rows("Panels and images:", {{"\\", "show service info"},
                                  {"h, F1", "show/hide this help"},
                                  {"o", "open image file"},
                                  {"l", "open image URL"},
                                  {"c", "close images"},
                                  {"x, Ctrl+Q", "exit"}}),
  };
  std::string mouse = translate("Mouse control:") + "\n\n";
  for (const char* line : {
           "left mouse button + mouse move : pan",
           "right mouse button + mouse move : zoom",
           "mouse wheel : zoom",
           "Ctrl key + mouse wheel : zoom to cursor position",
           "right mouse button + mouse wheel : change f-stop",
           "Alt key + mouse wheel : change f-stop",
           "Ctrl key + left mouse button : set measure point",
           "right mouse button : show context menu",
       })
    mouse += translate(line) + "\n";
  sections.push_back(mouse);
  if (!renderer->supportsFullQuality())
    // The translation starts with the line break that once set the notice apart.
    sections.push_back(translate("\nImportant notice:\n\nOn this system, images will not "
                                 "display with full\nsharpness and at full color. Please "
                                 "consider updating\nyour graphics driver and/or graphics "
                                 "hardware.\n")
                           .substr(1));

  unsigned width = 0, height = 0;
  renderer->getViewport(width, height);
  const auto join = [](auto first, auto last) {
    std::string text;
    for (auto section = first; section != last; ++section)
      text += (text.empty() ? "" : "\n") + *section;
    return text;
  };
  const std::string all = join(sections.begin(), sections.end());
  const int tabOffset = labelColumn(*renderer, all);
  // One column where it fits the window, otherwise two side by side, split where
  // their heights come closest.
  std::vector<std::string> columns = {all};
  if (panelSize(*renderer, all, tabOffset).height() > height - 2 * padding) {
    double best = -1;
    for (std::size_t split = 1; split < sections.size(); ++split) {
      const std::string left = join(sections.begin(), sections.begin() + split);
      const std::string right = join(sections.begin() + split, sections.end());
      const double tallest = std::max(panelSize(*renderer, left, tabOffset).height(),
                                      panelSize(*renderer, right, tabOffset).height());
      if (best < 0 || tallest < best) {
        best = tallest;
        columns = {left, right};
      }
    }
  }
  // The panel holds the columns with a gap between them.
  constexpr double gap = 3 * padding;
  std::vector<TextExtent> extents;
  double panelWidth = 2 * padding - gap, panelHeight = 0;
  for (const std::string& column : columns) {
    extents.push_back(renderer->measureText(column, fontHeight, tabOffset));
    panelWidth += extents.back().width() + gap;
    panelHeight = std::max(panelHeight, extents.back().height() + 2 * padding);
  }
  const double left = std::floor((width - panelWidth) / 2);
  const double top = std::floor((height - panelHeight) / 2);
  renderer->setColor(0, 0, 0, 0.3f);
  fillRectangle(*renderer, left, top, left + panelWidth, top + panelHeight);
  renderer->setColor(1, 1, 1, 1);
  double x = left + padding;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    renderer->renderText(x - extents[i].left, top + padding - extents[i].top, 0, columns[i],
                         fontHeight, tabOffset);
    x += extents[i].width() + gap;
  }
}
