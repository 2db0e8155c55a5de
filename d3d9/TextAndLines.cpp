// The D3DX font and line objects. Glyphs come from FreeType in a face that
// fontconfig chooses for the requested name and weight ("Arial" finds a
// metric-compatible face such as Liberation Sans); both keep their device alive.

#include "Device.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace kvd3d9 {

namespace {

// One FreeType library for the process, made on first use and kept: faces of
// several fonts share it, and the device's thread is the only one that uses it.
FT_Library freeType() {
  // A failed initialisation leaves the pointer null for good, since call_once does not run again
  // once its lambda has returned; D3DXCreateFontA then answers D3DERR_NOTAVAILABLE on each call.
  static std::once_flag once;
  static FT_Library library = nullptr;
  std::call_once(once, [] {
    if (FT_Init_FreeType(&library) != 0)
      library = nullptr;
  });
  return library;
}

// The file and face index that fontconfig matches to `face` in `weight`.
bool findFont(const char* face, UINT weight, BOOL italic, std::string& file, int& index) {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = FcInit() == FcTrue; });
  if (!ready)
    return false;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face));
  FcPatternAddInteger(pattern, FC_WEIGHT, weight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // The substitutions must run before the match: the first applies the configured aliases that
  // lead from the requested family to an installed one, the second fills in what the pattern
  // leaves unset. The match is the closest font, so an unknown name usually still yields one.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match)
    return false;
  // The path belongs to the matched pattern, so it is copied into `file` before the pattern is
  // destroyed.
  FcChar8* path = nullptr;
  bool found = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch;
  if (found)
    file = reinterpret_cast<const char*>(path);
  // The index picks a face inside a collection file that holds several; without one the first face
  // is taken.
  if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch)
    index = 0;
  FcPatternDestroy(match);
  return found;
}

// Decodes one UTF-8 sequence at text[i] and advances i; a byte that does not
// start a valid sequence stands for itself (Latin-1).
unsigned nextCodePoint(const char* text, std::size_t length, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // The length comes from the lead byte's high bits; 0 marks a byte that cannot lead, such as a
  // stray continuation byte.
  const std::size_t count = lead < 0x80             ? 1
                            : (lead & 0xE0) == 0xC0 ? 2
                            : (lead & 0xF0) == 0xE0 ? 3
                            : (lead & 0xF8) == 0xF0 ? 4
                                                    : 0;
  // A sequence cut off by the end of the text also falls back to its lead byte, so nothing at or
  // beyond `length` is read.
  if (count <= 1 || i + count > length) {
    ++i;
    return lead;
  }
  // The shift leaves the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For 0xC3 0xA9 the lead gives 3, and (3 << 6) | 0x29 is 0xE9.
  unsigned codePoint = lead & (0x7Fu >> count);
  for (std::size_t k = 1; k < count; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return lead;
    }
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3Fu);
  }
  i += count;
  return codePoint;
}

// Lays text out in whole pixels and queues it as a single glyphs command. It owns the FreeType
// face and caches each rendered glyph by code point, so a character is rasterised once per font.
class Font final : public Counted<ID3DXFont> {
public:
  Font(Device* device, FT_Face face) : device(device), face(face) {
    device->AddRef();
    // FreeType metrics are in 1/64 pixel and the descender is negative below the baseline: an
    // ascender of 960 and a descender of -256 give 15 and a line height of 19.
    ascender = static_cast<int>(std::lround(face->size->metrics.ascender / 64.0));
    lineHeight = static_cast<int>(
        std::lround((face->size->metrics.ascender - face->size->metrics.descender) / 64.0));
  }
  ~Font() override {
    FT_Done_Face(face);
    device->Release();
  }

