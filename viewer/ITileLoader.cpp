/*
 * Defines the interface's virtual destructor, once for all loaders.
 */
#include "viewer/ITileLoader.h"

ITileLoader::~ITileLoader() = default;
