#pragma once
// What DrawPrimitive does to a triangle before the rasteriser sees it: stream
// vertices read and transformed to clip space, clipped to the depth range and a
// guard band around the window, divided by w into window pixels, and fanned out
// into triangles that survive culling.

#include "Raster.h"
#include "kvd3d9.h"

#include <vector>

namespace kvd3d9 {

// A vertex in clip space with its attributes, as clipping interpolates them.
struct ClipVertex {
  float p[4]; // x, y, z, w
  float u, v;
  float colour[4]; // red, green, blue, alpha, 0..255
};

// Where a vertex of a flexible format keeps its fields, in bytes from its start:
// the position first, then the diffuse colour and the texture coordinates when
// the format has them.
struct VertexLayout {
  explicit VertexLayout(DWORD fvf);
  DWORD fvf;
  UINT diffuseAt;
  UINT texAt;
  UINT size; // bytes the fields take
};

// How the device lights vertices: without normals, lit vertices get the ambient
// light only.
struct Lighting {
  bool enabled;
  DWORD ambient;
};

// The vertex at `vertex` in clip space by `transform` (world, view and projection).
ClipVertex readVertex(const unsigned char* vertex, const VertexLayout& layout,
                      const D3DMATRIX& transform, const Lighting& lighting);

// The polygon cut to 0 <= z <= w and to the guard band in x and y; fewer than
// three vertices when nothing is left.
std::vector<ClipVertex> clipPolygon(std::vector<ClipVertex> polygon);

// The clipped polygon in window pixels of a width x height target; false (and
// `screen` unspecified) when a vertex lies at or behind the eye.
bool toWindow(const std::vector<ClipVertex>& polygon, float width, float height,
              std::vector<ScreenVertex>& screen);

// Whether the cull mode drops the triangle a, b, c in window pixels.
bool isCulled(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, DWORD cull);

} // namespace kvd3d9
