#include "Raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvd3d9 {

namespace {

using std::uint32_t;

// a * b / 255, rounded, for bytes.
inline uint32_t mul255(uint32_t a, uint32_t b) {
  const uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

inline uint32_t channel(uint32_t colour, int shift) { return (colour >> shift) & 0xFF; }

inline uint32_t pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// Mixes two packed colours with weight w of b, w in [0, 256], two channels per step.
inline uint32_t lerpPacked(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t v = 256 - w;
  const uint32_t rb = (((a & 0xFF00FFu) * v + (b & 0xFF00FFu) * w + 0x800080u) >> 8) & 0xFF00FFu;
  const uint32_t ag =
      (((a >> 8) & 0xFF00FFu) * v + ((b >> 8) & 0xFF00FFu) * w + 0x800080u) & 0xFF00FF00u;
  return rb | ag;
}

inline int address(int i, int size, bool clamp) {
  if (clamp)
    return i < 0 ? 0 : (i >= size ? size - 1 : i);
  i %= size;
  return i < 0 ? i + size : i;
}

// floor for the texel range, without the library call the baseline instruction
// set makes of std::floor.
inline int floorToInt(float value) {
  const int truncated = static_cast<int>(value);
  return value < static_cast<float>(truncated) ? truncated - 1 : truncated;
}

uint32_t sample(const TexelLevel& level, float u, float v, const TriangleState& state) {
  const int w = level.width, h = level.height;
  const uint32_t* texels = level.texels.data();
  if (!state.linearFilter) {
    const int x = address(floorToInt(u * w), w, state.clampU);
    const int y = address(floorToInt(v * h), h, state.clampV);
    return texels[static_cast<std::size_t>(y) * w + x];
  }
  const float tu = u * w - 0.5f, tv = v * h - 0.5f;
  const int x0 = floorToInt(tu), y0 = floorToInt(tv);
  const float fx = static_cast<float>(x0), fy = static_cast<float>(y0);
  const uint32_t wx = static_cast<uint32_t>((tu - fx) * 256.0f + 0.5f);
  const uint32_t wy = static_cast<uint32_t>((tv - fy) * 256.0f + 0.5f);
  const int xa = address(x0, w, state.clampU), xb = address(x0 + 1, w, state.clampU);
  const std::size_t ya = static_cast<std::size_t>(address(y0, h, state.clampV)) * w;
  const std::size_t yb = static_cast<std::size_t>(address(y0 + 1, h, state.clampV)) * w;
  const uint32_t top = lerpPacked(texels[ya + xa], texels[ya + xb], wx);
  const uint32_t bottom = lerpPacked(texels[yb + xa], texels[yb + xb], wx);
  return lerpPacked(top, bottom, wy);
}

inline bool depthPasses(int function, uint32_t value, uint32_t stored) {
  switch (function) {
  case 1: return false;
  case 2: return value < stored;
  case 3: return value == stored;
  case 4: return value <= stored;
  case 5: return value > stored;
  case 6: return value != stored;
  case 7: return value >= stored;
  default: return true;
  }
}

inline uint32_t blendFactor(int blend, uint32_t sourceAlpha) {
  switch (blend) {
  case 1: return 0;
  case 5: return sourceAlpha;
  case 6: return 255 - sourceAlpha;
  default: return 255;
  }
}

inline uint32_t blend(uint32_t source, uint32_t destination, int sourceBlend,
                      int destinationBlend) {
  const uint32_t alpha = channel(source, 24);
  // Source-alpha blending of opaque or invisible pixels, the common cases.
  if (sourceBlend == 5 && destinationBlend == 6 && (alpha == 255 || alpha == 0))
    return alpha ? source : destination;
  const uint32_t fs = blendFactor(sourceBlend, alpha), fd = blendFactor(destinationBlend, alpha);
  uint32_t out[4];
  for (int i = 0; i < 4; ++i) {
    const uint32_t value =
        mul255(channel(source, i * 8), fs) + mul255(channel(destination, i * 8), fd);
    out[i] = std::min<uint32_t>(value, 255);
  }
  return pack(out[3], out[2], out[1], out[0]);
}

// Source-alpha blending of `colour` with its alpha scaled by `coverage` (0..255).
inline void cover(uint32_t& pixel, uint32_t colour, uint32_t coverage) {
  const uint32_t alpha = mul255(channel(colour, 24), coverage);
  if (alpha == 0)
    return;
  pixel = blend((colour & 0xFFFFFFu) | (alpha << 24), pixel, 5, 6);
}

// A value that varies linearly over the window: value(px, py) = a + dx px + dy py.
struct Plane {
  double a = 0, dx = 0, dy = 0;
  double at(double px, double py) const { return a + dx * px + dy * py; }
};

Plane planeOf(const ScreenVertex v[3], float a0, float a1, float a2, double area) {
  Plane p;
  p.dx = ((a1 - a0) * (static_cast<double>(v[2].y) - v[0].y) -
          (a2 - a0) * (static_cast<double>(v[1].y) - v[0].y)) /
         area;
  p.dy = ((a2 - a0) * (static_cast<double>(v[1].x) - v[0].x) -
          (a1 - a0) * (static_cast<double>(v[2].x) - v[0].x)) /
         area;
  p.a = a0 - p.dx * v[0].x - p.dy * v[0].y;
  return p;
}

uint32_t selectSource(Source source, uint32_t texel, uint32_t diffuse) {
  return source == Source::texture ? texel : diffuse;
}

uint32_t combine(const TriangleState& s, uint32_t texel, uint32_t diffuse) {
  uint32_t rgb = 0;
  switch (s.colourOp) {
  case ColourOp::selectArg1: rgb = selectSource(s.colourArg1, texel, diffuse); break;
  case ColourOp::selectArg2: rgb = selectSource(s.colourArg2, texel, diffuse); break;
  case ColourOp::disable: rgb = diffuse; break;
  case ColourOp::modulate: {
    const uint32_t a = selectSource(s.colourArg1, texel, diffuse);
    const uint32_t b = selectSource(s.colourArg2, texel, diffuse);
    rgb = pack(0, mul255(channel(a, 16), channel(b, 16)), mul255(channel(a, 8), channel(b, 8)),
               mul255(channel(a, 0), channel(b, 0)));
    break;
  }
  }
  uint32_t alpha = 0;
  switch (s.alphaOp) {
  case ColourOp::selectArg1: alpha = channel(selectSource(s.alphaArg1, texel, diffuse), 24); break;
  case ColourOp::selectArg2: alpha = channel(selectSource(s.alphaArg2, texel, diffuse), 24); break;
  case ColourOp::disable: alpha = channel(diffuse, 24); break;
  case ColourOp::modulate:
    alpha = mul255(channel(selectSource(s.alphaArg1, texel, diffuse), 24),
                   channel(selectSource(s.alphaArg2, texel, diffuse), 24));
    break;
  }
  return (rgb & 0xFFFFFFu) | (alpha << 24);
}

uint32_t toByte(double value) { return static_cast<uint32_t>(std::clamp(value, 0.0, 255.0) + 0.5); }

// Edge i runs from v[i+1] to v[i+2] and is the weight of v[i]; inside where all
// three are >= 0. On an edge itself, the edge's direction decides, so that two
// triangles sharing it never both draw the pixel.
struct Edge {
  double a, b, ox, oy; // e(px, py) = a (px - ox) + b (py - oy)
  bool inclusive;

  // The part of e that is the same along a row.
  double rowPart(double py) const { return b * (py - oy); }
  bool covers(int x, double rest) const {
    const double e = a * ((x + 0.5) - ox) + rest;
    return e > 0 || (e == 0 && inclusive);
  }
};

// The pixels [first, last] of the row at centre height py inside all three
// edges and the target; false when there are none. Along a row each edge's value
// is monotonic in x even as rounded, so the pixels inside one edge are a run, and
// its end lies a step or two from where the exact crossing puts it.
bool spanOf(const Edge edges[3], double py, int width, int& first, int& last) {
  first = 0;
  last = width - 1;
  for (int i = 0; i < 3; ++i) {
    const Edge& e = edges[i];
    const double rest = e.rowPart(py);
    if (e.a == 0) {
      if (!(rest > 0 || (rest == 0 && e.inclusive)))
        return false;
      continue;
    }
    const double crossing = std::clamp(e.ox - rest / e.a - 0.5, -2.0, width + 1.0);
    int x = static_cast<int>(std::floor(crossing));
    if (e.a > 0) {
      // Inside from the crossing rightwards.
      while (x > first && e.covers(x - 1, rest))
        --x;
      while (x <= last && !e.covers(x, rest))
        ++x;
      first = std::max(first, x);
    } else {
      while (x < last && e.covers(x + 1, rest))
        ++x;
      while (x >= first && !e.covers(x, rest))
        --x;
      last = std::min(last, x);
    }
    if (first > last)
      return false;
  }
  return true;
}

// Pixels go through the span loop in groups of this many: one depth test, one
// sampling and one store for the group.
constexpr int groupSize = 4;

#if defined(__SSE2__)
// Bilinear sampling of four pixels along a row from a level of at least 2 x 2
// texels with clamped addressing. The texel coordinate is clamped to the
// centres of the border texels and the left (upper) texel of the pair to the
// last but one, the weight then falling fully on the border texel: the same value
// as clamping each of the pair, and the pair always lies inside the level, one
// 8-byte load per row of it. The arithmetic is that of sample(): the rows'
// pairs mixed first, then the two rows, in steps of 1/256 with rounding.
class FourTexels {
public:
  FourTexels(const TexelLevel& level, const Plane& invW, const Plane& uw, const Plane& vw)
      : texels(level.texels.data()), width(level.width), invW(invW), uw(uw), vw(vw),
        scaleU(_mm_set1_ps(static_cast<float>(level.width))),
        scaleV(_mm_set1_ps(static_cast<float>(level.height))),
        lastU(_mm_set1_ps(static_cast<float>(level.width - 1))),
        lastV(_mm_set1_ps(static_cast<float>(level.height - 1))),
        pairU(_mm_set1_ps(static_cast<float>(level.width - 2))),
        pairV(_mm_set1_ps(static_cast<float>(level.height - 2))) {
    widthAndOne = _mm_set1_epi32(level.width | (1 << 16));
    const __m128 steps = _mm_set_ps(3, 2, 1, 0);
    stepInvW = _mm_mul_ps(steps, _mm_set1_ps(static_cast<float>(invW.dx)));
    stepU = _mm_mul_ps(steps, _mm_set1_ps(static_cast<float>(uw.dx)));
    stepV = _mm_mul_ps(steps, _mm_set1_ps(static_cast<float>(vw.dx)));
  }

  // Sets the row whose pixel centres have height py.
  void row(double py) {
    invWRow = invW.a + invW.dy * py;
    uwRow = uw.a + uw.dy * py;
    vwRow = vw.a + vw.dy * py;
  }

  // The pixels of the row whose centres are px + k, k = 0..3, as 0xAARRGGBB.
  __m128i at(double px) const {
    // Each group starts from the exact plane, so that float steps add no drift
    // along the row.
    const __m128 iw = _mm_add_ps(_mm_set1_ps(static_cast<float>(invWRow + invW.dx * px)), stepInvW);
    const __m128 w = _mm_div_ps(_mm_set1_ps(1.0f), iw);
    const __m128 u =
        _mm_mul_ps(_mm_add_ps(_mm_set1_ps(static_cast<float>(uwRow + uw.dx * px)), stepU), w);
    const __m128 v =
        _mm_mul_ps(_mm_add_ps(_mm_set1_ps(static_cast<float>(vwRow + vw.dx * px)), stepV), w);
    __m128i wx, wy, x, y;
    axis(u, scaleU, lastU, pairU, wx, x);
    axis(v, scaleV, lastV, pairV, wy, y);
    // y width + x in 32 bits from the 16-bit halves: both are below 2^15.
    alignas(16) std::int32_t offsets[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(offsets),
                    _mm_madd_epi16(_mm_or_si128(y, _mm_slli_epi32(x, 16)), widthAndOne));
    // 16-bit weights, each in both halves of its 32-bit lane.
    const __m128i w256 = _mm_set1_epi32(256);
    const __m128i right = twice(wx), left = twice(_mm_sub_epi32(w256, wx));
    const __m128i below = twice(wy), above = twice(_mm_sub_epi32(w256, wy));
    const __m128i p0 = rows<0>(offsets, left, right), p1 = rows<1>(offsets, left, right);
    const __m128i p2 = rows<2>(offsets, left, right), p3 = rows<3>(offsets, left, right);
    return _mm_packus_epi16(columns<0>(p0, p1, above, below), columns<2>(p2, p3, above, below));
  }

private:
  // Texel pair index and weight of the second along one axis.
  static void axis(__m128 coordinate, __m128 scale, __m128 last, __m128 pair, __m128i& weight,
                   __m128i& index) {
    // max first: it takes its second operand for NaN.
    const __m128 t = _mm_min_ps(
        _mm_max_ps(_mm_sub_ps(_mm_mul_ps(coordinate, scale), _mm_set1_ps(0.5f)), _mm_setzero_ps()),
        last);
    // t >= 0: truncation is the floor.
    const __m128 first = _mm_min_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(t)), pair);
    weight = _mm_cvttps_epi32(
        _mm_add_ps(_mm_mul_ps(_mm_sub_ps(t, first), _mm_set1_ps(256.0f)), _mm_set1_ps(0.5f)));
    index = _mm_cvttps_epi32(first);
  }

