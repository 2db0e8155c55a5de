#include "libimageio/TileCompression.h"

IImageTileCompression* makeNOPImageTileCompression(const std::string&, const PixelFormat&, int,
                                                   int) {
  return nullptr;
}
IImageTileCompression* makeZIPImageTileCompression(const std::string&, const PixelFormat&, int,
                                                   int) {
  return nullptr;
}
IImageTileCompression* makeJPEGImageTileCompression(const std::string&, const PixelFormat&, int,
                                                    int) {
  return nullptr;
}
