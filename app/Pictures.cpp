/*
 * Draws the cursors and the icon as pixel arrays, testing each pixel's centre against simple
 * geometry, so edges are hard and alpha is either 0 or 255. A cursor begins as an empty Canvas,
 * takes its coloured shapes, gets a black edge from outline() and is moved out by take(). Order
 * matters: a later shape overwrites an earlier one, and details added after outline() get no edge
 * of their own. The icon needs no Canvas: iconPicture() works out one colour per pixel directly.
 */
#include "app/Pictures.h"

#include "libutil/Exceptions.h"
#include "libutil/Translate.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

constexpr std::uint32_t transparent = 0x00000000;
constexpr std::uint32_t black = 0xFF000000;
constexpr std::uint32_t yellow = 0xFFFFE000;
constexpr std::uint32_t red = 0xFFE01010;

// A picture being drawn: shapes fill whole pixels whose centres they cover.
class Canvas {
public:
  // The vector starts zeroed, which equals `transparent`; outline() relies on that to tell drawn
  // pixels from untouched ones.
  explicit Canvas(int side) : picture{side, side, std::vector<std::uint32_t>(side * side)} {}

  // Visits only pixels inside the picture, so a shape may reach past the border and is simply cut
  // off there. The test gets the pixel's centre: pixel (0, 0) is tested at (0.5, 0.5).
  void fill(const std::function<bool(double x, double y)>& inside, std::uint32_t colour) {
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x)
        if (inside(x + 0.5, y + 0.5))
          set(x, y, colour);
  }

  void rectangle(double left, double top, double right, double bottom, std::uint32_t colour) {
    fill([=](double x, double y) { return x >= left && x <= right && y >= top && y <= bottom; },
         colour);
  }

  // A segment of the given thickness with round ends.
  void line(double x0, double y0, double x1, double y1, double thickness, std::uint32_t colour) {
    fill(
        [=](double x, double y) {
          const double dx = x1 - x0, dy = y1 - y0;
          const double lengthSquared = dx * dx + dy * dy;
          // t is the place along the segment nearest to the pixel, 0 at one end and 1 at the
          // other. Clamping it makes the ends round; a segment without length keeps t at 0 and
          // becomes a disc, with no division by zero.
          double t = lengthSquared > 0 ? ((x - x0) * dx + (y - y0) * dy) / lengthSquared : 0;
          t = std::max(0.0, std::min(1.0, t));
          const double ex = x - (x0 + t * dx), ey = y - (y0 + t * dy);
          return ex * ex + ey * ey <= thickness * thickness / 4;
        },
        colour);
  }

  void triangle(double ax, double ay, double bx, double by, double cx, double cy,
                std::uint32_t colour) {
    fill(
        [=](double x, double y) {
          // The sign of this cross product tells on which side of the edge from p to q the pixel
          // lies.
          auto side = [&](double px, double py, double qx, double qy) {
            return (qx - px) * (y - py) - (qy - py) * (x - px);
          };
          const double s0 = side(ax, ay, bx, by), s1 = side(bx, by, cx, cy),
                       s2 = side(cx, cy, ax, ay);
          // Accepts both signs because corners may come in either turning order: the mirrored
          // arrowheads of fourWayCross() turn opposite ways.
          return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
        },
        colour);
  }

  void ring(double cx, double cy, double radius, double thickness, std::uint32_t colour) {
    fill(
        [=](double x, double y) {
          const double d = std::hypot(x - cx, y - cy);
          return std::abs(d - radius) <= thickness / 2;
        },
        colour);
  }

  void disc(double cx, double cy, double radius, std::uint32_t colour) {
    fill([=](double x, double y) { return std::hypot(x - cx, y - cy) <= radius; }, colour);
  }

  // Surrounds everything drawn so far with a one-pixel black edge, so that the
  // cursor stays visible on bright and dark images alike.
  void outline() {
    // Neighbours are looked up in this copy. Reading the live pixels would let each new black
    // pixel count as drawn and spread the edge further.
    const std::vector<std::uint32_t> drawn = picture.pixels;
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x) {
        if (drawn[index(x, y)] != transparent)
          continue;
        bool touches = false;
        for (int dy = -1; dy <= 1 && !touches; ++dy)
          for (int dx = -1; dx <= 1 && !touches; ++dx) {
            const int nx = x + dx, ny = y + dy;
            touches = nx >= 0 && ny >= 0 && nx < picture.width && ny < picture.height &&
                      drawn[index(nx, ny)] != transparent;
          }
        if (touches)
          set(x, y, black);
      }
  }

  // Leaves the canvas without pixels but with its old size, so nothing may be drawn on it
  // afterwards.
  Picture take() { return std::move(picture); }