  static __m128i twice(__m128i values) { return _mm_or_si128(values, _mm_slli_epi32(values, 16)); }

  // The rows of pixel k's texel pair mixed: the upper row in the low four
  // 16-bit lanes, the lower in the high four.
  template <int k> __m128i rows(const std::int32_t* offsets, __m128i left, __m128i right) const {
    const uint32_t* pair = texels + offsets[k];
    const __m128i upper = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair));
    const __m128i lower = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair + width));
    const __m128i zero = _mm_setzero_si128();
    const __m128i interleaved = _mm_unpacklo_epi32(upper, lower);
    const __m128i leftColumn = _mm_unpacklo_epi8(interleaved, zero);
    const __m128i rightColumn = _mm_unpackhi_epi8(interleaved, zero);
    const __m128i mixed =
        _mm_add_epi16(_mm_mullo_epi16(leftColumn, _mm_shuffle_epi32(left, k * 0x55)),
                      _mm_mullo_epi16(rightColumn, _mm_shuffle_epi32(right, k * 0x55)));
    return _mm_srli_epi16(_mm_add_epi16(mixed, _mm_set1_epi16(128)), 8);
  }

  // Pixels k and k + 1 from their mixed rows, in 16-bit lanes.
  template <int k>
  static __m128i columns(__m128i first, __m128i second, __m128i above, __m128i below) {
    constexpr int pick = k == 0 ? _MM_SHUFFLE(1, 1, 0, 0) : _MM_SHUFFLE(3, 3, 2, 2);
    const __m128i mixed = _mm_add_epi16(
        _mm_mullo_epi16(_mm_unpacklo_epi64(first, second), _mm_shuffle_epi32(above, pick)),
        _mm_mullo_epi16(_mm_unpackhi_epi64(first, second), _mm_shuffle_epi32(below, pick)));
    return _mm_srli_epi16(_mm_add_epi16(mixed, _mm_set1_epi16(128)), 8);
  }

  const uint32_t* texels;
  int width;
  Plane invW, uw, vw;
  double invWRow = 0, uwRow = 0, vwRow = 0;
  __m128i widthAndOne;
  __m128 scaleU, scaleV, lastU, lastV, pairU, pairV;
  __m128 stepInvW, stepU, stepV;
};
#endif

