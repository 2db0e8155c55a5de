#pragma once
#include "libimageio/ImageTileContainer.h"

// Factories of the tile compressions (see ImageTileContainer.h).
IImageTileCompression* makeNOPImageTileCompression(const std::string& name,
                                                   const PixelFormat& pixelFormat, int tileWidth,
                                                   int tileHeight);
IImageTileCompression* makeZIPImageTileCompression(const std::string& name,
                                                   const PixelFormat& pixelFormat, int tileWidth,
                                                   int tileHeight);
IImageTileCompression* makeJPEGImageTileCompression(const std::string& name,
                                                    const PixelFormat& pixelFormat, int tileWidth,
                                                    int tileHeight);
