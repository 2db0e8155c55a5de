#pragma once
// The texture table of the Direct3D renderer: a fixed number of slots, each null
// or holding a managed texture with a full mipmap chain, so that a texture id is
// a slot index. Slots are handed out in order until all have been used once; after
// that the first free slot is reused. The count of slots ever used never shrinks.
//
// GUI thread only, like the device it holds (not owned; the renderer releases it
// after the texturer). The texturer owns the textures in its slots.

#include "d3d9/kvd3d9.h"

#include <vector>

class D3DTexturer {
public:
  static constexpr int slotCount = 10000;

  D3DTexturer(IDirect3DDevice9* device, PFN_D3DXFilterTexture filterTexture);
  D3DTexturer(const D3DTexturer&) = delete;
  D3DTexturer& operator=(const D3DTexturer&) = delete;
  // Releases every texture still in a slot.
  ~D3DTexturer();

  // A new slot with a texture of width x height from 8-bit red, green, blue
  // pixels whose rows lie `rowBytes` apart; null pixels leave the texture black.
  int createTexture(const unsigned char* rgb, int width, int height, long rowBytes);
  // The same from 8-bit red, green, blue, alpha pixels, keeping the alpha.
  int createAlphaTexture(const unsigned char* rgba, int width, int height, long rowBytes);
  // Rewrites level 0 of the slot's texture from red, green, blue pixels and
  // regenerates its mipmaps.
  void replaceTexture(int slot, const unsigned char* rgb, int width, int height, long rowBytes);
  // Makes the slot's texture that of stage 0.
  void setActiveTexture(int slot);
  // Releases the slot's texture; the slot may be reused later.
  void free(int slot);

  int getActiveSlot() const { return activeSlot; }
  int getUsedCount() const { return usedCount; }
  IDirect3DTexture9* textureAt(int slot) const { return slots[static_cast<std::size_t>(slot)]; }

private:
  // Throws an internal error naming `function` when every slot holds a texture.
  int takeSlot(const char* function);
  int create(const unsigned char* pixels, int channels, int width, int height, long rowBytes,
             const char* function);
  void write(IDirect3DTexture9* texture, const unsigned char* pixels, int channels, int width,
             int height, long rowBytes, const char* function);

  IDirect3DDevice9* device;
  PFN_D3DXFilterTexture filterTexture;
  int activeSlot = -1;
  int usedCount = 0;
  std::vector<IDirect3DTexture9*> slots;
};