// The depth test of a group of pixels along a row.
class GroupDepth {
public:
  // `function` a D3DCMP value; 8 (always) without a test.
  GroupDepth(const Plane& z, uint32_t maximum, int function)
      : dz(z.dx), scale(maximum), function(function) {}

  // Works out the depth values of the n pixels whose z starts at `z0` into
  // `values` and returns the mask of those that pass against `stored`.
  unsigned test(double z0, int n, const uint32_t* stored, uint32_t* values) const {
#if defined(__SSE2__)
    if (n == groupSize) {
      // Four at a time: the values fit in 24 bits, so that signed compares do.
      const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1), half = _mm_set1_pd(0.5);
      const __m128d scales = _mm_set1_pd(scale);
      const auto toDepth = [&](__m128d zs) {
        // max first: it takes its second operand for NaN.
        const __m128d d = _mm_min_pd(_mm_max_pd(zs, zero), one);
        return _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(d, scales), half));
      };
      const __m128d start = _mm_set1_pd(z0);
      const __m128i depth =
          _mm_unpacklo_epi64(toDepth(_mm_add_pd(start, _mm_set_pd(dz, 0))),
                             toDepth(_mm_add_pd(start, _mm_set_pd(3 * dz, 2 * dz))));
      _mm_store_si128(reinterpret_cast<__m128i*>(values), depth);
      const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stored));
      const auto maskOf = [](__m128i m) {
        return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(m)));
      };
      switch (function) {
      case 1: return 0;
      case 2: return maskOf(_mm_cmplt_epi32(depth, old));
      case 3: return maskOf(_mm_cmpeq_epi32(depth, old));
      case 4: return ~maskOf(_mm_cmpgt_epi32(depth, old)) & 0xFu;
      case 5: return maskOf(_mm_cmpgt_epi32(depth, old));
      case 6: return ~maskOf(_mm_cmpeq_epi32(depth, old)) & 0xFu;
      case 7: return ~maskOf(_mm_cmplt_epi32(depth, old)) & 0xFu;
      default: return 0xFu;
      }
    }
