#pragma once
// How much of the current view the viewer's last frame drew at the level it aims
// for: what a picture of the view waits for, asked after every frame by the
// window's idle loop or by a tool. A tile drawn from a coarser ancestor or from
// its finer children, or not at all, is still wanted.

#include <string>

struct ViewCompleteness {
  // Tiles of the target level inside the view, and those of them held loaded.
  int heldTiles = 0;
  int wantedTiles = 0;
  // Whether the last frame drew the current image at the current view and size,
  // with no opening in progress; a loading frame, a view changed since or a
  // window resized since is not the view.
  bool viewDrawn = false;
  // The message of the failure that stopped the tile loader (an image that could
  // not be read); empty while it loads.
  std::string failure;

  bool isComplete() const { return viewDrawn && failure.empty() && heldTiles == wantedTiles; }
  bool hasFailed() const { return !failure.empty(); }
};
