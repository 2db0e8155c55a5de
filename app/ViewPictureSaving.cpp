#include "app/ViewPictureSaving.h"

#include "libimageio/PictureWriter.h"
#include "libutil/Exceptions.h"
#include "libutil/Translate.h"
#include "viewer/PictureTexts.h"
#include "viewer/Renderer.h"

#include <chrono>
#include <stdexcept>

void ViewPictureSaving::start(const std::string& to) {
  path = to;
  // The first progress line comes with the next tick; until then the window says
  // nothing new, and a view already whole is written at once.
}

void ViewPictureSaving::cancel() {
  if (path.empty())
    return;
  path.clear();
  viewer.showNotice(std::string());
}

std::string ViewPictureSaving::progressText(std::size_t held, std::size_t total) {
  return translate("Loading tiles for the picture: %1 of %2 (Esc cancels)",
                   {std::to_string(held), std::to_string(total)});
}

bool ViewPictureSaving::poll() {
  if (path.empty())
    return false;
  // Whatever goes wrong, the picture waits no more and its line goes.
  struct Forget {
    ViewPictureSaving& saving;
    bool done = true;
    ~Forget() {
      if (done)
        saving.cancel();
    }
  } forget{*this};
  if (!viewer.isOpening() && !viewer.hasCurrentImage())
    throw std::runtime_error(translate("There is no image to save as a picture."));
  ViewCompleteness tiles = viewer.getViewCompleteness();
  if (tiles.hasFailed())
    throw std::runtime_error(tiles.failure);
  // The picture is the frame drawn now, without the progress line: written only
  // when that very frame held the whole view.
  if (tiles.isComplete()) {
    viewer.showNotice(std::string());
    if (!viewer.render(false))
      throw std::runtime_error(translate("The view cannot be drawn: the picture is not saved."));
    tiles = viewer.getViewCompleteness();
    if (tiles.hasFailed())
      throw std::runtime_error(tiles.failure);
    if (tiles.isComplete()) {
      writePicture(path, viewer.getRenderer()->readFrame(), pictureTexts(viewer));
      return true;
    }
  }
  forget.done = false;
  // Shown again before the notice would time out, and when the count moves: not
  // at every tick, which would draw the window at the timer's rate.
  const std::string text = progressText(static_cast<std::size_t>(tiles.heldTiles),
                                        static_cast<std::size_t>(tiles.wantedTiles));
  const auto now = std::chrono::steady_clock::now();
  if (viewer.getNotice() != text || now - lineShown > std::chrono::seconds(1)) {
    viewer.showNotice(text);
    lineShown = now;
  }
  return false;
}
