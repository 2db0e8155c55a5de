#pragma once
// Colour statistics of one tile's pixels, from which automatic white balance and
// the evening out of an image set are worked out.

#include "libutil/MemoryBlock.h"
#include "libutil/PixelFormat.h"

#include <array>

// The mean of each channel; (1, 1, 1) for integer formats, which carry no light
// values.
std::array<double, 3> tileAverageColour(const MemoryBlock<char>& pixels, const PixelFormat& format);
// The mean of each channel relative to its pixel's grey, normalised to a mean of 1;
// (1, 1, 1) for integer formats and for tiles without a lit pixel.
std::array<double, 3> tileChromaticity(const MemoryBlock<char>& pixels, const PixelFormat& format);
