#pragma once
// A software device's back buffer read back for tests: what its last frame drew,
// before Present puts it anywhere.

#include "d3d9/kvd3d9.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace testsupport {

struct BackBuffer {
  unsigned width = 0, height = 0;
  std::vector<std::uint32_t> pixels; // 0xRRGGBB, row by row from the top

  std::uint32_t at(unsigned x, unsigned y) const {
    return pixels[static_cast<std::size_t>(y) * width + x];
  }
};

// Throws std::runtime_error when the device will not give or lock its back buffer.
inline BackBuffer readBackBuffer(IDirect3DDevice9* device) {
  IDirect3DSurface9* surface = nullptr;
  if (device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface) != D3D_OK || !surface)
    throw std::runtime_error("the device gives no back buffer");
  D3DSURFACE_DESC desc{};
  surface->GetDesc(&desc);
  D3DLOCKED_RECT locked{};
  if (surface->LockRect(&locked, nullptr, 0) != D3D_OK) {
    surface->Release();
    throw std::runtime_error("the back buffer will not lock");
  }
  BackBuffer frame;
  frame.width = desc.Width;
  frame.height = desc.Height;
  frame.pixels.resize(static_cast<std::size_t>(desc.Width) * desc.Height);
  for (UINT y = 0; y < desc.Height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        static_cast<const char*>(locked.pBits) + static_cast<std::ptrdiff_t>(y) * locked.Pitch);
    for (UINT x = 0; x < desc.Width; ++x)
      frame.pixels[static_cast<std::size_t>(y) * desc.Width + x] = row[x] & 0xFFFFFFu;
  }
  surface->UnlockRect();
  surface->Release();
  return frame;
}

} // namespace testsupport
