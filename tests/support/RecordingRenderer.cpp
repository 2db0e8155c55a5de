/*
 * Keeps a list of the rendering calls it receives, in order, with their numbers, text and texture
 * id, and draws nothing. Textures live in a map by id and stay there, marked dead, once freed, so
 * that later use of an id can be noted. Wrong use goes to misuse as text instead of throwing,
 * which lets a test run on and check it at the end. Pixels pass through upload, either straight to
 * transferTexture or by way of tone mapping.
 */
#include "RecordingRenderer.h"

#include <stdexcept>

namespace {
// A point takes four numbers, w included, so point i of a call starts at index 4 * i: the third
// corner of a triangle at 8.
void addPoint(std::vector<double>& numbers, const pointxyz<double>& p) {
  numbers.insert(numbers.end(), {p.x, p.y, p.z, p.w});
}
} // namespace

RecordingRenderer::RecordingRenderer(bool fullQuality, unsigned width, unsigned height)
    : fullQuality(fullQuality), width(width), height(height) {}

void RecordingRenderer::record(Call call) {
  calls.push_back(std::move(call));
  // The observer runs before the rest of the recording method, so in freeTexture it still finds
  // the texture alive. Its reference points into calls and may dangle after the next record.
  if (observer)
    observer(calls.back());
}

void RecordingRenderer::transferTexture(unsigned id, const ImageData& image) {
  Call call{"transferTexture", {}, {}, id};
  record(call);
  auto found = textures.find(id);
  if (found == textures.end() || !found->second.alive) {
    misuse.push_back("transferTexture into a texture that does not exist");
    return;
  }
  found->second.pixels = image.copy();
  // Counts the transfer made at allocation as well as those of reloads.
  ++found->second.uploads;
}

void RecordingRenderer::sharpen(float amount, float radius) {
  record(Call{"sharpen", {amount, radius}});
}

void RecordingRenderer::init() { record(Call{"init"}); }

void RecordingRenderer::release() { record(Call{"release"}); }

void RecordingRenderer::setViewport(unsigned w, unsigned h) {
  width = w;
  height = h;
  record(Call{"setViewport", {double(w), double(h)}});
}

void RecordingRenderer::getViewport(unsigned& w, unsigned& h) {
  w = width;
  h = height;
}

ImageData RecordingRenderer::readFrame() {
  record(Call{"readFrame"});
  ImageData frame(static_cast<int>(width), static_cast<int>(height),
                  PixelFormat(4, 1, PixelFormat::unsignedInteger));
  // Only the fourth sample of each pixel is written, which makes the frame opaque.
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x)
      frame(x, y, 3, 0) = 255;
  return frame;
}

void RecordingRenderer::beginFrame() {
  // Misuse does not stop the call. Begin, begin, end, end leaves two entries: one for the second
  // begin and one for the second end, as inFrame is a flag and not a depth.
  if (inFrame)
    misuse.push_back("beginFrame inside a frame");
  inFrame = true;
  record(Call{"beginFrame"});
}

void RecordingRenderer::endFrame() {
  if (!inFrame)
    misuse.push_back("endFrame outside a frame");
  inFrame = false;
  const float* balance = getWhiteBalance();
  // The settings are taken as they stand at the end of the frame, so a change made while drawing
  // shows in its entry.
  frames.push_back(ToneMapping{
      getExposure(), getGamma(), getDesaturation(), {balance[0], balance[1], balance[2]}});
  record(Call{"endFrame"});
}

void RecordingRenderer::renderQuad(const pointxyz<double>& p0, const pointxyz<double>& p1,
                                   const pointxyz<double>& p2, const pointxyz<double>& p3, float s0,
                                   float t0, float s1, float t1) {
  Call call{"renderQuad"};
  for (const auto* p : {&p0, &p1, &p2, &p3})
    addPoint(call.numbers, *p);
  // The texture coordinates follow the four corners, at indexes 16 to 19.
  call.numbers.insert(call.numbers.end(), {s0, t0, s1, t1});
  call.texture = boundTexture;
  record(call);
  if (!inFrame)
    misuse.push_back("renderQuad outside a frame");
  // freeTexture leaves boundTexture as it is, so a quad drawn after its bound texture was freed is
  // caught here.
  auto found = textures.find(boundTexture);
  if (found == textures.end() || !found->second.alive)
    misuse.push_back("renderQuad with a texture that does not exist");
}

void RecordingRenderer::renderLine(const pointxyz<double>& p0, const pointxyz<double>& p1) {
  Call call{"renderLine"};
  addPoint(call.numbers, p0);
  addPoint(call.numbers, p1);
  record(call);
}

void RecordingRenderer::renderTriangle(const pointxyz<double>& p0, const pointxyz<double>& p1,
                                       const pointxyz<double>& p2) {
  Call call{"renderTriangle"};
  addPoint(call.numbers, p0);
  addPoint(call.numbers, p1);
  addPoint(call.numbers, p2);
  record(call);
}