#endif
    unsigned mask = 0;
    for (int k = 0; k < n; ++k) {
      const double zk = z0 + k * dz;
      const double d = zk > 0 ? (zk < 1 ? zk : 1) : 0;
      values[k] = static_cast<uint32_t>(d * scale + 0.5);
      if (depthPasses(function, values[k], stored[k]))
        mask |= 1u << k;
    }
    return mask;
  }

private:
  double dz, scale;
  int function;
};

void drawTriangle(const Command& c, const Target& t, int top, int bottom) {
  const TriangleState& s = *c.state;
  ScreenVertex v[3] = {c.v[0], c.v[1], c.v[2]};
  double area = (static_cast<double>(v[1].x) - v[0].x) * (static_cast<double>(v[2].y) - v[0].y) -
                (static_cast<double>(v[2].x) - v[0].x) * (static_cast<double>(v[1].y) - v[0].y);
  if (area == 0 || !std::isfinite(area))
    return;
  if (area < 0) {
    std::swap(v[1], v[2]);
    area = -area;
  }
  const float minY = std::min({v[0].y, v[1].y, v[2].y});
  const float maxY = std::max({v[0].y, v[1].y, v[2].y});
  const int y0 = std::max(top, static_cast<int>(std::ceil(minY - 0.5f)));
  const int y1 = std::min(bottom - 1, static_cast<int>(std::floor(maxY - 0.5f)));
  if (y0 > y1)
    return;

  Edge edges[3];
  for (int i = 0; i < 3; ++i) {
    const ScreenVertex& p = v[(i + 1) % 3];
    const ScreenVertex& q = v[(i + 2) % 3];
    Edge& e = edges[i];
    e.a = -(static_cast<double>(q.y) - p.y);
    e.b = static_cast<double>(q.x) - p.x;
    e.ox = p.x;
    e.oy = p.y;
    e.inclusive = e.a > 0 || (e.a == 0 && e.b > 0);
  }

  const bool textured =
      s.texture && (s.colourArg1 == Source::texture || s.colourArg2 == Source::texture ||
                    s.alphaArg1 == Source::texture || s.alphaArg2 == Source::texture);
  const Plane z = planeOf(v, v[0].z, v[1].z, v[2].z, area);
  const Plane invW = planeOf(v, v[0].invW, v[1].invW, v[2].invW, area);
  const Plane uw = planeOf(v, v[0].uOverW, v[1].uOverW, v[2].uOverW, area);
  const Plane vw = planeOf(v, v[0].vOverW, v[1].vOverW, v[2].vOverW, area);
  // A colour the same at every corner (the usual case) needs no interpolation.
  bool flat = true;
  for (int k = 0; k < 4; ++k)
    for (int i = 1; i < 3; ++i)
      if (std::abs(v[i].colourOverW[k] / v[i].invW - v[0].colourOverW[k] / v[0].invW) > 1e-3f)
        flat = false;
  Plane colour[4];
  uint32_t flatColour = 0;
  if (flat) {
    const float* cw = v[0].colourOverW;
    const float iw = v[0].invW;
    flatColour =
        pack(toByte(cw[3] / iw), toByte(cw[0] / iw), toByte(cw[1] / iw), toByte(cw[2] / iw));
  } else {
    for (int k = 0; k < 4; ++k)
      colour[k] = planeOf(v, v[0].colourOverW[k], v[1].colourOverW[k], v[2].colourOverW[k], area);
  }
  const auto diffuseAt = [&](double px, double py) {
    if (flat)
      return flatColour;
    const double iw = invW.at(px, py);
    return pack(toByte(colour[3].at(px, py) / iw), toByte(colour[0].at(px, py) / iw),
                toByte(colour[1].at(px, py) / iw), toByte(colour[2].at(px, py) / iw));
  };
  // Unbound, the texture reads as opaque white, so that modulation keeps the
  // diffuse colour.
  const auto texelAt = [&](double px, double py) {
    if (!textured)
      return 0xFFFFFFFFu;
    const double w = 1.0 / invW.at(px, py);
    const uint32_t texel = sample(*s.texture, static_cast<float>(uw.at(px, py) * w),
                                  static_cast<float>(vw.at(px, py) * w), s);
    return s.textureHasAlpha ? texel : texel | 0xFF000000u;
  };
  // Colour and alpha straight from the texture: what a tile is drawn with.
  const bool textureOnly = textured && s.colourOp == ColourOp::selectArg1 &&
                           s.colourArg1 == Source::texture && s.alphaOp == ColourOp::selectArg1 &&
                           s.alphaArg1 == Source::texture;
  const bool constant = !textured && flat;
  const uint32_t constantColour = constant ? combine(s, 0xFFFFFFFFu, flatColour) : 0;
#if defined(__SSE2__)
  std::optional<FourTexels> four;
  if (textured && s.linearFilter && s.clampU && s.clampV && s.texture->width >= 2 &&
      s.texture->height >= 2 && s.texture->width < 32768 && s.texture->height < 32768)
    four.emplace(*s.texture, invW, uw, vw);
  const __m128i alphaOne = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i alphaZero = _mm_set1_epi32(0x00FFFFFF);
#endif
  // With source-alpha blending an opaque colour replaces the pixel.
  const bool opaqueReplaces = !s.blend || (s.sourceBlend == 5 && s.destinationBlend == 6);

  const bool depthTest = s.depthTest && t.depth;
  const bool depthWrite = s.depthWrite && t.depth;
  const GroupDepth depth(z, t.depthMaximum, depthTest ? s.depthFunction : 8);
  for (int y = y0; y <= y1; ++y) {
    const double py = y + 0.5;
    int xa, xb;
    if (!spanOf(edges, py, t.width, xa, xb))
      continue;
    uint32_t* row = t.colour + static_cast<std::size_t>(y) * t.width;
    uint32_t* depthRow = t.depth ? t.depth + static_cast<std::size_t>(y) * t.width : nullptr;
#if defined(__SSE2__)
    if (four)
      four->row(py);
#endif
    const double zRow = z.a + z.dy * py;
    for (int x = xa; x <= xb; x += groupSize) {
      const int n = std::min(groupSize, xb - x + 1);
      unsigned mask = (1u << n) - 1;
      const double px = x + 0.5;
      alignas(16) uint32_t depthValues[groupSize];
      if (depthTest || depthWrite) {
        mask = depth.test(zRow + z.dx * px, n, depthRow + x, depthValues);
        // Hidden: nothing to sample.
        if (mask == 0)
          continue;
      }
      alignas(16) uint32_t colours[groupSize];
      if (constant) {
        std::fill(colours, colours + groupSize, constantColour);
      } else {
        alignas(16) uint32_t texels[groupSize];
#if defined(__SSE2__)
        if (four) {
          __m128i sampled = four->at(px);
          if (!s.textureHasAlpha)
            sampled = _mm_or_si128(sampled, alphaOne);
          // A tile's pixels: four texels straight to the target when nothing
          // is left to blend.
          const auto opaque = [&] {
            return !s.textureHasAlpha ||
                   _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(sampled, alphaZero),
                                                     _mm_set1_epi32(-1))) == 0xFFFF;
          };
          if (textureOnly && mask == 0xFu && (!s.blend || (opaqueReplaces && opaque()))) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), sampled);
            if (depthWrite)
              std::memcpy(depthRow + x, depthValues, sizeof depthValues);
            continue;
          }
          _mm_store_si128(reinterpret_cast<__m128i*>(texels), sampled);
        } else
