#pragma once
// The factory lists through which a path, URL or name becomes an open container or
// compression. A new container is one factory in one of these lists (filled by
// registerImageContainers, ImageContainerRegistry.h) and the file that implements it.

#include "libutil/PixelFormat.h"

#include <functional>
#include <string>
#include <vector>

class ImageTileContainerParameters;
class IImageTileSource;
class IImageTileSink;
class IImageTileCompression;

// A process-wide ordered list of factories of one type, tried in order.
template <typename F> class IFactoryList {
public:
  using Factory = F;
  static std::vector<F>& factories() {
    static std::vector<F> list;
    return list;
  }
};

// A factory returns null when the argument is not for it, a fully opened object
// when it is, and throws when it is for it but opening fails.
using ImageTileSourceFactory = std::function<IImageTileSource*(const std::string& url)>;
using ImageTileSinkFactory =
    std::function<IImageTileSink*(const ImageTileContainerParameters& parameters)>;
using ImageTileCompressionFactory = std::function<IImageTileCompression*(
    const std::string& name, const PixelFormat& pixelFormat, int tileWidth, int tileHeight)>;
