/*
 * Builds an image whose class follows from its source's geometry.
 */
#include "viewer/ImageFactory.h"

#include "viewer/Cube.h"
#include "viewer/Flat.h"

IImage* createImage(const std::string& url) {
  return createImage(std::shared_ptr<IImageTileSource>(openImageSourceForReading(url)));
}

IImage* createImage(std::shared_ptr<IImageTileSource> source) {
  // The source is read before it is moved on, so it must not be null.
  if (source->geometry == ImageGeometry::cube)
    return new Cube(std::move(source));
  return new Flat(std::move(source));
}
