#pragma once
// How the first byte of a fuzzer input selects the compression, pixel format and
// tile size; the rest of the input is the blob. Shared by the fuzz target and the
// seed generator, so that seeds stay valid when the table changes.

#include "libutil/PixelFormat.h"

#include <string>

struct TileCompressionFuzzCase {
  std::string name; // "NONE", "ZIP" or "JPEG"
  PixelFormat format;
  int tileWidth;
  int tileHeight;
};

// selector % 3: NONE, ZIP, JPEG; (selector / 3) % 4: side 1, 8, 16 or 48;
// (selector / 12) % 4: 8-bit RGB, 8-bit RGBA, half RGB, half RGBA (JPEG: always
// 8-bit RGB); (selector / 48) % 2: twice as wide as high.
inline TileCompressionFuzzCase tileCompressionFuzzCase(unsigned char selector) {
  static const char* const names[] = {"NONE", "ZIP", "JPEG"};
  static const int sides[] = {1, 8, 16, 48};
  static const PixelFormat formats[] = {PixelFormat(3, 1, PixelFormat::unsignedInteger),
                                        PixelFormat(4, 1, PixelFormat::unsignedInteger),
                                        PixelFormat(3, 2, PixelFormat::floatingPoint),
                                        PixelFormat(4, 2, PixelFormat::floatingPoint)};
  const int kind = selector % 3;
  const int side = sides[(selector / 3) % 4];
  const bool wide = (selector / 48) % 2 == 1;
  return {names[kind], kind == 2 ? formats[0] : formats[(selector / 12) % 4],
          wide ? 2 * side : side, side};
}
