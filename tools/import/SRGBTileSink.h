#pragma once
// A sink that takes half-float linear tiles, as the pyramid is made and averaged,
// and hands them to a sink of 8-bit sRGB tiles: the form JPEG tiles are stored in,
// and drawn as they are, without tone mapping. Values are clamped to [0, 1], taken
// through the sRGB curve and rounded; so the light must be scaled (--exposure)
// before it comes here.

#include "libimageio/ImageTileSink.h"

#include <array>
#include <memory>

class SRGBTileSink : public IImageTileSink {
public:
  // `parameters` as for a half-float sink; the sink opened for them holds
  // "R=8u G=8u B=8u" pixels. Throws as openImageSinkForWriting does.
  explicit SRGBTileSink(const ImageTileContainerParameters& parameters);
  ~SRGBTileSink() override;

  void writeTile(const MemoryBlockRef<char>& tile, int column, int row, int level,
                 int face) override;
  void finish() override;

  // The 8-bit sRGB code of a half float's bits: NaN and negatives give 0, values
  // of 1 and above 255.
  static unsigned char code(unsigned short halfBits);

private:
  std::unique_ptr<IImageTileSink> target;
  MemoryBlock<char> converted;
};