  int DrawTextA(ID3DXSprite* sprite, const char* text, int count, RECT* rect, DWORD format,
                D3DCOLOR colour) override {
    if (sprite || !text || !rect)
      return 0;
    // Measuring touches only the font, so it works outside a scene and on a lost device, where
    // drawing returns 0.
    const bool measuring = (format & DT_CALCRECT) != 0;
    if (!measuring && (!device->isInScene() || device->isLost()))
      return 0;
    const std::size_t length = count < 0 ? std::strlen(text) : static_cast<std::size_t>(count);
    const int tab = 8 * glyph(' ').advance;
    Command command{Command::glyphs};
    command.colour = colour;
    int x = static_cast<int>(rect->left);
    int baseline = static_cast<int>(rect->top) + ascender;
    int lines = 1;
    int right = x;
    // A zero byte ends the text even when `count` reaches further.
    for (std::size_t i = 0; i < length && text[i];) {
      const unsigned codePoint = nextCodePoint(text, length, i);
      if (codePoint == '\n') {
        x = static_cast<int>(rect->left);
        baseline += lineHeight;
        ++lines;
        continue;
      }
      if (codePoint == '\r')
        continue;
      if (codePoint == '\t') {
        // Moves to the next stop strictly to the right, counted from the left edge: with left 10,
        // tab 32 and x 50, 40 / 32 + 1 is 2 and x becomes 74. The test avoids dividing by zero
        // when the space has no advance.
        if (tab > 0)
          x = static_cast<int>(rect->left) + ((x - static_cast<int>(rect->left)) / tab + 1) * tab;
        continue;
      }
      const Glyph& g = glyph(codePoint);
      // FreeType's top offset counts upwards from the baseline while window rows grow downwards,
      // hence the subtraction.
      if (g.mask)
        command.placements.push_back(GlyphPlacement{x + g.left, baseline - g.top, g.mask});
      x += g.advance;
      right = std::max(right, x);
    }
    if (measuring) {
      // The advances, and any ink that overhangs them.
      for (const GlyphPlacement& placement : command.placements)
        right = std::max(right, placement.x + placement.mask->width);
      // Left and top stay as given; empty text measures as one line of zero width.
      rect->right = right;
      rect->bottom = rect->top + lines * lineHeight;
    } else if (!command.placements.empty()) {
      device->queue(std::move(command));
    }
    return lines * lineHeight;
  }
  HRESULT OnLostDevice() override { return D3D_OK; }
  HRESULT OnResetDevice() override { return D3D_OK; }

private:
  struct Glyph {
    // Shared with queued commands, so the mask outlives the font if that is released before the
    // flush.
    std::shared_ptr<const GlyphMask> mask; // null for a glyph without pixels
    int left = 0, top = 0, advance = 0;
  };

