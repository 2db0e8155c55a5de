#pragma once
// Tone mapping on the CPU, for backends or cards that cannot tone map half-float
// tiles on the GPU: pure functions of the pixels and the settings, and the copy of
// a tile that a texture keeps so that new settings can be applied without the tile.

#include "libutil/ImageData.h"
#include "libutil/MemoryBlock.h"
#include "libutil/PixelFormat.h"
#include "viewer/ToneSettings.h"

#include <vector>

// The renderer's own copy of a tile, so that new settings can be applied without
// the tile; `mapped` says whether `applied` holds the settings last applied.
struct ToneMapCache {
  ImageData source; // contiguous, interleaved
  PixelFormat pixelFormat;
  bool mapped = false;
  ToneSettings applied;
};

constexpr int gammaTableSize = 10000;

// The bytes of the gamma curve at gammaTableSize even steps over 0..1. Below gamma 0
// the curve climbs above 1 (to infinity at 0): such values saturate at 255.
MemoryBlock<unsigned char> gammaCurve(float gamma);

// Whether the CPU path maps pixels alike under both: it ignores desaturation.
bool sameCpuMapping(const ToneSettings& a, const ToneSettings& b);

// The output byte of every half value per channel (3 x 65536 entries, red first).
// NaN and negative samples map to 0, +infinity to 255.
std::vector<unsigned char> toneMapTable(const ToneSettings& settings);
// The same with the gamma curve of settings.gamma made already.
std::vector<unsigned char> toneMapTable(const ToneSettings& settings,
                                        const MemoryBlock<unsigned char>& curve);

// Half-float samples mapped to bytes through a table from toneMapTable; channels
// follow the sample index over the whole image, whatever the pixel size.
ImageData toneMap(const ImageData& source, const std::vector<unsigned char>& table);
ImageData toneMap(const ImageData& source, const ToneSettings& settings);
