// Text drawn by the OpenGL renderer: its pixels lie where measureText says they
// will (the panels are sized by it), and it needs no display connection of its own.

#include "GlFixture.h"

#include "render/gl/BitmapFont.h"

#include <algorithm>
#include <string>

namespace {

// The smallest rectangle holding every lit pixel; empty when none is.
TextExtent litBox(const Pixels& pixels) {
  TextExtent box;
  bool any = false;
  for (unsigned y = 0; y < pixels.height; ++y)
    for (unsigned x = 0; x < pixels.width; ++x)
      if (pixels.at(x, y, 0) != 0 || pixels.at(x, y, 1) != 0 || pixels.at(x, y, 2) != 0) {
        const TextExtent pixel{double(x), double(y), x + 1.0, y + 1.0};
        box = any ? box.united(pixel) : pixel;
        any = true;
      }
  return box;
}

constexpr double textX = 20, textY = 40;
constexpr int tabOffset = 90;

} // namespace

class BitmapTextTest : public GlRendererTest {
protected:
  Pixels drawn(const std::string& text, int fontHeight) {
    renderer->beginFrame();
    renderer->setPixelMode(true);
    renderer->setColor(1, 1, 1, 1);
    renderer->renderText(textX, textY, 0, text, fontHeight, tabOffset);
    Pixels pixels = readBack();
    renderer->setPixelMode(false);
    renderer->endFrame();
    return pixels;
  }
};

TEST_F(BitmapTextTest, GlyphsLieInsideTheMeasuredExtentAndFillItsHeight) {
  struct Case {
    const char* text;
    int fontHeight;
  };
  // Accents reach the top of a line, descenders its bottom; a tab and a line
  // break move the pen as the panels expect.
  const Case cases[] = {
      {"\xC3\x89gypt", 12},
      {"\xC3\x89gypt", 18},
      {"fov\t: 90 deg", 12},
      {"line\njumps", 12},
      {"\xC3\x84pfel\n\xC3\x9C"
       "ber\tq",
       18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.fontHeight));
    const TextExtent measured = renderer->measureText(c.text, c.fontHeight, tabOffset);
    const TextExtent lit = litBox(drawn(c.text, c.fontHeight));
    ASSERT_FALSE(lit.empty());
    EXPECT_GE(lit.left, textX + measured.left);
    EXPECT_LE(lit.right, textX + measured.right);
    EXPECT_GE(lit.top, textY + measured.top);
    EXPECT_LE(lit.bottom, textY + measured.bottom);
    // The extent is not merely large: the glyphs fill most of it.
    EXPECT_GE(lit.height(), 0.7 * measured.height());
    EXPECT_GE(lit.width(), measured.width() - 2);
  }
}

TEST_F(BitmapTextTest, TabsAndLineBreaksMoveThePen) {
  const Pixels tabbed = drawn("i\ti", 12);
  // Nothing between the first glyph and the tab stop, the second glyph after it.
  EXPECT_TRUE(tabbed.anyLit(unsigned(textX), 0, unsigned(textX) + 6, windowHeight));
  EXPECT_FALSE(
      tabbed.anyLit(unsigned(textX) + 6, 0, unsigned(textX) + tabOffset - 1, windowHeight));
  EXPECT_TRUE(tabbed.anyLit(unsigned(textX) + tabOffset - 1, 0, unsigned(textX) + tabOffset + 6,
                            windowHeight));

  const Pixels broken = drawn("H\nH", 12);
  const unsigned nextLine = unsigned(textY) + 12 + 2;
  EXPECT_TRUE(broken.anyLit(0, unsigned(textY) - 10, windowWidth, unsigned(textY)));
  EXPECT_TRUE(broken.anyLit(0, nextLine - 10, windowWidth, nextLine));
}

TEST_F(BitmapTextTest, AGlyphTheFaceLacksIsDrawnAsAQuestionMark) {
  // A private-use code point: no face maps it.
  const std::string missing = "\xEE\x80\x80";
  const TextExtent measured = renderer->measureText(missing, 12, tabOffset);
  const TextExtent question = renderer->measureText("?", 12, tabOffset);
  EXPECT_EQ(measured.width(), question.width());
  const Pixels a = drawn(missing, 12), b = drawn("?", 12);
  EXPECT_TRUE(b.anyLit(0, 0, windowWidth, windowHeight));
  EXPECT_EQ(a.rgb, b.rgb);
}

TEST(BitmapFont, ComesWithoutAnyDisplay) {
  // No X server is named: the glyphs come from the font files alone.
  BitmapFont* font = BitmapFont::forHeight(18);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font, BitmapFont::forHeight(18));
  const BitmapFont::Glyph& h = font->glyph('H');
  EXPECT_GT(h.width, 0);
  EXPECT_GT(h.advance, h.width / 2);
  EXPECT_EQ(h.rows.size(), std::size_t((h.width + 7) / 8 * h.height));
  EXPECT_GT(font->lineHeight(), 18 * 9 / 10);
  EXPECT_GT(font->descent(), 0);
}
