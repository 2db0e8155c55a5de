// What the viewer receives for the keys of a wxWidgets 3 keyboard.

#include "app/KeyCodes.h"

#include <wx/defs.h>

#include <gtest/gtest.h>

namespace {

TEST(KeyCodesTest, KeysArriveAsTheViewerBindsThem) {
  const struct {
    int wxCode;
    char key;
  } cases[] = {
      {'a', 'a'},
      {'*', '*'},
      {' ', ' '},
      {WXK_ESCAPE, 27},
      {WXK_LEFT, '<'},
      {WXK_RIGHT, '>'},
      {WXK_PAGEUP, '8'},
      {WXK_PAGEDOWN, '9'},
      {WXK_END, ':'},
      {WXK_HOME, ';'},
      {WXK_UP, '='},
      {WXK_DOWN, '?'},
      {WXK_SHIFT, '2'},
      {WXK_NUMPAD0, 'F'},
      {WXK_F1, 'V'},
      {WXK_SCROLL, 'o'},
      {WXK_NUMPAD_SPACE, static_cast<char>(WXK_NUMPAD_SPACE & 0xFF)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(viewerKey(c.wxCode), c.key) << "wx key code " << c.wxCode;
}

TEST(KeyCodesTest, TheViewerNumberingOfTheNavigationKeys) {
  EXPECT_EQ(viewerKeyCode(WXK_PAGEUP), 312);
  EXPECT_EQ(viewerKeyCode(WXK_LEFT), 316);
  EXPECT_EQ(viewerKeyCode(WXK_RIGHT), 318);
  EXPECT_EQ(viewerKeyCode('x'), 'x');
}

} // namespace