private:
  std::size_t index(int x, int y) const { return static_cast<std::size_t>(y * picture.width + x); }
  void set(int x, int y, std::uint32_t colour) { picture.pixels[index(x, y)] = colour; }

  Picture picture;
};

constexpr double centre = cursorHotSpot + 0.5; // the middle of the hot-spot pixel

void fourWayCross(Canvas& canvas, double cx, double cy, double reach, double thickness, double head,
                  std::uint32_t colour) {
  canvas.line(cx - reach + head, cy, cx + reach - head, cy, thickness, colour);
  canvas.line(cx, cy - reach + head, cx, cy + reach - head, thickness, colour);
  canvas.triangle(cx - reach, cy, cx - reach + head, cy - head, cx - reach + head, cy + head,
                  colour);
  canvas.triangle(cx + reach, cy, cx + reach - head, cy - head, cx + reach - head, cy + head,
                  colour);
  canvas.triangle(cx, cy - reach, cx - head, cy - reach + head, cx + head, cy - reach + head,
                  colour);
  canvas.triangle(cx, cy + reach, cx - head, cy + reach - head, cx + head, cy + reach - head,
                  colour);
}

// Four arms that leave the middle open, so the aimed-at pixel stays visible.
void crossHair(Canvas& canvas, std::uint32_t colour) {
  // With these numbers the left arm ends in column 13 and the right one starts in column 19. The
  // outline then takes columns 14 and 18, so 3 x 3 transparent pixels remain around the hot spot.
  const double gap = 3, reach = 11;
  canvas.line(centre - reach, centre, centre - gap, centre, 1.5, colour);
  canvas.line(centre + gap, centre, centre + reach, centre, 1.5, colour);
  canvas.line(centre, centre - reach, centre, centre - gap, 1.5, colour);
  canvas.line(centre, centre + gap, centre, centre + reach, 1.5, colour);
}

Picture pan() {
  Canvas canvas(cursorSide);
  fourWayCross(canvas, centre, centre, 13, 3, 5, yellow);
  canvas.outline();
  return canvas.take();
}

Picture move() {
  Canvas canvas(cursorSide);
  // Palm, four fingers of different lengths and the thumb.
  canvas.rectangle(9, 14, 23, 26, yellow);
  canvas.disc(16, 26, 7, yellow);
  const double fingerTops[4] = {8, 5, 6, 9};
  for (int i = 0; i < 4; ++i) {
    const double x = 10.5 + 3.7 * i;
    // Each finger runs down to 16, inside the palm that starts at 14, so no gap opens between
    // them.
    canvas.line(x, fingerTops[i], x, 16, 3, yellow);
  }
  canvas.line(9, 22, 4, 15, 3, yellow);
  canvas.outline();
  // The small four-way cross on the palm.
  fourWayCross(canvas, 16.5, 21.5, 5, 1, 2, black);
  return canvas.take();
}

Picture measureCross(std::uint32_t hairColour) {
  Canvas canvas(cursorSide);
  crossHair(canvas, hairColour);
  // A ruler below right, with its tick marks cut out after the outline.
  canvas.rectangle(20, 25, 31, 29.5, yellow);
  canvas.outline();
  // Even ticks are the longer ones: tick 1 at x 23.3 blackens column 23 in rows 25 and 26, tick 2
  // at x 25.6 blackens column 25 down to row 27.
  for (int tick = 0; tick < 5; ++tick) {
    const double x = 21 + 2.3 * tick;
    canvas.line(x, 25, x, tick % 2 ? 26.5 : 27.5, 0.8, black);
  }
  return canvas.take();
}

