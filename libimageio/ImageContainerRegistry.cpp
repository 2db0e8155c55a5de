/*
 * Opens image sources, sinks and tile compressions by asking a list of factories which of them
 * takes the argument. Each open function goes through firstTaker, which fills the lists and then
 * tries the factories in order. Whatever goes wrong on the way is caught once and thrown again as
 * EIosFailure, with a message that names the image or compression.
 */
#include "libimageio/ImageContainerRegistry.h"

#include "libutil/Exceptions.h"
#include "libutil/Translate.h"
#include "libutil/UrlForDisplay.h"

#include <sstream>

namespace {
// Tries the factories of one list in order; the first non-null result wins.
template <typename Result, typename List, typename... Args>
Result* firstTaker(const std::string& noTaker, const Args&... args) {
  // Has to come before the loop: with nothing registered the lists are empty and the search would
  // end in noTaker.
  registerImageContainers();
  // Null moves on to the next factory, but an exception ends the search, so a factory that
  // recognises its argument and fails is not followed by later ones.
  for (const auto& factory : List::factories())
    if (Result* result = factory(args...))
      return result;
  throw EIosFailure(std::ostringstream() << noTaker);
}
} // namespace

namespace {
// What the user can correct a URL after.
std::string unreadableForm() {
  return translate("unknown image format. Images are read from a folder of tiles (a path, or an "
                   "http:// URL, ending in '/'), a tiled OpenEXR file ending in '.exr', or a "
                   "database URL starting with 'pq://' or 'odbc://'");
}
} // namespace

IImageTileSource* openImageSourceForReading(const std::string& url) {
  try {
    IImageTileSource* source =
        firstTaker<IImageTileSource, IImageTileSource>(unreadableForm(), url);
    // Replaces whatever the factory left in url, so it has to follow the opening.
    source->url = urlForDisplay(url);
    return source;
  } catch (const std::exception& e) {
    throw EIosFailure(std::ostringstream() << translate("Error opening image '%1' for reading: %2",
                                                        {urlForDisplay(url), fullStop(e.what())}));
  }
}

IImageTileSink* openImageSinkForWriting(const ImageTileContainerParameters& parameters) {
  try {
    return firstTaker<IImageTileSink, IImageTileSink>(translate("unknown image format"),
                                                      parameters);
  } catch (const std::exception& e) {
    throw EIosFailure(std::ostringstream()
                      << translate("Error opening image '%1' for writing: %2",
                                   {urlForDisplay(parameters.url), fullStop(e.what())}));
  }
}

IImageTileCompression* makeTileCompression(const std::string& name, const PixelFormat& pixelFormat,
                                           int tileWidth, int tileHeight) {
  try {
    // The result type is named because it cannot be deduced from the arguments; the second type
    // supplies the list.
    return firstTaker<IImageTileCompression, IImageTileCompression>(
        translate("unknown image tile compression"), name, pixelFormat, tileWidth, tileHeight);
  } catch (const std::exception& e) {
    throw EIosFailure(std::ostringstream() << translate(
                          "Error creating image tile compression '%1' for pixelFormat '%2': %3",
                          {name, pixelFormat.toString(), fullStop(e.what())}));
  }
}
