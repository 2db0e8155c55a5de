#pragma once
// Reading one tile's pixels, for the pyramid and the loader's workers alike.

#include "libimageio/ImageTileContainer.h"
#include "libutil/MemoryBlock.h"

// Reads tile (column, row, level, face) of `source` into `pixels`, sized to one
// tile; the part of an edge tile that the source leaves alone holds zeros.
void readTilePixels(IImageTileSource& source, MemoryBlock<char>& pixels, int column, int row,
                    int level, int face);