  const Glyph& glyph(unsigned codePoint) {
    auto found = glyphs.find(codePoint);
    if (found != glyphs.end())
      return found->second;
    // The entry is inserted before loading, so a glyph that fails twice stays cached with no mask
    // and no advance and is not tried again.
    Glyph& g = glyphs[codePoint];
    if (FT_Load_Char(face, codePoint, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0 &&
        FT_Load_Char(face, '?', FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0)
      return g;
    const FT_GlyphSlot slot = face->glyph;
    g.advance = static_cast<int>(std::lround(slot->advance.x / 64.0));
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    const FT_Bitmap& bitmap = slot->bitmap;
    // The advance is already set, so a space still moves the pen though it has no mask.
    if (bitmap.width == 0 || bitmap.rows == 0 || bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
      return g;
    auto mask = std::make_shared<GlyphMask>();
    mask->width = static_cast<int>(bitmap.width);
    mask->height = static_cast<int>(bitmap.rows);
    mask->coverage.resize(static_cast<std::size_t>(mask->width) * mask->height);
    // Copied row by row because FreeType's rows may be padded, while the mask is tightly packed.
    for (int y = 0; y < mask->height; ++y)
      std::memcpy(mask->coverage.data() + static_cast<std::size_t>(y) * mask->width,
                  bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch,
                  static_cast<std::size_t>(mask->width));
    g.mask = std::move(mask);
    return g;
  }

  Device* device;
  FT_Face face;
  int ascender = 0, lineHeight = 0;
  std::map<unsigned, Glyph> glyphs;
};

// Turns a polyline into separate line commands. Begin and End only check that they alternate; Draw
// does not look at `begun`.
class Line final : public Counted<ID3DXLine> {
public:
  explicit Line(Device* device) : device(device) { device->AddRef(); }
  ~Line() override { device->Release(); }

  HRESULT SetWidth(float value) override {
    // Written as a negation so that NaN is refused along with zero and negative widths.
    if (!(value > 0))
      return D3DERR_INVALIDCALL;
    width = value;
    return D3D_OK;
  }
  float GetWidth() override { return width; }
  HRESULT SetAntialias(BOOL value) override {
    antialias = value != 0;
    return D3D_OK;
  }
  BOOL GetAntialias() override { return antialias; }
  HRESULT Begin() override {
    if (begun)
      return D3DERR_INVALIDCALL;
    begun = true;
    return D3D_OK;
  }
  HRESULT Draw(const D3DXVECTOR2* vertices, DWORD count, D3DCOLOR colour) override {
    if (!vertices || count < 2 || !device->isInScene())
      return D3DERR_INVALIDCALL;
    if (device->isLost())
      return D3D_OK;
    // Each pair of neighbours makes one segment, so 4 points queue 3 commands. Width and
    // antialiasing are copied into each, and later setter calls leave queued lines unchanged.
    for (DWORD i = 0; i + 1 < count; ++i) {
      Command command{Command::line};
      command.x0 = vertices[i].x;
      command.y0 = vertices[i].y;
      command.x1 = vertices[i + 1].x;
      command.y1 = vertices[i + 1].y;
      command.width = width;
      command.antialias = antialias;
      command.colour = colour;
      device->queue(std::move(command));
    }
    return D3D_OK;
  }
  HRESULT End() override {
    if (!begun)
      return D3DERR_INVALIDCALL;
    begun = false;
    return D3D_OK;
  }
  HRESULT OnLostDevice() override { return D3D_OK; }
  HRESULT OnResetDevice() override { return D3D_OK; }

private:
  Device* device;
  float width = 1;
  bool antialias = false;
  bool begun = false;
};

} // namespace

} // namespace kvd3d9

using namespace kvd3d9;

extern "C" {

// Finds a font file, opens and sizes its face, then hands the face to a new Font. The unnamed
// parameters are ignored. Once the arguments pass, `*font` is null on every error return.
__attribute__((visibility("default"))) HRESULT
D3DXCreateFontA(IDirect3DDevice9* device, int height, UINT, UINT weight, UINT, BOOL italic, DWORD,
                DWORD, DWORD, DWORD, const char* faceName, ID3DXFont** font) {
  if (!device || !font || !faceName || height == 0)
    return D3DERR_INVALIDCALL;
  *font = nullptr;
  FT_Library library = freeType();
  std::string file;
  int index = 0;
  if (!library || !findFont(faceName, weight, italic, file, index))
    return D3DERR_NOTAVAILABLE;
  FT_Face face = nullptr;
  if (FT_New_Face(library, file.c_str(), index, &face) != 0)
    return D3DERR_NOTAVAILABLE;
  // A positive height is the cell (ascender to descender), a negative one the em.
  FT_Error error;
  if (height > 0) {
    // The request takes 1/64 pixels, so a height of 20 becomes 1280; the zero width follows the
    // height.
    FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_CELL, 0, static_cast<FT_Long>(height) * 64, 0,
                               0};
    error = FT_Request_Size(face, &request);
  } else {
    error = FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(-height));
  }
  if (error != 0) {
    // No Font owns the face yet, so it is released here.
    FT_Done_Face(face);
    return D3DERR_NOTAVAILABLE;
  }
  *font = new Font(deviceOf(device), face);
  return D3D_OK;
}

__attribute__((visibility("default"))) HRESULT D3DXCreateLine(IDirect3DDevice9* device,
                                                              ID3DXLine** line) {
  if (!device || !line)
    return D3DERR_INVALIDCALL;
  *line = new Line(deviceOf(device));
  return D3D_OK;
}
}
