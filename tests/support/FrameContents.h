#pragma once
// Expectations on a frame that a renderer's readFrame gave back: RGBA8, top row
// first, opaque.

#include "libutil/ImageData.h"

#include <gtest/gtest.h>

// That `frame` is width x height and shows the 8-bit RGB `image` 1:1 with its
// top-left corner at (left, top), and black everywhere else. Reports the first
// few wrong pixels.
inline void expectImageOnBlack(const ImageData& frame, int width, int height,
                               const ImageData& image, int left, int top) {
  ASSERT_EQ(frame.width(), width);
  ASSERT_EQ(frame.height(), height);
  ASSERT_EQ(frame.pixelFormat(), PixelFormat(4, 1, PixelFormat::unsignedInteger));
  int wrong = 0;
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x) {
      const bool inside =
          x >= left && x < left + image.width() && y >= top && y < top + image.height();
      for (int c = 0; c < 4; ++c) {
        const int expected = c == 3 ? 255 : inside ? image(x - left, y - top, c, 0) : 0;
        if (frame(x, y, c, 0) != expected && ++wrong <= 5)
          ADD_FAILURE() << "pixel " << x << ", " << y << " channel " << c << ": "
                        << int(frame(x, y, c, 0)) << " instead of " << expected;
      }
    }
  EXPECT_EQ(wrong, 0) << "channels that differ";
}