#endif
        {
          for (int k = 0; k < n; ++k)
            if (mask & (1u << k))
              texels[k] = texelAt(px + k, py);
        }
        if (textureOnly)
          std::memcpy(colours, texels, sizeof colours);
        else
          for (int k = 0; k < n; ++k)
            if (mask & (1u << k))
              colours[k] = combine(s, texels[k], diffuseAt(px + k, py));
      }
      const auto opaque = [&] {
        return (colours[0] & colours[1] & colours[2] & colours[3]) >> 24 == 0xFF;
      };
      const bool whole = mask == 0xFu;
      if (whole && (!s.blend || (opaqueReplaces && opaque()))) {
        std::memcpy(row + x, colours, sizeof colours);
      } else {
        for (int k = 0; k < n; ++k)
          if (mask & (1u << k))
            row[x + k] = s.blend ? blend(colours[k], row[x + k], s.sourceBlend, s.destinationBlend)
                                 : colours[k];
      }
      if (depthWrite) {
        if (whole)
          std::memcpy(depthRow + x, depthValues, sizeof depthValues);
        else
          for (int k = 0; k < n; ++k)
            if (mask & (1u << k))
              depthRow[x + k] = depthValues[k];
      }
    }
  }
}

void drawLine(const Command& c, const Target& t, int top, int bottom) {
  const double dx = static_cast<double>(c.x1) - c.x0, dy = static_cast<double>(c.y1) - c.y0;
  const double length = std::sqrt(dx * dx + dy * dy);
  if (length == 0 || !std::isfinite(length))
    return;
  const double ux = dx / length, uy = dy / length;
  const double half = c.width / 2.0;
  const double reach = half + 1.5;
  const int y0 = std::max(top, static_cast<int>(std::floor(std::min(c.y0, c.y1) - reach)));
  const int y1 = std::min(bottom - 1, static_cast<int>(std::ceil(std::max(c.y0, c.y1) + reach)));
  const int x0 = std::max(0, static_cast<int>(std::floor(std::min(c.x0, c.x1) - reach)));
  const int x1 = std::min(t.width - 1, static_cast<int>(std::ceil(std::max(c.x0, c.x1) + reach)));
  for (int y = y0; y <= y1; ++y) {
    uint32_t* row = t.colour + static_cast<std::size_t>(y) * t.width;
    for (int x = x0; x <= x1; ++x) {
      const double px = x + 0.5 - c.x0, py = y + 0.5 - c.y0;
      const double along = px * ux + py * uy;   // from the start, along the line
      const double across = -px * uy + py * ux; // signed distance from the line
      double coverage;
      if (c.antialias) {
        // The part of a one-pixel box around the centre that the line's rectangle covers.
        const double a = std::clamp(std::min(along, length - along) + 0.5, 0.0, 1.0);
        const double b = std::clamp(half + 0.5 - std::abs(across), 0.0, 1.0);
        coverage = a * b;
      } else {
        // Half-open across the line, so that a width of n covers exactly n pixels.
        coverage = along >= 0 && along < length && across >= -half && across < half ? 1 : 0;
      }
      if (coverage > 0)
        cover(row[x], c.colour, static_cast<uint32_t>(coverage * 255 + 0.5));
    }
  }
}

