/*
 * Uploads 8-bit pixels into managed Direct3D textures and keeps each one under a slot number that
 * serves as its id. Both create calls go through create, which makes the texture, fills it with
 * write and only then takes a slot, so a failure leaves the table as it was. replaceTexture runs
 * write on a texture already in the table. activeSlot remembers what setActiveTexture put on stage
 * 0, so that free and the destructor can clear the stage before they release that texture.
 */
#include "render/d3d/D3DTexturer.h"

#include "libutil/Exceptions.h"

#include <cstdint>

D3DTexturer::D3DTexturer(IDirect3DDevice9* device, PFN_D3DXFilterTexture filterTexture)
    : device(device), filterTexture(filterTexture), slots(slotCount, nullptr) {}

D3DTexturer::~D3DTexturer() {
  if (activeSlot >= 0)
    device->SetTexture(0, nullptr);
  for (IDirect3DTexture9*& texture : slots)
    if (texture) {
      texture->Release();
      texture = nullptr;
    }
}

// Counts up until all 10000 slots have been used, then returns the lowest emptied one. The caller
// must fill the slot at once, since the scan takes a null entry for a free one.
int D3DTexturer::takeSlot(const char* function) {
  if (usedCount < slotCount)
    return usedCount++;
  for (int slot = 0; slot < usedCount; ++slot)
    if (!slots[static_cast<std::size_t>(slot)])
      return slot;
  // Every slot holds a live texture: there is no valid id to give.
  KALVORA_CHECK(false, function);
  return -1;
}

void D3DTexturer::write(IDirect3DTexture9* texture, const unsigned char* pixels, int channels,
                        int width, int height, long rowBytes, const char* function) {
  D3DLOCKED_RECT locked{};
  KALVORA_CHECK(SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0)), function);
  for (int y = 0; y < height; ++y) {
    // Steps by Pitch and not by width * 4, because a locked row may be padded.
    auto* out = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(locked.pBits) +
                                                 static_cast<long>(y) * locked.Pitch);
    const unsigned char* in = pixels ? pixels + y * rowBytes : nullptr;
    for (int x = 0; x < width; ++x) {
      if (!in) {
        out[x] = D3DCOLOR_ARGB(255, 0, 0, 0);
        continue;
      }
      const unsigned char* p = in + x * channels;
      // Alpha goes into the highest byte: red 255, green 128, blue 0 from three channels become
      // 0xFFFF8000.
      out[x] = D3DCOLOR_ARGB(channels == 4 ? p[3] : 255, p[0], p[1], p[2]);
    }
  }
  // Level 0 has to be unlocked before the filter reads it to build the smaller levels.
  texture->UnlockRect(0);
  KALVORA_CHECK(SUCCEEDED(filterTexture(texture, nullptr, 0, D3DX_DEFAULT)), function);
}

int D3DTexturer::create(const unsigned char* pixels, int channels, int width, int height,
                        long rowBytes, const char* function) {
  const D3DFORMAT format = channels == 4 ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  IDirect3DTexture9* texture = nullptr;
  // Zero levels ask for the whole mipmap chain, which write fills later.
  KALVORA_CHECK(SUCCEEDED(device->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height),
                                                0, 0, format, D3DPOOL_MANAGED, &texture, nullptr)),
                function);
  D3DSURFACE_DESC desc{};
  // write stores 32-bit pixels, so a texture of any other format is refused here.
  if (FAILED(texture->GetLevelDesc(0, &desc)) || desc.Format != format) {
    texture->Release();
    KALVORA_CHECK(false, function);
  }
  try {
    write(texture, pixels, channels, width, height, rowBytes, function);
    const int slot = takeSlot(function);
    slots[static_cast<std::size_t>(slot)] = texture;
    return slot;
  } catch (...) {
    // No slot holds the texture yet, so this call still has to release it.
    texture->Release();
    throw;
  }
}

int D3DTexturer::createTexture(const unsigned char* rgb, int width, int height, long rowBytes) {
  return create(rgb, 3, width, height, rowBytes, "D3DTexturer::createTexture");
}

int D3DTexturer::createAlphaTexture(const unsigned char* rgba, int width, int height,
                                    long rowBytes) {
  return create(rgba, 4, width, height, rowBytes, "D3DTexturer::createAlphaTexture");
}

void D3DTexturer::replaceTexture(int slot, const unsigned char* rgb, int width, int height,
                                 long rowBytes) {
  KALVORA_CHECK(slot >= 0 && slot < usedCount && slots[static_cast<std::size_t>(slot)],
                "D3DTexturer::replaceTexture");
  // Width and height must fit the texture made for the slot. Three channels set alpha to 255, even
  // in a texture created with alpha.
  write(slots[static_cast<std::size_t>(slot)], rgb, 3, width, height, rowBytes,
        "D3DTexturer::replaceTexture");
}

void D3DTexturer::setActiveTexture(int slot) {
  KALVORA_CHECK(slot >= 0 && slot < usedCount, "D3DTexturer::setActiveTexture");
  device->SetTexture(0, slots[static_cast<std::size_t>(slot)]);
  activeSlot = slot;
}

void D3DTexturer::free(int slot) {
  if (slot < 0 || slot >= usedCount || !slots[static_cast<std::size_t>(slot)])
    return;
  if (slot == activeSlot) {
    device->SetTexture(0, nullptr);
    activeSlot = -1;
  }
  slots[static_cast<std::size_t>(slot)]->Release();
  slots[static_cast<std::size_t>(slot)] = nullptr;
}
