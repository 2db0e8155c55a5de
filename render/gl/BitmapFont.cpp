/*
 * Finds a sans-serif font file through fontconfig, loads it with FreeType and draws its glyphs as
 * one-bit bitmaps at the raster position. forHeight makes one font per pixel height and remembers
 * failures as well as fonts. glyph renders a character on first use and caches it, and draw passes
 * the cached bitmap to glBitmap. One lock guards the table of fonts, and each font has its own for
 * its face and glyphs.
 */
#include "render/gl/BitmapFont.h"

#include "libutil/Exceptions.h"

// GLEW must come before any other GL header.
#include <GL/glew.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <string>

// The library and the face, released together; FreeType objects are not safe to
// share between threads, so every use goes through the font's mutex.
struct BitmapFont::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // A face belongs to its library and so goes first. A load that failed halfway leaves null
  // members, which are skipped.
  ~Face() {
    if (face)
      FT_Done_Face(face);
    if (library)
      FT_Done_FreeType(library);
  }
};

namespace {

// The file (and face in it) that fontconfig offers for Helvetica, the face the
// panels were laid out with: a metric-compatible one where it is not installed.
bool sansSerifFile(std::string& file, int& index) {
  if (FcInit() != FcTrue)
    return false;
  FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>("Helvetica:style=Regular"));
  if (!wanted)
    return false;
  FcPatternAddBool(wanted, FC_SCALABLE, FcTrue);
  // The substitutions add the configured aliases and defaults that FcFontMatch expects in the
  // pattern.
  FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
  FcDefaultSubstitute(wanted);
  FcResult result = FcResultNoMatch;
  FcPattern* found = FcFontMatch(nullptr, wanted, &result);
  FcPatternDestroy(wanted);
  if (!found)
    return false;
  FcChar8* path = nullptr;
  const bool named = FcPatternGetString(found, FC_FILE, 0, &path) == FcResultMatch;
  // The path points into the found pattern, so it is copied before the pattern is destroyed.
  if (named)
    file = reinterpret_cast<const char*>(path);
  if (FcPatternGetInteger(found, FC_INDEX, 0, &index) != FcResultMatch)
    index = 0;
  FcPatternDestroy(found);
  return named;
}

// FreeType measures in 64ths of a pixel: 800 is 12.5 and rounds to 13.
int pixels(FT_Pos sixtyFourths) { return static_cast<int>(std::lround(sixtyFourths / 64.0)); }

} // namespace

BitmapFont* BitmapFont::forHeight(int pixelHeight) {
  static std::mutex made;
  static std::map<int, std::unique_ptr<BitmapFont>> fonts;
  static std::map<int, bool> failed;
  std::lock_guard<std::mutex> lock(made);
  auto known = fonts.find(pixelHeight);
  if (known != fonts.end())
    return known->second.get();
  // A height that failed once is not tried again, so its warning is logged only once.
  if (failed[pixelHeight])
    return nullptr;
  auto face = std::make_unique<Face>();
  std::string file;
  int index = 0;
  // The steps run in order and the first failure names the problem; the Face then releases
  // whatever was already made.
  const char* problem = nullptr;
  if (FT_Init_FreeType(&face->library) != 0)
    problem = "FreeType could not start";
  else if (!sansSerifFile(file, index))
    problem = "fontconfig offers no sans-serif face";
  else if (FT_New_Face(face->library, file.c_str(), index, &face->face) != 0 ||
           FT_Set_Pixel_Sizes(face->face, 0, static_cast<FT_UInt>(pixelHeight)) != 0)
    problem = "the face could not be loaded";
  if (problem) {
    failed[pixelHeight] = true;
    logMessage(LOG_WARNING, std::string("OpenGL text is not drawn: ") + problem +
                                (file.empty() ? "" : " ('" + file + "')"));
    return nullptr;
  }
  BitmapFont* font = new BitmapFont(std::move(face));
  // Entries are never erased, so the returned pointer stays valid while the table exists.
  fonts[pixelHeight].reset(font);
  return font;
}

BitmapFont::BitmapFont(std::unique_ptr<Face> loaded) : face(std::move(loaded)) {
  const FT_Size_Metrics& metrics = face->face->size->metrics;
  // The descender is negative below the baseline: 960 and -256 give a line height of 19 and a
  // descent of 4.
  lineSpacing = pixels(metrics.ascender - metrics.descender);
  below = pixels(-metrics.descender);
}

BitmapFont::~BitmapFont() = default;

const BitmapFont::Glyph& BitmapFont::glyph(unsigned codePoint) {
  std::lock_guard<std::mutex> lock(mutex);
  auto known = glyphs.find(codePoint);
  if (known != glyphs.end())
    return known->second;
  // The entry is made before loading, so a character for which even '?' fails stays an empty glyph
  // and is not retried. References into a map survive later insertions, which lets callers keep
  // the result after the lock is gone.
  Glyph& g = glyphs[codePoint];
  const FT_Int32 flags = FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME;
  FT_Face f = face->face;
  if ((FT_Get_Char_Index(f, codePoint) == 0 || FT_Load_Char(f, codePoint, flags) != 0) &&
      FT_Load_Char(f, '?', flags) != 0)
    return g;
  const FT_GlyphSlot slot = f->glyph;
  g.advance = pixels(slot->advance.x);
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  const FT_Bitmap& bitmap = slot->bitmap;
  // A blank such as the space has no bitmap but keeps the advance set above.
  if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO || bitmap.width == 0 || bitmap.rows == 0)
    return g;
  g.width = static_cast<int>(bitmap.width);
  g.height = static_cast<int>(bitmap.rows);
  // Rounds up to whole bytes: 9 pixels take 2. FreeType's pitch may be larger, so only these bytes
  // of each row are copied.
  const std::size_t rowBytes = (bitmap.width + 7) / 8;
  g.rows.resize(rowBytes * bitmap.rows);
  // FreeType's rows run top down, glBitmap's bottom up.
  for (unsigned y = 0; y < bitmap.rows; ++y) {
    const unsigned char* source = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
    std::copy(source, source + rowBytes, g.rows.begin() + (bitmap.rows - 1 - y) * rowBytes);
  }
  return g;
}

void BitmapFont::draw(unsigned codePoint) {
  const Glyph& g = glyph(codePoint);
  // The unpack settings are set to match the layout of rows, and the caller's own come back
  // afterwards.
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
  glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The origin is counted from the bitmap's lower left corner: with height 12 and top 9 it lies 3
  // rows up, so 3 rows fall below the baseline. An empty glyph still moves the raster position.
  glBitmap(g.width, g.height, static_cast<GLfloat>(-g.left), static_cast<GLfloat>(g.height - g.top),
           static_cast<GLfloat>(g.advance), 0.0f, g.rows.empty() ? nullptr : g.rows.data());
  glPopClientAttrib();
}
