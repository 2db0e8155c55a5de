#include "app/KeyCodes.h"

#include <wx/defs.h>

namespace {
// The viewer's numbering had page up and page down here, just before end.
constexpr int viewerPageUp = 312;
constexpr int viewerPageDown = 313;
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

char viewerKey(int wxKeyCode) { return static_cast<char>(viewerKeyCode(wxKeyCode) & 0xFF); }
