// One frame of the viewer: the image with its tone mapping and sharpening, the
// hotspots and behaviors in 3D, then the text panels in window pixels.

#include "libimageio/ImageTileContainer.h"
#include "libimageio/TransferCounters.h"
#include "libutil/StringConversion.h"
#include "libutil/Translate.h"
#include "viewer/DemandLoader.h"
#include "viewer/FrameContext.h"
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
#include <utility>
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

// "<kibibytes> K, <n> requests": what a remote image fetched.
std::string transferText(const TransferFigures& figures) {
  // TRANSLATORS: %1 is a number of kibibytes, %2 a number of HTTP requests
  return translate("%1 K in %2 requests",
                   {std::to_string(figures.bytes >> 10), std::to_string(figures.requests)});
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

// The help panel's text stands in columns, and the columns on pages when the
// window is too small for all of them.
struct HelpColumn {
  std::string text;
  TextExtent extent; // as the renderer measures `text`
};
using HelpPage = std::vector<HelpColumn>;
// Between two columns of the help panel, and above its last line.
constexpr double columnGap = 3 * padding;
constexpr double footerGap = fontHeight;

// The sections in order, in columns whose text is no higher than `maxHeight`, a
// blank line between two sections of a column. A section higher than that has a
// column of its own.
std::vector<HelpColumn> stackColumns(IRenderer& renderer, const std::vector<std::string>& sections,
                                     int tabOffset, double maxHeight) {
  std::vector<HelpColumn> columns;
  for (const std::string& section : sections) {
    if (!columns.empty()) {
      std::string joined = columns.back().text + "\n" + section;
      const TextExtent extent = renderer.measureText(joined, fontHeight, tabOffset);
      if (extent.height() <= maxHeight) {
        columns.back() = HelpColumn{std::move(joined), extent};
        continue;
      }
    }
    columns.push_back(HelpColumn{section, renderer.measureText(section, fontHeight, tabOffset)});
  }
  return columns;
}

// The columns in order, side by side on pages no wider than `maxWidth`. A column
// wider than that has a page of its own.
std::vector<HelpPage> fillPages(std::vector<HelpColumn> columns, double maxWidth) {
  std::vector<HelpPage> pages;
  double used = 0;
  for (HelpColumn& column : columns) {
    const double width = column.extent.width();
    if (pages.empty() || used + columnGap + width > maxWidth) {
      pages.emplace_back();
      used = width;
    } else {
      used += columnGap + width;
    }
    pages.back().push_back(std::move(column));
  }
  return pages;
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

ViewCompleteness KalvoraViewer::getViewCompleteness() const {
  ViewCompleteness completeness = drawnTiles;
  completeness.viewDrawn = completeness.viewDrawn && !isOpening();
  if (loader && loader->getState() != IThread::running) {
    completeness.failure = loader->getMessage();
    if (completeness.failure.empty())
      completeness.failure = translate("The tiles of the image are no longer loaded.");
  }
  return completeness;
}

void KalvoraViewer::drawFrame(bool loading) {
  frameRate.countFrame();
  drawnTiles = ViewCompleteness();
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
    renderer->setToneSettings(frameToneSettings());
    currentImage->render(level, renderer->getFrustum(),
                         FrameContext(*textures, loader.get(), &drawnTiles));
    drawnTiles.viewDrawn = true;
    // What a remote image had fetched when it was first seen; later frames keep it.
    if (TransferCounters* counters = currentImage->getTileSource()->transferCounters())
      counters->markFirstFrame();
    if (sharpenEnabled)
      renderer->sharpen(sharpenAmount, static_cast<float>(std::max(zoom, 1.0)));
    renderer->lookAt(eye.x, eye.y, eye.z, eye.x + v.x, eye.y + v.y, eye.z + v.z, u.x, u.y, u.z);
    if (showHotspots)
      for (auto& entry : objects)
        if (entry.second->imageIndex == currentImageId || entry.second->imageIndex == -1)
          entry.second->draw(*this);
    offerToBehaviors([&](IBehavior& behavior) { return behavior.draw(*renderer); });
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

ToneSettings KalvoraViewer::frameToneSettings() const {
  ToneSettings frame = toneSettings;
  frame.exposure = static_cast<float>(view.getFStop());
  const double* factors = currentImage->getWhiteBalanceFactors();
  const double* reference = autoWhiteBalance ? whiteBalanceReference : nullptr;
  for (int c = 0; c < 3; ++c)
    frame.whiteBalance[c] = static_cast<float>(factors[c] * (reference ? reference[c] : 1.0));
  return frame;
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
  const std::array<float, 3> balance = frameToneSettings().whiteBalance;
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
    text += line("gamma", format("%2.1f", toneSettings.gamma));
    text += line("saturation", format("%2.2f", 1 - toneSettings.desaturation));
    text += line("level", std::to_string(loader->getTargetLevel()));
    text += line("sharpen", std::to_string(static_cast<int>(sharpenAmount * 100 + 0.5)) + "%");
    text += line("memory", std::to_string(loader->getLoadedBytes() >> 20) + " M");
    text += line("fps", std::to_string(frameRate.getRate()));
    if (TransferCounters* counters = currentImage->getTileSource()->transferCounters()) {
      text += line("transferred", transferText(counters->sofar()));
      TransferFigures first;
      if (counters->firstFrame(first))
        text += line("first frame", transferText(first));
    }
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
                       std::floor(height / 2.0 - (extent.top + extent.bottom) / 2 + below), 0, text,
                       fontHeight, 0);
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
      rows("View:", {{"4 6 8 2", "look left, right, up, down (panorama)"},
                     {"Space", "one window up (flat image)"},
                     {"Shift+Space", "one window down (flat image)"},
                     {"Esc", "leave fullscreen mode"}}),
      rows("Picture:", {{"< >", "de-/increase gamma"},
                        {"m n", "more/less color saturation"},
                        {", .", "less/more sharpening"}}),
      rows("Panels and images:", {{"\\", "show/hide service info"},
                                  {"h, F1", "show/hide this help"},
                                  {"o", "open image file"},
                                  {"l", "open image URL"},
                                  {"e", "save view as picture"},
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
  std::string all;
  for (const std::string& section : sections)
    all += section;
  // One colon column for every page: turning a page moves no column.
  const int tabOffset = labelColumn(*renderer, all);
  // What the text may fill: the window less its margin and the panel's padding.
  const double textWidth = width - 4 * padding, textHeight = height - 4 * padding;
  std::vector<HelpPage> pages =
      fillPages(stackColumns(*renderer, sections, tabOffset, textHeight), textWidth);
  // More than one page: the last line says how to turn them, and takes its room.
  const auto footerOf = [&](std::size_t page, std::size_t count) {
    // TRANSLATORS: the key that turns the help's pages: the program takes "p" whatever
    // this says, so keep it
    return translate("p") + " \t:  " +
           translate("next page (%1 of %2)", {std::to_string(page + 1), std::to_string(count)});
  };
  double footerRoom = 0;
  if (pages.size() > 1) {
    footerRoom = footerGap +
                 renderer->measureText(footerOf(0, pages.size()), fontHeight, tabOffset).height();
    pages =
        fillPages(stackColumns(*renderer, sections, tabOffset, textHeight - footerRoom), textWidth);
  }
  const std::size_t shown = static_cast<std::size_t>(helpPage) % pages.size();
  const HelpPage& page = pages[shown];

  // The columns share their first baseline; the panel holds the highest and the
  // lowest ink of any of them, and the footer below.
  double inkTop = 0, inkBottom = 0, columnsWidth = -columnGap;
  for (const HelpColumn& column : page) {
    inkTop = std::min(inkTop, column.extent.top);
    inkBottom = std::max(inkBottom, column.extent.bottom);
    columnsWidth += column.extent.width() + columnGap;
  }
  std::string footer;
  TextExtent footerExtent;
  double contentWidth = columnsWidth, contentHeight = inkBottom - inkTop;
  if (pages.size() > 1) {
    footer = footerOf(shown, pages.size());
    footerExtent = renderer->measureText(footer, fontHeight, tabOffset);
    contentWidth = std::max(contentWidth, footerExtent.width());
    contentHeight += footerGap + footerExtent.height();
  }
  const double left = std::floor((width - contentWidth - 2 * padding) / 2);
  const double top = std::floor((height - contentHeight - 2 * padding) / 2);
  renderer->setColor(0, 0, 0, 0.3f);
  fillRectangle(*renderer, left, top, left + contentWidth + 2 * padding,
                top + contentHeight + 2 * padding);
  renderer->setColor(1, 1, 1, 1);
  double x = left + padding;
  const double baseline = top + padding - inkTop;
  for (const HelpColumn& column : page) {
    renderer->renderText(x - column.extent.left, baseline, 0, column.text, fontHeight, tabOffset);
    x += column.extent.width() + columnGap;
  }
  if (!footer.empty())
    renderer->renderText(left + padding - footerExtent.left,
                         top + padding + (inkBottom - inkTop) + footerGap - footerExtent.top, 0,
                         footer, fontHeight, tabOffset);
}
