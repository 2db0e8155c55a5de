// The OpenGL renderer's font: glyphs a face lacks, and a font made without any
// display connection of its own. Where text lands is checked with the renderer's
// other tests.

#include "GlFixture.h"

#include "render/gl/BitmapFont.h"

#include <string>

namespace {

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
