#pragma once
// How the pixels of an output face are made from rows of the input picture. Each
// output pixel is a tent-filtered average of the input pixels around the point it
// looks at, the tent as wide as the pixel's footprint on the input (at least one
// input pixel, so that magnifying interpolates): a face pixel that covers many
// input pixels averages them all instead of picking one, and two faces that meet
// at an edge sample the same continuous picture there, so no seam appears.

#include "libimageio/ImagePyramidWriter.h"

#include <vector>

// The input rows held at one time: rows first .. first + count - 1 of the picture,
// kept in a ring so that a row that is no longer needed makes room for the next.
class RowWindow {
public:
  RowWindow(int width, int capacity);
  int width() const { return columns; }
  int capacity() const { return rowsHeld; }
  // Three floats a pixel.
  float* row(int y) {
    return storage.data() + static_cast<std::size_t>(y % rowsHeld) * 3 * columns;
  }
  const float* row(int y) const {
    return storage.data() + static_cast<std::size_t>(y % rowsHeld) * 3 * columns;
  }

private:
  int columns;
  int rowsHeld;
  std::vector<float> storage;
};

class FaceSampler {
public:
  virtual ~FaceSampler();
  // The first and last input rows that the pixels x0 .. x0 + width - 1,
  // y0 .. y0 + height - 1 of `face` reach, their filters included.
  virtual void rowRange(int face, int x0, int y0, int width, int height, int& first,
                        int& last) const = 0;
  // Fills `tile` (already of the block's size) with those pixels; every row that
  // rowRange() named must be in `rows`.
  virtual void sample(const RowWindow& rows, int face, int x0, int y0, RgbImage& tile) const = 0;
};

// A latitude-longitude picture onto a cube face of `faceSide` pixels. The picture
// follows OpenEXR's convention for such maps (which exrenvmap reads), so that both
// make the same cube of one picture: the first row looks straight up and the last
// straight down; the first and the last column both look ahead (face 0), the
// middle column behind (face 2), the column a quarter in from the left to the
// right (face 1) and the one three quarters in to the left (face 3).
//
// A stitched panorama usually has its seam at those first and last columns, so
// its cube would open facing the seam. `yaw` (radians) turns the picture about
// the vertical axis first, the way the viewer's pan angle grows: what the cube
// would show at pan angle `yaw` is then what it shows ahead.
class LatLongSampler : public FaceSampler {
public:
  LatLongSampler(int inputWidth, int inputHeight, int faceSide, double yaw = 0);
  void rowRange(int face, int x0, int y0, int width, int height, int& first,
                int& last) const override;
  void sample(const RowWindow& rows, int face, int x0, int y0, RgbImage& tile) const override;

private:
  struct Footprint {
    double x, y;             // where the pixel looks, in input pixels
    double radiusX, radiusY; // the tent's half widths, in input pixels
  };
  Footprint footprint(int face, int x, int y) const;

  int inputWidth, inputHeight, faceSide;
  double yaw;
};

// A picture scaled to `outputWidth` x `outputHeight` (unchanged when the sizes
// agree): for flat images and for cube faces given one picture each.
class ScaledSampler : public FaceSampler {
public:
  ScaledSampler(int inputWidth, int inputHeight, int outputWidth, int outputHeight);
  void rowRange(int face, int x0, int y0, int width, int height, int& first,
                int& last) const override;
  void sample(const RowWindow& rows, int face, int x0, int y0, RgbImage& tile) const override;

private:
  int inputWidth, inputHeight;
  double scaleX, scaleY, radiusX, radiusY;
};
