#include "tools/import/FaceSamplers.h"

#include "libimageio/CubeFaces.h"
#include "libutil/Exceptions.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double pi = 3.141592653589793;

// Tent weights of the input pixels first .. first + weights.size() - 1 around
// `centre`, normalised to sum to one.
struct Taps {
  int first = 0;
  std::vector<float> weights;
};

void tent(double centre, double radius, Taps& taps) {
  const int first = static_cast<int>(std::ceil(centre - radius));
  const int last = static_cast<int>(std::floor(centre + radius));
  taps.first = first;
  taps.weights.clear();
  double sum = 0;
  for (int i = first; i <= last; ++i) {
    const double w = std::max(0.0, 1 - std::abs(i - centre) / radius);
    taps.weights.push_back(static_cast<float>(w));
    sum += w;
  }
  if (sum <= 0) {
    // A centre exactly between taps of a radius of one: the nearest pixel.
    taps.first = static_cast<int>(std::lround(centre));
    taps.weights.assign(1, 1.0f);
    return;
  }
  for (float& w : taps.weights)
    w = static_cast<float>(w / sum);
}
} // namespace

RowWindow::RowWindow(int width, int capacity)
    : columns(width), rowsHeld(std::max(1, capacity)),
      storage(static_cast<std::size_t>(rowsHeld) * 3 * static_cast<std::size_t>(width)) {}

FaceSampler::~FaceSampler() = default;

// ---------------------------------------------------------------- latitude-longitude

LatLongSampler::LatLongSampler(int w, int h, int side, double turn)
    : inputWidth(w), inputHeight(h), faceSide(side), yaw(std::remainder(turn, 2 * pi)) {}

LatLongSampler::Footprint LatLongSampler::footprint(int face, int x, int y) const {
  double d[3];
  cubeFaceDirection(face, (x + 0.5) / faceSide, (y + 0.5) / faceSide, d);
  // OpenEXR's axes: its z is our -z.
  const double ex = d[0], ey = d[1], ez = -d[2];
  const double horizontal = std::hypot(ex, ez);
  const double length = std::hypot(horizontal, ey);
  const double latitude = std::atan2(ey, horizontal);
  // The pan angle grows towards +x from +z, OpenEXR's longitude the other way
  // round from -z: turning the view by the yaw takes it off the longitude. Kept
  // within one turn so that the columns found stay near the picture.
  double longitude = horizontal == 0 ? 0.0 : std::atan2(ex, ez);
  if (yaw != 0)
    longitude = std::remainder(longitude - yaw, 2 * pi);
  const double spanX = inputWidth - 1, spanY = inputHeight - 1;
  Footprint f;
  f.x = (0.5 - longitude / (2 * pi)) * spanX;
  f.y = (0.5 - latitude / pi) * spanY;
  // The angle a face pixel spans, taken across the line of sight (the larger of
  // its two sides), in input rows and columns; columns crowd towards the poles.
  const double angle = 2.0 / faceSide / length;
  f.radiusY = std::max(1.0, angle / pi * spanY);
  const double across = std::max(std::cos(latitude), 1e-9);
  f.radiusX = std::min(std::max(1.0, angle / across / (2 * pi) * spanX), spanX / 2);
  return f;
}

void LatLongSampler::rowRange(int face, int x0, int y0, int width, int height, int& first,
                              int& last) const {
  double top = inputHeight, bottom = -1;
  auto include = [&](int x, int y) {
    const Footprint f = footprint(face, x, y);
    top = std::min(top, f.y - f.radiusY);
    bottom = std::max(bottom, f.y + f.radiusY);
  };
  // Latitude is monotonic along a face's rows and columns except through a pole,
  // so the block's extremes lie on its rim, or at a pole inside it.
  for (int x = x0; x < x0 + width; ++x) {
    include(x, y0);
    include(x, y0 + height - 1);
  }
  for (int y = y0; y < y0 + height; ++y) {
    include(x0, y);
    include(x0 + width - 1, y);
  }
  const int middle = faceSide / 2;
  const bool holdsPole = (face == 4 || face == 5) && x0 <= middle && middle <= x0 + width &&
                         y0 <= middle && middle <= y0 + height;
  if (holdsPole) {
    if (face == 4)
      top = -1;
    else
      bottom = inputHeight;
  }
  // The centre rows' filters are the widest of a face: a margin for the inside.
  const double margin = std::max(1.0, 2.0 / faceSide / pi * (inputHeight - 1)) + 1;
  first = std::max(0, static_cast<int>(std::floor(top - margin)));
  last = std::min(inputHeight - 1, static_cast<int>(std::ceil(bottom + margin)));
}

