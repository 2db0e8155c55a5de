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
      // Characters arrive as themselves.
      {'a', 'a'},
      {'c', 'c'},
      {'*', '*'},
      {' ', ' '},
      {WXK_ESCAPE, 27},
      {WXK_DELETE, 127},
      {0xE4, static_cast<char>(0xE4)}, // a Latin-1 letter
      // The navigation keys in the viewer's numbering, by their low byte.
      {WXK_LEFT, '<'},
      {WXK_RIGHT, '>'},
      {WXK_UP, '='},
      {WXK_DOWN, '?'},
      {WXK_PAGEUP, '8'},
      {WXK_PAGEDOWN, '9'},
      {WXK_END, ':'},
      {WXK_HOME, ';'},
      // Everything else is no key: by its low byte F14 would be "c" (close the
      // images), F3 "X", the shift key "2" (look down), scroll lock "o".
      {WXK_NONE, noKey},
      {WXK_F14, noKey},
      {WXK_F1, noKey},
      {WXK_F3, noKey},
      {WXK_F24, noKey},
      {WXK_SHIFT, noKey},
      {WXK_CONTROL, noKey},
      {WXK_ALT, noKey},
      {WXK_SCROLL, noKey},
      {WXK_NUMLOCK, noKey},
      {WXK_INSERT, noKey},
      {WXK_NUMPAD0, noKey},
      {WXK_NUMPAD_SPACE, noKey},
      {WXK_NUMPAD_LEFT, noKey},
      {WXK_WINDOWS_LEFT, noKey},
      {WXK_SPECIAL20, noKey},
      {WXK_BROWSER_BACK, noKey},
      {0x263A, noKey}, // beyond Latin-1
      {-1, noKey},
  };
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<int>(viewerKey(c.wxCode)), static_cast<int>(c.key))
        << "wx key code " << c.wxCode;
}

TEST(KeyCodesTest, NoKeyOfTheWholeRangeBecomesACharacterByChance) {
  // Every code from 256 on that is not one of the eight navigation keys.
  for (int code = 256; code < 0x10000; ++code) {
    const int viewerCode = viewerKeyCode(code);
    if (viewerCode >= 312 && viewerCode <= 319)
      continue;
    ASSERT_EQ(viewerKey(code), noKey) << "wx key code " << code;
  }
}

TEST(KeyCodesTest, TheViewerNumberingOfTheNavigationKeys) {
  EXPECT_EQ(viewerKeyCode(WXK_PAGEUP), 312);
  EXPECT_EQ(viewerKeyCode(WXK_LEFT), 316);
  EXPECT_EQ(viewerKeyCode(WXK_RIGHT), 318);
  EXPECT_EQ(viewerKeyCode('x'), 'x');
}

} // namespace