void drawGlyphs(const Command& c, const Target& t, int top, int bottom) {
  for (const GlyphPlacement& g : c.placements) {
    const GlyphMask& mask = *g.mask;
    const int y0 = std::max({top, g.y, 0});
    const int y1 = std::min({bottom, g.y + mask.height, t.height});
    const int x0 = std::max(g.x, 0), x1 = std::min(g.x + mask.width, t.width);
    for (int y = y0; y < y1; ++y) {
      uint32_t* row = t.colour + static_cast<std::size_t>(y) * t.width;
      const std::uint8_t* coverage =
          mask.coverage.data() + static_cast<std::size_t>(y - g.y) * mask.width - g.x;
      for (int x = x0; x < x1; ++x)
        if (coverage[x])
          cover(row[x], c.colour, coverage[x]);
    }
  }
}

void clearRows(const Command& c, const Target& t, int top, int bottom) {
  const int y0 = std::max(top, c.top), y1 = std::min(bottom, c.bottom);
  for (int y = y0; y < y1; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * t.width;
    if (c.clearColour)
      std::fill(t.colour + row + c.left, t.colour + row + c.right, c.colour);
    if (c.clearDepth && t.depth)
      std::fill(t.depth + row + c.left, t.depth + row + c.right, c.depthValue);
  }
}

