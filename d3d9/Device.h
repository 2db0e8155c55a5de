#pragma once
// The device of the library and its resources, for the font and line objects,
// which queue their drawing on it directly. Not part of the library's interface.

#include "Raster.h"
#include "kvd3d9.h"

#include <atomic>
#include <map>
#include <memory>

namespace kvd3d9 {

class Presenter;

// AddRef and Release for one object; the last Release deletes it.
template <typename Interface> class Counted : public Interface {
public:
  ULONG AddRef() override { return ++references; }
  ULONG Release() override {
    const ULONG left = --references;
    if (left == 0)
      delete this;
    return left;
  }

protected:
  std::atomic<ULONG> references{1};
};

class Device final : public Counted<IDirect3DDevice9> {
public:
  // Answers D3D_OK or an error and leaves `device` null on error.
  static HRESULT create(IDirect3D9* owner, HWND window, D3DPRESENT_PARAMETERS* parameters,
                        IDirect3DDevice9** device);
  ~Device() override;

  HRESULT TestCooperativeLevel() override;
  HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override;
  HRESULT Present(const RECT* source, const RECT* destination, HWND override,
                  const void* dirtyRegion) override;
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                        IDirect3DSurface9** surface) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                        D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                             IDirect3DVertexBuffer9** buffer, HANDLE* shared) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
                DWORD stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                          UINT stride) override;
  HRESULT SetFVF(DWORD fvf) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitives) override;

  // For the resources, the font and the line object.
  void flush();
  bool isLost() const { return lost; }
  bool isInScene() const { return inScene; }
  void lose() { lost = true; }
  void queue(Command&& command) { rasterizer.queue(std::move(command)); }
  int width() const { return target.width; }
  int height() const { return target.height; }
  // Objects of the default pool alive; a reset needs none.
  std::atomic<int> defaultPoolObjects{0};

private:
  Device(IDirect3D9* owner, HWND window);
  HRESULT configure(const D3DPRESENT_PARAMETERS& parameters);
  void setDefaultState();

  IDirect3D9* owner;
  const KVD3D9_WINDOW* window = nullptr;
  KVD3D9_WINDOW windowCopy{};
  std::unique_ptr<Presenter> presenter;
  Rasterizer rasterizer;
  std::vector<std::uint32_t> colour;
  std::vector<std::uint32_t> depth;
  Target target;
  D3DPRESENT_PARAMETERS presentation{};
  bool lost = false;
  bool inScene = false;

  std::map<int, DWORD> renderStates;
  std::map<int, DWORD> samplerStates;
  std::map<int, DWORD> stageStates;
  D3DMATRIX world{}, view{}, projection{};
  IDirect3DBaseTexture9* texture = nullptr;
  IDirect3DVertexBuffer9* stream = nullptr;
  UINT streamOffset = 0, streamStride = 0;
  DWORD fvf = 0;
};

// The device behind a device interface made by this library.
inline Device* deviceOf(IDirect3DDevice9* device) { return static_cast<Device*>(device); }

} // namespace kvd3d9
