#pragma once
// The pointer shapes the viewer asks its window for. The window keeps a picture
// for each; the viewer core draws none and knows no toolkit's cursors.

enum class ViewerCursor {
  // No wish: the behaviors behind decide, and with none of them the window shows
  // `pan`.
  none,
  pan,
  move,
  // The measuring cross (zoomed in: a click takes the direction under it) and the
  // magnifier (a click zooms in first).
  measureCross,
  measureMagnifier,
  // The same where nothing can be measured under the pointer.
  blockedMeasureCross,
  blockedMeasureMagnifier,
};
