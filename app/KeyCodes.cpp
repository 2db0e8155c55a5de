#include "app/KeyCodes.h"

#include <wx/defs.h>

namespace {
// The viewer's numbering had page up and page down here, just before end.
constexpr int viewerPageUp = 312;
constexpr int viewerPageDown = 313;
// Page up to the down arrow: the keys the bindings take through their low byte.
constexpr int firstNavigationKey = viewerPageUp;
constexpr int lastNavigationKey = 319;
} // namespace

int viewerKeyCode(int wxKeyCode) {
  if (wxKeyCode == WXK_PAGEUP)
    return viewerPageUp;
  if (wxKeyCode == WXK_PAGEDOWN)
    return viewerPageDown;
  // End to scroll lock moved down by two when page up and down left their place.
  if (wxKeyCode >= WXK_END && wxKeyCode <= WXK_SCROLL)
    return wxKeyCode + 2;
  return wxKeyCode;
}

char viewerKey(int wxKeyCode) {
  const int code = viewerKeyCode(wxKeyCode);
  const bool character = code > 0 && code < 256;
  const bool navigation = code >= firstNavigationKey && code <= lastNavigationKey;
  return character || navigation ? static_cast<char>(code & 0xFF) : noKey;
}
