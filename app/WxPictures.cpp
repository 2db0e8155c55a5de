/*
 * Copies drawn pictures pixel by pixel into a wxImage, from which the cursors and the icon are
 * made.
 */
#include "app/WxPictures.h"

#include <wx/bitmap.h>
#include <wx/imagbmp.h>

wxImage pictureImage(const Picture& picture) {
  wxImage image(picture.width, picture.height);
  // Creates the alpha channel that the per-pixel SetAlpha below writes to.
  image.SetAlpha();
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const std::uint32_t pixel = picture.at(x, y);
      // Each cast keeps the lowest byte: 0xFFFFE000 gives red 255, green 224, blue 0.
      image.SetRGB(x, y, static_cast<unsigned char>(pixel >> 16),
                   static_cast<unsigned char>(pixel >> 8), static_cast<unsigned char>(pixel));
      image.SetAlpha(x, y, static_cast<unsigned char>(pixel >> 24));
    }
  return image;
}

wxCursor viewerCursor(const std::string& name) {
  wxImage image = pictureImage(cursorPicture(name));
  // Set before the cursor is built, which reads the hot spot from the image.
  image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, cursorHotSpot);
  image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, cursorHotSpot);
  return wxCursor(image);
}

wxIcon programIcon() {
  wxIcon icon;
  icon.CopyFromBitmap(wxBitmap(pictureImage(iconPicture())));
  return icon;
}