Picture measureMagnifier(std::uint32_t hairColour) {
  Canvas canvas(cursorSide);
  crossHair(canvas, hairColour);
  // A magnifying glass above right, its handle pointing down left.
  canvas.ring(25.5, 6.5, 4, 1.6, yellow);
  // The handle starts within the ring's band, 4.5 from its centre, so the two join without
  // covering the glass.
  canvas.line(22.3, 9.7, 19.5, 12.5, 2.2, yellow);
  canvas.outline();
  return canvas.take();
}

} // namespace

// Names must match exactly, case included. The "dis_" names change only the cross hair to red;
// ruler and magnifier stay yellow.
Picture cursorPicture(const std::string& name) {
  if (name == "pan")
    return pan();
  if (name == "move")
    return move();
  if (name == "measure_cross")
    return measureCross(yellow);
  if (name == "measure_mag")
    return measureMagnifier(yellow);
  if (name == "dis_measure_cross")
    return measureCross(red);
  if (name == "dis_measure_mag")
    return measureMagnifier(red);
  throw EInvalidParameter(prefixDetail, std::ostringstream()
                                            << translate("no cursor named '%1'", {name}));
}

Picture iconPicture(int side) {
  Picture picture{side, side, std::vector<std::uint32_t>(static_cast<std::size_t>(side * side))};
  auto rgb = [](double r, double g, double b) {
    // Clamped before scaling, so a channel cannot spill into its neighbour's byte.
    auto channel = [](double v) {
      return static_cast<std::uint32_t>(std::lround(std::max(0.0, std::min(1.0, v)) * 255));
    };
    return 0xFF000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
  };
  // Drawn on a 32-unit square, whatever the size in pixels.
  const double unit = 32.0 / side;
  const double horizon = 19;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const double px = (x + 0.5) * unit, py = (y + 0.5) * unit;
      // Rounded corners.
      const double cx = std::max(std::abs(px - 16) - 12, 0.0),
                   cy = std::max(std::abs(py - 16) - 12, 0.0);
      // Both distances are above zero only in the 4 x 4 corner squares, so straight edges stay
      // whole. At side 32, pixel (0, 0) gives 3.5 and 3.5, or 4.95, and stays transparent; pixel
      // (2, 0) gives 1.5 and 3.5, or 3.81, and is painted.
      if (std::hypot(cx, cy) > 4)
        continue;
      std::uint32_t colour;
      if (py < horizon) {
        const double t = py / horizon;
        colour = rgb(0.15 + 0.7 * t, 0.35 + 0.55 * t, 0.85 + 0.15 * t);
        if (std::hypot(px - 22, py - 8) < 4)
          colour = rgb(1, 0.95, 0.7);
      } else {
        // A ground grid seen in perspective: rows closer together towards the horizon.
        const double depth = 1 / (py - horizon + 0.5);
        // At side 32, py 20.5 gives depth * 6 = 3.0, a line; 22.5 gives 1.5, ground; 23.5 gives
        // 1.2, a line. The first unit below the horizon is left out, since the value falls from 12
        // to 4 there and the lines would crowd together.
        const bool row = std::fmod(depth * 6, 1.0) < 0.25 && py > horizon + 1;
        // Adding 100 keeps the operand of fmod positive left of the middle, where a negative
        // remainder would break the pattern. At px 19.5, py 31.5 the sum is 0.27 + 100.25, its
        // fraction 0.52, within 0.12 of a half: a line.
        const bool column = std::abs(std::fmod((px - 16) * depth + 100.25, 1.0) - 0.5) < 0.12;
        colour = row || column ? rgb(0.75, 0.75, 0.65) : rgb(0.35, 0.28, 0.18);
      }
      picture.pixels[static_cast<std::size_t>(y * side + x)] = colour;
    }
  return picture;
}