void RecordingRenderer::upload(RendererTexture* texture, const ImageData& image) {
  texture->pixelFormat = image.pixelFormat();
  if (image.pixelFormat().isHalf() && !fullQuality) {
    createToneMappedTexture(texture, image);
  } else {
    // Without the reset, setTexture would go on updating from the cache of earlier half-float
    // pixels.
    texture->toneMapCache.reset();
    transferTexture(texture->id, image);
  }
}

RendererTexture* RecordingRenderer::allocateTexture(const ImageData& image) {
  auto* texture = new RendererTexture;
  texture->id = nextId++;
  texture->width = image.width();
  texture->height = image.height();
  // The entry must exist before upload, or transferTexture would report an unknown texture. Ids
  // only count up, so a freed one is not given out again.
  Texture& entry = textures[texture->id];
  entry.width = image.width();
  entry.height = image.height();
  entry.format = image.pixelFormat();
  ++liveTextures;
  record(Call{"allocateTexture", {}, {}, texture->id});
  upload(texture, image);
  return texture;
}

void RecordingRenderer::reloadTexture(RendererTexture* texture, const ImageData& image) {
  if (!texture) {
    misuse.push_back("reloadTexture of null");
    return;
  }
  record(Call{"reloadTexture", {}, {}, texture->id});
  const auto found = textures.find(texture->id);
  // The comparison is with the size and format given at allocation; a reload that differs is noted
  // but still uploaded, and the entry keeps its first values.
  if (found == textures.end() || !found->second.alive)
    misuse.push_back("reloadTexture of a texture that does not exist");
  else if (found->second.width != image.width() || found->second.height != image.height() ||
           !(found->second.format == image.pixelFormat()))
    misuse.push_back("reloadTexture with pixels of another size or format");
  upload(texture, image);
}

void RecordingRenderer::freeTexture(RendererTexture* texture) {
  if (!texture) {
    misuse.push_back("freeTexture of null");
    return;
  }
  record(Call{"freeTexture", {}, {}, texture->id});
  auto found = textures.find(texture->id);
  if (found == textures.end() || !found->second.alive)
    misuse.push_back("freeTexture twice");
  else {
    found->second.alive = false;
    // Only the pixels are dropped; size, format and upload count stay for the test to read.
    found->second.pixels = ImageData();
    --liveTextures;
  }
  delete texture;
}

void RecordingRenderer::setTexture(RendererTexture* texture) {
  if (!texture) {
    misuse.push_back("setTexture of null");
    return;
  }
  record(Call{"setTexture", {}, {}, texture->id});
  // The failed attempt is recorded, but the texture bound before stays bound.
  if (failBinding)
    throw std::runtime_error("texture lost");
  boundTexture = texture->id;
  if (texture->toneMapCache)
    updateToneMappedTexture(texture);
}

void RecordingRenderer::setColor(float red, float green, float blue, float alpha) {
  record(Call{"setColor", {red, green, blue, alpha}});
}

void RecordingRenderer::setLineWidth(float w) { record(Call{"setLineWidth", {w}}); }

void RecordingRenderer::renderText(double x, double y, double z, const std::string& text,
                                   int fontHeight, int tabOffset) {
  record(Call{"renderText", {x, y, z, double(fontHeight), double(tabOffset)}, text});
}

// Joins one box per character, from fontHeight above the baseline to 4 below it. With a height of
// 10, "a\nb" has baselines 0 and 12, so the boxes span -10 to 4 and 2 to 16, together -10 to 16.
// Line breaks and tabs add no box of their own.
TextExtent RecordingRenderer::measureText(const std::string& text, int fontHeight, int tabOffset) {
  TextExtent extent;
  double x = 0, baseline = 0;
  for (unsigned char c : text) {
    if (c == '\n') {
      x = 0;
      baseline += fontHeight + 2;
    } else if (c == '\t') {
      // A tab goes to a fixed column counted from the line's start, wherever x was, so a second
      // tab on a line returns to the same place.
      x = tabOffset;
    } else if ((c & 0xC0) != 0x80) { // one advance per UTF-8 character
      // In "é", the bytes C3 A9, C3 gets the box and A9 is skipped as a continuation byte.
      extent = extent.united(TextExtent{x, baseline - fontHeight, x + glyphWidth, baseline + 4});
      x += glyphWidth;
    }
  }
  return extent;
}

void RecordingRenderer::setModelviewMatrix(const double* m) {
  // Reads sixteen numbers from m and keeps its own copy of them.
  record(Call{"setModelviewMatrix", std::vector<double>(m, m + 16)});
}

void RecordingRenderer::setProjectionMatrix(const double* m) {
  record(Call{"setProjectionMatrix", std::vector<double>(m, m + 16)});
}

// Returns copies in call order, which stay valid when more calls are recorded.
std::vector<RecordingRenderer::Call> RecordingRenderer::callsNamed(const std::string& name) const {
  std::vector<Call> found;
  for (const Call& c : calls)
    if (c.name == name)
      found.push_back(c);
  return found;
}

int RecordingRenderer::count(const std::string& name) const {
  int n = 0;
  for (const Call& c : calls)
    n += c.name == name;
  return n;
}
