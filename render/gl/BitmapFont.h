#pragma once

// Text for the fixed-function pipeline: the glyphs of a sans-serif face that
// fontconfig picks, rendered by FreeType as one-bit bitmaps and drawn with
// glBitmap at the current raster position. Unlike GLUT's bitmap fonts, whose set-up
// opens a display connection of its own and ends the whole process when a window
// manager that has gone left its properties behind, these need no display at all.

#include <map>
#include <memory>
#include <mutex>
#include <vector>

class BitmapFont {
public:
  struct Glyph {
    int width = 0, height = 0;
    // The bitmap's left edge right of the pen, its top edge above the baseline.
    int left = 0, top = 0;
    int advance = 0;
    // Rows from the bottom up, one bit per pixel, the first pixel in the highest
    // bit, each row whole bytes: glBitmap's layout with an unpack alignment of 1.
    std::vector<unsigned char> rows;
  };

  // The font for lines `pixelHeight` pixels apart in the panels, made once and kept
  // for the process. Null when no face can be loaded (no fonts installed): text
  // then takes its room but shows no glyphs.
  static BitmapFont* forHeight(int pixelHeight);

  // Distance from one baseline to the next as the face has it, and how far glyphs
  // reach below the baseline.
  int lineHeight() const { return lineSpacing; }
  int descent() const { return below; }

  // A glyph the face lacks is drawn as '?'. Safe from any thread.
  const Glyph& glyph(unsigned codePoint);
  // Draws the glyph at the raster position and moves the position by its
  // advance; needs a current context.
  void draw(unsigned codePoint);

  ~BitmapFont();
  BitmapFont(const BitmapFont&) = delete;
  BitmapFont& operator=(const BitmapFont&) = delete;

private:
  struct Face;
  explicit BitmapFont(std::unique_ptr<Face> face);

  std::unique_ptr<Face> face;
  int lineSpacing = 0;
  int below = 0;
  std::mutex mutex; // guards glyphs and the face
  std::map<unsigned, Glyph> glyphs;
};