void LatLongSampler::sample(const RowWindow& rows, int face, int x0, int y0, RgbImage& tile) const {
  const int period = inputWidth - 1; // first and last column look the same way
  Taps across, down;
  for (int y = 0; y < tile.height; ++y)
    for (int x = 0; x < tile.width; ++x) {
      const Footprint f = footprint(face, x0 + x, y0 + y);
      tent(f.x, f.radiusX, across);
      tent(f.y, f.radiusY, down);
      float r = 0, g = 0, b = 0;
      for (std::size_t j = 0; j < down.weights.size(); ++j) {
        const int row = std::min(std::max(down.first + static_cast<int>(j), 0), inputHeight - 1);
        const float* pixels = rows.row(row);
        float rr = 0, gg = 0, bb = 0;
        int column = across.first % period;
        if (column < 0)
          column += period;
        for (float w : across.weights) {
          const float* p = pixels + 3 * column;
          rr += w * p[0];
          gg += w * p[1];
          bb += w * p[2];
          if (++column == period)
            column = 0;
        }
        const float wy = down.weights[j];
        r += wy * rr;
        g += wy * gg;
        b += wy * bb;
      }
      tile.at(x, y) = RgbPixel{r, g, b};
    }
}

// ---------------------------------------------------------------- scaled

ScaledSampler::ScaledSampler(int iw, int ih, int ow, int oh)
    : inputWidth(iw), inputHeight(ih), scaleX(static_cast<double>(iw) / ow),
      scaleY(static_cast<double>(ih) / oh), radiusX(std::max(1.0, scaleX)),
      radiusY(std::max(1.0, scaleY)) {}

void ScaledSampler::rowRange(int, int, int y0, int, int height, int& first, int& last) const {
  first = std::max(0, static_cast<int>(std::floor((y0 + 0.5) * scaleY - 0.5 - radiusY)));
  last = std::min(inputHeight - 1,
                  static_cast<int>(std::ceil((y0 + height - 0.5) * scaleY - 0.5 + radiusY)));
}

void ScaledSampler::sample(const RowWindow& rows, int, int x0, int y0, RgbImage& tile) const {
  Taps across, down;
  for (int y = 0; y < tile.height; ++y) {
    tent((y0 + y + 0.5) * scaleY - 0.5, radiusY, down);
    for (int x = 0; x < tile.width; ++x) {
      tent((x0 + x + 0.5) * scaleX - 0.5, radiusX, across);
      float r = 0, g = 0, b = 0;
      for (std::size_t j = 0; j < down.weights.size(); ++j) {
        const int row = std::min(std::max(down.first + static_cast<int>(j), 0), inputHeight - 1);
        const float* pixels = rows.row(row);
        float rr = 0, gg = 0, bb = 0;
        for (std::size_t i = 0; i < across.weights.size(); ++i) {
          const int column =
              std::min(std::max(across.first + static_cast<int>(i), 0), inputWidth - 1);
          const float* p = pixels + 3 * column;
          const float w = across.weights[i];
          rr += w * p[0];
          gg += w * p[1];
          bb += w * p[2];
        }
        const float wy = down.weights[j];
        r += wy * rr;
        g += wy * gg;
        b += wy * bb;
      }
      tile.at(x, y) = RgbPixel{r, g, b};
    }
  }
}
