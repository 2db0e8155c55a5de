/*
 * Defines the destructors of both interfaces here, out of line.
 */
#include "viewer/TileHost.h"

ITileLoader::~ITileLoader() = default;
IImageHost::~IImageHost() = default;
