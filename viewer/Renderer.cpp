/*
 * Joins text extents and gives the drawing interface its constructor and destructor.
 */
#include "viewer/Renderer.h"

#include "libutil/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

TextExtent TextExtent::united(const TextExtent& other) const {
  // Without this the zeros of an empty extent would stretch the result to the origin.
  if (empty())
    return other;
  if (other.empty())
    return *this;
  return TextExtent{std::min(left, other.left), std::min(top, other.top),
                    std::max(right, other.right), std::max(bottom, other.bottom)};
}

IRenderer::IRenderer() = default;
IRenderer::~IRenderer() = default;