unsigned threadsWanted(unsigned threads) {
  if (threads > 0)
    return threads;
  if (const char* text = std::getenv("KVD3D9_THREADS")) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > 0 && value <= 256)
      return static_cast<unsigned>(value);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

void runCommands(const std::vector<Command>& commands, const Target& target, int top, int bottom) {
  for (const Command& c : commands) {
    switch (c.kind) {
    case Command::clear: clearRows(c, target, top, bottom); break;
    case Command::triangle: drawTriangle(c, target, top, bottom); break;
    case Command::line: drawLine(c, target, top, bottom); break;
    case Command::glyphs: drawGlyphs(c, target, top, bottom); break;
    }
  }
}

Rasterizer::Rasterizer(unsigned threads) {
  const unsigned count = threadsWanted(threads);
  // The calling thread takes bands too.
  for (unsigned i = 1; i < count; ++i)
    workers.emplace_back([this] { work(); });
}

Rasterizer::~Rasterizer() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  for (std::thread& worker : workers)
    worker.join();
}

void Rasterizer::flush(const Target& frame) {
  if (commands.empty())
    return;
  if (workers.empty() || frame.height < 2) {
    runCommands(commands, frame, 0, frame.height);
    commands.clear();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    target = &frame;
    // More bands than threads, so that a thread whose rows are cheap takes more.
    bandCount = std::min(frame.height, static_cast<int>(threadCount()) * 8);
    bandHeight = (frame.height + bandCount - 1) / bandCount;
    nextBand = 0;
    busy = static_cast<unsigned>(workers.size());
    ++generation;
  }
  wake.notify_all();
  runBands();
  std::unique_lock<std::mutex> lock(mutex);
  done.wait(lock, [this] { return busy == 0; });
  target = nullptr;
  commands.clear();
}

void Rasterizer::runBands() {
  for (;;) {
    int band;
    {
      std::lock_guard<std::mutex> lock(mutex);
      band = nextBand++;
    }
    if (band >= bandCount)
      return;
    const int top = band * bandHeight;
    runCommands(commands, *target, top, std::min(target->height, top + bandHeight));
  }
}

void Rasterizer::work() {
  unsigned seen = 0;
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    wake.wait(lock, [&] { return stopping || generation != seen; });
    if (stopping)
      return;
    seen = generation;
    lock.unlock();
    runBands();
    lock.lock();
    if (--busy == 0)
      done.notify_all();
  }
}

} // namespace kvd3d9
