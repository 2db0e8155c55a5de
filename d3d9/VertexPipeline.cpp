#include "VertexPipeline.h"

#include <cstring>

namespace kvd3d9 {

namespace {

ClipVertex mix(const ClipVertex& a, const ClipVertex& b, float t) {
  ClipVertex r;
  for (int i = 0; i < 4; ++i) {
    r.p[i] = a.p[i] + (b.p[i] - a.p[i]) * t;
    r.colour[i] = a.colour[i] + (b.colour[i] - a.colour[i]) * t;
  }
  r.u = a.u + (b.u - a.u) * t;
  r.v = a.v + (b.v - a.v) * t;
  return r;
}

// Clips a convex polygon to the half-space where distance(vertex) >= 0.
template <typename Distance>
std::vector<ClipVertex> clip(const std::vector<ClipVertex>& polygon, Distance distance) {
  std::vector<ClipVertex> out;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const ClipVertex& a = polygon[i];
    const ClipVertex& b = polygon[(i + 1) % polygon.size()];
    const float da = distance(a), db = distance(b);
    if (da >= 0)
      out.push_back(a);
    // Worked out from the inside end whichever way the edge runs, so that a
    // neighbour cut along the same edge gets the very same point and the two
    // still meet without a gap or an overlap.
    if (da >= 0 && db < 0)
      out.push_back(mix(a, b, da / (da - db)));
    else if (da < 0 && db >= 0)
      out.push_back(mix(b, a, db / (db - da)));
  }
  return out;
}

// Far outside the window, vertices are cut before the divide, so that the
// rasteriser's edge arithmetic stays precise.
constexpr float guardBand = 4.0f;

} // namespace

VertexLayout::VertexLayout(DWORD fvf)
    : fvf(fvf), diffuseAt(12), texAt(diffuseAt + ((fvf & D3DFVF_DIFFUSE) ? 4 : 0)),
      size(texAt + ((fvf & D3DFVF_TEX1) ? 8 : 0)) {}

ClipVertex readVertex(const unsigned char* vertex, const VertexLayout& layout, const D3DMATRIX& m,
                      const Lighting& lighting) {
  float position[3];
  std::memcpy(position, vertex, sizeof position);
  DWORD diffuse = 0xFFFFFFFFu;
  if (layout.fvf & D3DFVF_DIFFUSE)
    std::memcpy(&diffuse, vertex + layout.diffuseAt, 4);
  if (lighting.enabled)
    diffuse = (diffuse & 0xFF000000u) | (lighting.ambient & 0xFFFFFFu);
  float uv[2] = {0, 0};
  if (layout.fvf & D3DFVF_TEX1)
    std::memcpy(uv, vertex + layout.texAt, sizeof uv);
  ClipVertex c;
  for (int j = 0; j < 4; ++j)
    c.p[j] =
        position[0] * m.m[0][j] + position[1] * m.m[1][j] + position[2] * m.m[2][j] + m.m[3][j];
  c.u = uv[0];
  c.v = uv[1];
  c.colour[0] = static_cast<float>((diffuse >> 16) & 0xFF);
  c.colour[1] = static_cast<float>((diffuse >> 8) & 0xFF);
  c.colour[2] = static_cast<float>(diffuse & 0xFF);
  c.colour[3] = static_cast<float>(diffuse >> 24);
  return c;
}

std::vector<ClipVertex> clipPolygon(std::vector<ClipVertex> polygon) {
  polygon = clip(polygon, [](const ClipVertex& v) { return v.p[2]; });
  polygon = clip(polygon, [](const ClipVertex& v) { return v.p[3] - v.p[2]; });
  polygon = clip(polygon, [](const ClipVertex& v) { return guardBand * v.p[3] - v.p[0]; });
  polygon = clip(polygon, [](const ClipVertex& v) { return guardBand * v.p[3] + v.p[0]; });
  polygon = clip(polygon, [](const ClipVertex& v) { return guardBand * v.p[3] - v.p[1]; });
  polygon = clip(polygon, [](const ClipVertex& v) { return guardBand * v.p[3] + v.p[1]; });
  return polygon;
}

bool toWindow(const std::vector<ClipVertex>& polygon, float w, float h,
              std::vector<ScreenVertex>& screen) {
  screen.clear();
  for (const ClipVertex& c : polygon) {
    if (!(c.p[3] > 1e-20f))
      return false;
    const float invW = 1.0f / c.p[3];
    ScreenVertex s;
    s.x = (c.p[0] * invW + 1) * 0.5f * w;
    s.y = (1 - c.p[1] * invW) * 0.5f * h;
    s.z = c.p[2] * invW;
    s.invW = invW;
    s.uOverW = c.u * invW;
    s.vOverW = c.v * invW;
    for (int j = 0; j < 4; ++j)
      s.colourOverW[j] = c.colour[j] * invW;
    screen.push_back(s);
  }
  return true;
}

bool isCulled(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, DWORD cull) {
  // With y growing downwards, a positive area is clockwise on the screen.
  const float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
  return (cull == D3DCULL_CCW && area < 0) || (cull == D3DCULL_CW && area > 0);
}

} // namespace kvd3d9
