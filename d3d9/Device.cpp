/*
 * Implements Direct3D 9 objects in software: Direct3DCreate9 returns the object whose CreateDevice
 * makes a Device, and the device makes textures, vertex buffers and back buffer surfaces. State
 * setters only check and store their values. DrawPrimitive and Clear turn the stored state into
 * commands queued on the rasterizer, so pixels may change later than the call. Locking a texture
 * level or the back buffer, and presenting, therefore flush the queue first. Resources are
 * registered under their device, so that its destructor can detach those that outlive it.
 */
#include "Device.h"

#include "Presenter.h"
#include "VertexPipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace kvd3d9 {

namespace {

// Longest side of a back buffer. Textures have the smaller limit below, which CreateTexture
// enforces and GetDeviceCaps reports.
constexpr int maximumSize = 16384;
constexpr int maximumTextureSize = 8192;
constexpr DWORD stageCount = 8;
constexpr DWORD samplerCount = 16;

D3DMATRIX identity() {
  D3DMATRIX m{};
  for (int i = 0; i < 4; ++i)
    m.m[i][i] = 1;
  return m;
}

// Direct3D multiplies row vectors from the left, so the product applies a first and b second;
// DrawPrimitive relies on this when it chains world, view and projection.
D3DMATRIX multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0;
      for (int k = 0; k < 4; ++k)
        sum += a.m[i][k] * b.m[k][j];
      r.m[i][j] = sum;
    }
  return r;
}

// Counts the levels down to 1 x 1, halving the longer side and rounding down: 256 x 64 gives 9
// levels, and a longest side of 5 gives 3 (5, 2, 1).
int fullChain(int width, int height) {
  int levels = 1;
  for (int size = std::max(width, height); size > 1; size /= 2)
    ++levels;
  return levels;
}

} // namespace

// ------------------------------------------------------------------ resources

// A resource made by a device. The device lives at least as long as the caller
// holds it, by the rules of the interfaces; a resource kept beyond its device is
// detached and draws on nothing.
class Resource {
public:
  virtual ~Resource() = default;
  // Becomes null when the device is destroyed. Code that reaches the device through it has to test
  // it first, as the destructors and LockRect methods do.
  Device* device = nullptr;
};

namespace {
// Declared ahead of its definition because the resource classes register themselves in their
// constructors, while the map behind it comes after them.
std::set<Resource*>& resourcesOf(Device* device);
}

// Each mip level is held by a shared_ptr, and a queued triangle shares ownership of the level it
// samples, so the texture may be released before its triangles are drawn.
class Texture final : public Counted<IDirect3DTexture9>, public Resource {
public:
  Texture(Device* owner, int width, int height, int levelCount, D3DFORMAT format, D3DPOOL pool)
      : format(format), pool(pool) {
    device = owner;
    for (int i = 0; i < levelCount; ++i) {
      auto level = std::make_shared<TexelLevel>();
      // Each side halves on its own and stops at 1: an 8 x 2 texture has levels of 8 x 2, 4 x 1, 2
      // x 1 and 1 x 1.
      level->width = std::max(1, width >> i);
      level->height = std::max(1, height >> i);
      level->texels.assign(static_cast<std::size_t>(level->width) * level->height, 0);
      levels.push_back(level);
    }
    locked.assign(levels.size(), false);
    resourcesOf(device).insert(this);
    if (pool == D3DPOOL_DEFAULT)
      ++device->defaultPoolObjects;
  }
  ~Texture() override {
    // A detached texture has nothing to undo: the device's destructor has already dropped the
    // whole registry entry.
    if (!device)
      return;
    resourcesOf(device).erase(this);
    if (pool == D3DPOOL_DEFAULT)
      --device->defaultPoolObjects;
  }

  DWORD GetLevelCount() override { return static_cast<DWORD>(levels.size()); }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override {
    if (level >= levels.size() || !desc)
      return D3DERR_INVALIDCALL;
    *desc = D3DSURFACE_DESC{format,
                            D3DRTYPE_SURFACE,
                            0,
                            pool,
                            static_cast<UINT>(levels[level]->width),
                            static_cast<UINT>(levels[level]->height)};
    return D3D_OK;
  }
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* out, const RECT* rect, DWORD) override {
    // A level can be locked only once at a time, while different levels may be locked together.
    if (level >= levels.size() || !out || locked[level])
      return D3DERR_INVALIDCALL;
    TexelLevel& l = *levels[level];
    long left = 0, top = 0;
    if (rect) {
      if (rect->left < 0 || rect->top < 0 || rect->right > l.width || rect->bottom > l.height ||
          rect->left >= rect->right || rect->top >= rect->bottom)
        return D3DERR_INVALIDCALL;
      left = rect->left;
      top = rect->top;
    }
    // Queued triangles may still read these texels.
    if (device)
      device->flush();
    locked[level] = true;
    // The pitch is that of the whole level in bytes, even for a partial rectangle, while the
    // offset below counts 32-bit texels. In a level 256 wide the pitch is 1024, and a rectangle at
    // left 3, top 2 starts 515 texels in.
    out->Pitch = l.width * 4;
    out->pBits = l.texels.data() + top * l.width + left;
    return D3D_OK;
  }
  HRESULT UnlockRect(UINT level) override {
    if (level >= levels.size() || !locked[level])
      return D3DERR_INVALIDCALL;
    // The caller wrote straight into the level's texels, so there is nothing to copy back.
    locked[level] = false;
    return D3D_OK;
  }

  bool anyLocked() const { return std::find(locked.begin(), locked.end(), true) != locked.end(); }

  const D3DFORMAT format;
  const D3DPOOL pool;
  std::vector<std::shared_ptr<TexelLevel>> levels;
  std::vector<bool> locked;
};

class VertexBuffer final : public Counted<IDirect3DVertexBuffer9>, public Resource {
public:
  VertexBuffer(Device* owner, UINT length, D3DPOOL pool) : bytes(length), pool(pool) {
    device = owner;
    resourcesOf(device).insert(this);
    if (pool == D3DPOOL_DEFAULT)
      ++device->defaultPoolObjects;
  }
  ~VertexBuffer() override {
    if (!device)
      return;
    resourcesOf(device).erase(this);
    if (pool == D3DPOOL_DEFAULT)
      --device->defaultPoolObjects;
  }
  // Needs no flush, unlike a texture lock: DrawPrimitive transforms the vertices at once, and
  // queued triangles hold their own copies.
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD) override {
    // The offset is tested first so that the subtraction cannot wrap. With 100 bytes and an offset
    // of 90, a size of 10 passes and 11 is refused.
    if (!data || locked || offset > bytes.size() || size > bytes.size() - offset)
      return D3DERR_INVALIDCALL;
    locked = true;
    *data = bytes.data() + offset;
    return D3D_OK;
  }
  HRESULT Unlock() override {
    if (!locked)
      return D3DERR_INVALIDCALL;
    locked = false;
    return D3D_OK;
  }

  std::vector<unsigned char> bytes;
  const D3DPOOL pool;
  bool locked = false;
};

// A surface over the device's colour buffer, which it refers to but does not own. It is not
// counted in defaultPoolObjects, so a surface still held does not stop Reset; the size saved here
// lets LockRect recognise a buffer of another size.
class BackBuffer final : public Counted<IDirect3DSurface9>, public Resource {
public:
  explicit BackBuffer(Device* owner, std::vector<std::uint32_t>& pixels)
      : pixels(pixels), width(owner->width()), height(owner->height()) {
    device = owner;
    resourcesOf(device).insert(this);
  }
  ~BackBuffer() override {
    if (device)
      resourcesOf(device).erase(this);
  }
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override {
    if (!desc)
      return D3DERR_INVALIDCALL;
    *desc = D3DSURFACE_DESC{D3DFMT_X8R8G8B8, D3DRTYPE_SURFACE,         0,
                            D3DPOOL_DEFAULT, static_cast<UINT>(width), static_cast<UINT>(height)};
    return D3D_OK;
  }
  HRESULT LockRect(D3DLOCKED_RECT* out, const RECT* rect, DWORD) override {
    // A reset replaces the buffer; a surface from before it shows nothing.
    if (!out || locked || rect || !device || device->width() != width || device->height() != height)
      return D3DERR_INVALIDCALL;
    // Draws what is still queued, so the caller sees the result of every earlier draw and clear.
    device->flush();
    locked = true;
    out->Pitch = width * 4;
    out->pBits = pixels.data();
    return D3D_OK;
  }
  HRESULT UnlockRect() override {
    if (!locked)
      return D3DERR_INVALIDCALL;
    locked = false;
    return D3D_OK;
  }

private:
  // Refers to a member of the device and dangles once that is gone, which is why LockRect tests
  // device before using it.
  std::vector<std::uint32_t>& pixels;
  const int width, height;
  bool locked = false;
};

namespace {
// Holds the living resources of each device. The device's destructor removes its entry; otherwise
// a later device at the same address would inherit dead pointers.
std::map<Device*, std::set<Resource*>> registry;
std::set<Resource*>& resourcesOf(Device* device) { return registry[device]; }
} // namespace

// ------------------------------------------------------------------ device

Device::Device(IDirect3D9* owner, HWND handle) : owner(owner) {
  // The device keeps the Direct3D object alive and gives this reference back as the last act of
  // its destructor.
  owner->AddRef();
  if (handle) {
    // Copies what the handle points to, so the device does not depend on the caller's structure
    // after this call.
    windowCopy = *handle;
    window = &windowCopy;
  }
}

Device::~Device() {
  // The bound objects are released while the device is still whole: if this was the last
  // reference, their destructors use the registry and the pool counter.
  if (texture)
    texture->Release();
  if (stream)
    stream->Release();
  // Drops queued commands without drawing them, since nobody can look at the result any more.
  rasterizer.discard();
  auto found = registry.find(this);
  if (found != registry.end()) {
    // Resources the caller still holds lose their link here, so their destructors and locks do not
    // reach into a destroyed device.
    for (Resource* resource : found->second)
      resource->device = nullptr;
    registry.erase(found);
  }
  presenter.reset();
  owner->Release();
}

HRESULT Device::create(IDirect3D9* owner, HWND window, D3DPRESENT_PARAMETERS* parameters,
                       IDirect3DDevice9** out) {
  // Owned by the unique_ptr until everything has succeeded, so each early return below destroys
  // the half-made device and releases its reference on owner.
  std::unique_ptr<Device> device(new Device(owner, window));
  // Without a window there is no presenter. Drawing and locking work all the same, but the caller
  // must give both back buffer dimensions.
  if (device->window) {
    device->presenter = Presenter::create(device->window->display, device->window->window);
    if (!device->presenter)
      return D3DERR_NOTAVAILABLE;
  }
  const HRESULT result = device->configure(*parameters);
  if (FAILED(result))
    return result;
  device->setDefaultState();
  *parameters = device->presentation;
  *out = device.release();
  return D3D_OK;
}

// Checks everything before the first member is written, so a refused request leaves the size,
// buffers and queue as they were. Defaults are filled into the copy, which is stored and later
// handed back to the caller.
HRESULT Device::configure(const D3DPRESENT_PARAMETERS& wanted) {
  D3DPRESENT_PARAMETERS p = wanted;
  if (!p.Windowed)
    return D3DERR_NOTAVAILABLE;
  if (p.BackBufferFormat == D3DFMT_UNKNOWN)
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
  if (p.BackBufferFormat != D3DFMT_X8R8G8B8 && p.BackBufferFormat != D3DFMT_A8R8G8B8)
    return D3DERR_INVALIDCALL;
  if (p.EnableAutoDepthStencil && p.AutoDepthStencilFormat != D3DFMT_D24S8 &&
      p.AutoDepthStencilFormat != D3DFMT_D16)
    return D3DERR_INVALIDCALL;
  if (p.MultiSampleType != D3DMULTISAMPLE_NONE || p.BackBufferCount > 1)
    return D3DERR_INVALIDCALL;
  if (p.BackBufferCount == 0)
    p.BackBufferCount = 1;
  // A dimension of 0 means that of the window, taken for each side separately: 0 x 600 in an 800 x
  // 500 window becomes 800 x 600. A side the window reports as 0 becomes 1, so the buffer is not
  // empty.
  if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0) {
    if (!presenter)
      return D3DERR_INVALIDCALL;
    int w = 0, h = 0;
    presenter->windowSize(w, h);
    if (p.BackBufferWidth == 0)
      p.BackBufferWidth = static_cast<UINT>(std::max(w, 1));
    if (p.BackBufferHeight == 0)
      p.BackBufferHeight = static_cast<UINT>(std::max(h, 1));
  }
  if (p.BackBufferWidth > maximumSize || p.BackBufferHeight > maximumSize)
    return D3DERR_INVALIDCALL;
  presentation = p;
  // Commands still queued were meant for the old buffers and their size, so they are dropped
  // before those are replaced.
  rasterizer.discard();
  const std::size_t pixels = static_cast<std::size_t>(p.BackBufferWidth) * p.BackBufferHeight;
  colour.assign(pixels, 0);
  depth.clear();
  // The target keeps raw pointers into colour and depth, so it is rebuilt whenever those vectors
  // are assigned.
  target = Target{};
  target.width = static_cast<int>(p.BackBufferWidth);
  target.height = static_cast<int>(p.BackBufferHeight);
  target.colour = colour.data();
  if (p.EnableAutoDepthStencil) {
    // Depth is stored as an integer whose largest value is the farthest: 65535 for D16 and
    // 16777215 for the 24 depth bits of D24S8. The buffer starts out filled with it.
    target.depthMaximum = p.AutoDepthStencilFormat == D3DFMT_D16 ? 0xFFFFu : 0xFFFFFFu;
    depth.assign(pixels, target.depthMaximum);
    target.depth = depth.data();
  }
  return D3D_OK;
}

// These maps also define which states exist, as the getters and setters refuse a key that is
// missing here. It runs after configure, because the default of the depth test depends on whether
// a depth buffer was asked for.
void Device::setDefaultState() {
  renderStates = {{D3DRS_ZENABLE, presentation.EnableAutoDepthStencil ? 1u : 0u},
                  {D3DRS_ZWRITEENABLE, 1},
                  {D3DRS_SRCBLEND, D3DBLEND_ONE},
                  {D3DRS_DESTBLEND, D3DBLEND_ZERO},
                  {D3DRS_CULLMODE, D3DCULL_CCW},
                  {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
                  {D3DRS_DITHERENABLE, 0},
                  {D3DRS_ALPHABLENDENABLE, 0},
                  {D3DRS_LIGHTING, 1},
                  {D3DRS_AMBIENT, 0}};
  samplerStates.clear();
  for (DWORD s = 0; s < samplerCount; ++s) {
    // Sampler and state type share one integer key, sampler * 100 + type, so sampler 2 uses the
    // keys from 200 on. This stays unambiguous because the type constants are below 100.
    samplerStates[static_cast<int>(s * 100 + D3DSAMP_ADDRESSU)] = D3DTADDRESS_WRAP;
    samplerStates[static_cast<int>(s * 100 + D3DSAMP_ADDRESSV)] = D3DTADDRESS_WRAP;
    samplerStates[static_cast<int>(s * 100 + D3DSAMP_MAGFILTER)] = D3DTEXF_POINT;
    samplerStates[static_cast<int>(s * 100 + D3DSAMP_MINFILTER)] = D3DTEXF_POINT;
    samplerStates[static_cast<int>(s * 100 + D3DSAMP_MIPFILTER)] = D3DTEXF_NONE;
  }
  stageStates.clear();
  for (DWORD s = 0; s < stageCount; ++s) {
    const int base = static_cast<int>(s * 100);
    // Stage 0 multiplies the texture colour by the incoming colour and takes alpha from the
    // texture; the later stages start switched off.
    stageStates[base + D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    stageStates[base + D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    stageStates[base + D3DTSS_COLORARG2] = D3DTA_CURRENT;
    stageStates[base + D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    stageStates[base + D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    stageStates[base + D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
  }
  world = view = projection = identity();
  // The device holds a reference to the bound texture and stream, so both are given back before
  // the pointers are cleared.
  if (texture)
    texture->Release();
  texture = nullptr;
  if (stream)
    stream->Release();
  stream = nullptr;
  streamOffset = streamStride = 0;
  fvf = 0;
}

void Device::flush() { rasterizer.flush(target); }

HRESULT Device::TestCooperativeLevel() { return lost ? D3DERR_DEVICENOTRESET : D3D_OK; }

HRESULT Device::Reset(D3DPRESENT_PARAMETERS* parameters) {
  // Objects in the default pool have to be released before a reset; the counter kept by textures
  // and vertex buffers shows whether any remain.
  if (!parameters || inScene || defaultPoolObjects > 0)
    return D3DERR_INVALIDCALL;
  const D3DPRESENT_PARAMETERS before = presentation;
  HRESULT result = configure(*parameters);
  if (FAILED(result)) {
    // The earlier parameters passed the checks once already, so this restores a working set of
    // buffers, though cleared. The device still counts as lost until a later Reset succeeds.
    configure(before);
    lost = true;
    return result;
  }
  *parameters = presentation;
  lost = false;
  // A successful reset also returns states, transforms and bindings to their defaults, so the
  // caller has to set them again.
  setDefaultState();
  return D3D_OK;
}

HRESULT Device::Present(const RECT* source, const RECT* destination, HWND override,
                        const void* dirtyRegion) {
  // Only the whole back buffer can be presented to the device's own window, and only outside a
  // scene.
  if (source || destination || override || dirtyRegion || inScene)
    return D3DERR_INVALIDCALL;
  if (lost)
    return D3DERR_DEVICELOST;
  flush();
  // Without a window the flush is all there is to do, and the call succeeds.
  if (presenter && !presenter->put(colour.data(), target.width, target.height))
    return D3DERR_DEVICELOST;
  return D3D_OK;
}

HRESULT Device::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                              IDirect3DSurface9** surface) {
  if (swapChain != 0 || index != 0 || type != D3DBACKBUFFER_TYPE_MONO || !surface)
    return D3DERR_INVALIDCALL;
  *surface = new BackBuffer(this, colour);
  return D3D_OK;
}

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DTexture9** out, HANDLE* shared) {
  if (!out || shared || width == 0 || height == 0 || width > maximumTextureSize ||
      height > maximumTextureSize)
    return D3DERR_INVALIDCALL;
  if (format != D3DFMT_X8R8G8B8 && format != D3DFMT_A8R8G8B8)
    return D3DERR_INVALIDCALL;
  if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM)
    return D3DERR_INVALIDCALL;
  // A request for 0 levels means the full chain. A 256 x 64 texture may have 1 to 9 levels, and 10
  // are refused.
  const int chain = fullChain(static_cast<int>(width), static_cast<int>(height));
  if (levels > static_cast<UINT>(chain))
    return D3DERR_INVALIDCALL;
  *out = new Texture(this, static_cast<int>(width), static_cast<int>(height),
                     levels == 0 ? chain : static_cast<int>(levels), format, pool);
  return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD, DWORD, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** out, HANDLE* shared) {
  if (!out || shared || length == 0 ||
      (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM))
    return D3DERR_INVALIDCALL;
  *out = new VertexBuffer(this, length, pool);
  return D3D_OK;
}

HRESULT Device::BeginScene() {
  if (inScene)
    return D3DERR_INVALIDCALL;
  inScene = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!inScene)
    return D3DERR_INVALIDCALL;
  inScene = false;
  return D3D_OK;
}

HRESULT Device::Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
                      DWORD stencil) {
  // The count and the rectangles must be given together or not at all. The depth test is written
  // as a negation so that NaN, which fails both comparisons, is refused too.
  if ((count > 0) != (rects != nullptr) || flags == 0 ||
      (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) != 0 ||
      !(z >= 0.0f && z <= 1.0f))
    return D3DERR_INVALIDCALL;
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !target.depth)
    return D3DERR_INVALIDCALL;
  // D16 has no stencil bits to clear.
  if ((flags & D3DCLEAR_STENCIL) && presentation.AutoDepthStencilFormat != D3DFMT_D24S8)
    return D3DERR_INVALIDCALL;
  (void)stencil;
  // A lost device accepts valid calls and draws nothing; the caller learns of the loss from
  // Present or TestCooperativeLevel.
  if (lost)
    return D3D_OK;
  const RECT whole{0, 0, target.width, target.height};
  const DWORD n = count > 0 ? count : 1;
  for (DWORD i = 0; i < n; ++i) {
    const RECT& r = count > 0 ? rects[i] : whole;
    Command c{Command::clear};
    c.clearColour = (flags & D3DCLEAR_TARGET) != 0;
    c.clearDepth = (flags & D3DCLEAR_ZBUFFER) != 0;
    c.colour = color;
    c.depthValue = static_cast<std::uint32_t>(z * static_cast<float>(target.depthMaximum) + 0.5f);
    // Rectangles are cut to the target, and one that ends up empty is not queued. On a target 100
    // wide, a span from 120 to 150 becomes 100 to 100 and is dropped.
    c.left = static_cast<int>(std::clamp<long>(r.left, 0, target.width));
    c.right = static_cast<int>(std::clamp<long>(r.right, 0, target.width));
    c.top = static_cast<int>(std::clamp<long>(r.top, 0, target.height));
    c.bottom = static_cast<int>(std::clamp<long>(r.bottom, 0, target.height));
    if (c.left < c.right && c.top < c.bottom)
      rasterizer.queue(std::move(c));
  }
  return D3D_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  if (!matrix)
    return D3DERR_INVALIDCALL;
  // Affects later draws only, because triangles already queued were transformed when they were
  // drawn.
  switch (state) {
  case D3DTS_VIEW: view = *matrix; return D3D_OK;
  case D3DTS_PROJECTION: projection = *matrix; return D3D_OK;
  case D3DTS_WORLD: world = *matrix; return D3D_OK;
  }
  return D3DERR_INVALIDCALL;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
  if (!matrix)
    return D3DERR_INVALIDCALL;
  switch (state) {
  case D3DTS_VIEW: *matrix = view; return D3D_OK;
  case D3DTS_PROJECTION: *matrix = projection; return D3D_OK;
  case D3DTS_WORLD: *matrix = world; return D3D_OK;
  }
  return D3DERR_INVALIDCALL;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  auto found = renderStates.find(state);
  if (found == renderStates.end())
    return D3DERR_INVALIDCALL;
  // Values are checked here because DrawPrimitive passes them on to the rasterizer without looking
  // at them again. The cull and depth function tests rely on those constants being consecutive.
  bool valid = true;
  switch (state) {
  case D3DRS_ZENABLE:
  case D3DRS_ZWRITEENABLE:
  case D3DRS_DITHERENABLE:
  case D3DRS_ALPHABLENDENABLE:
  case D3DRS_LIGHTING: valid = value <= 1; break;
  case D3DRS_SRCBLEND:
  case D3DRS_DESTBLEND:
    valid = value == D3DBLEND_ZERO || value == D3DBLEND_ONE || value == D3DBLEND_SRCALPHA ||
            value == D3DBLEND_INVSRCALPHA;
    break;
  case D3DRS_CULLMODE: valid = value >= D3DCULL_NONE && value <= D3DCULL_CCW; break;
  case D3DRS_ZFUNC: valid = value >= D3DCMP_NEVER && value <= D3DCMP_ALWAYS; break;
  case D3DRS_AMBIENT: break;
  }
  if (!valid)
    return D3DERR_INVALIDCALL;
  found->second = value;
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  auto found = renderStates.find(state);
  if (found == renderStates.end() || !value)
    return D3DERR_INVALIDCALL;
  *value = found->second;
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* base) {
  if (stage >= stageCount)
    return D3DERR_INVALIDCALL;
  // The cast is valid only for textures made by this library. The device check then refuses one
  // that belongs to another device or whose device is gone.
  auto* given = static_cast<Texture*>(base);
  if (given && (given->device != this || given->pool == D3DPOOL_SYSTEMMEM))
    return D3DERR_INVALIDCALL;
  // Only stage 0 takes part in drawing.
  if (stage != 0)
    return D3D_OK;
  // The new reference is taken before the old one is released: if the bound texture is set again
  // and the device holds its last reference, the other order would destroy it.
  if (given)
    given->AddRef();
  if (texture)
    texture->Release();
  texture = given;
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  auto found = stageStates.find(static_cast<int>(stage * 100 + type));
  // The range is tested as well as the key, because a huge stage wraps in 32 bits: 42949673 * 100
  // becomes 4, which would land among the keys of stage 0.
  if (stage >= stageCount || found == stageStates.end() || !value)
    return D3DERR_INVALIDCALL;
  *value = found->second;
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  auto found = stageStates.find(static_cast<int>(stage * 100 + type));
  if (stage >= stageCount || found == stageStates.end())
    return D3DERR_INVALIDCALL;
  const bool op = type == D3DTSS_COLOROP || type == D3DTSS_ALPHAOP;
  // Operations run from disable to modulate and have to lie in that range; for arguments, texture
  // is the highest source accepted.
  if (op ? (value < D3DTOP_DISABLE || value > D3DTOP_MODULATE) : value > D3DTA_TEXTURE)
    return D3DERR_INVALIDCALL;
  found->second = value;
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  auto found = samplerStates.find(static_cast<int>(sampler * 100 + type));
  if (sampler >= samplerCount || found == samplerStates.end() || !value)
    return D3DERR_INVALIDCALL;
  *value = found->second;
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  auto found = samplerStates.find(static_cast<int>(sampler * 100 + type));
  if (sampler >= samplerCount || found == samplerStates.end())
    return D3DERR_INVALIDCALL;
  const bool address = type == D3DSAMP_ADDRESSU || type == D3DSAMP_ADDRESSV;
  if (address ? (value != D3DTADDRESS_WRAP && value != D3DTADDRESS_CLAMP) : value > D3DTEXF_LINEAR)
    return D3DERR_INVALIDCALL;
  found->second = value;
  return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT index, IDirect3DVertexBuffer9* buffer, UINT offset,
                                UINT stride) {
  // Only stream 0 exists. A null buffer unbinds the stream, after which DrawPrimitive refuses to
  // draw.
  if (index != 0 || (buffer && static_cast<VertexBuffer*>(buffer)->device != this))
    return D3DERR_INVALIDCALL;
  if (buffer)
    buffer->AddRef();
  if (stream)
    stream->Release();
  stream = buffer;
  // Offset and stride are stored unchecked, as they can be judged only against the vertex format
  // and buffer in force at the draw.
  streamOffset = offset;
  streamStride = stride;
  return D3D_OK;
}

HRESULT Device::SetFVF(DWORD value) {
  // Only position, diffuse colour and one texture coordinate set are understood. A format without
  // a position is accepted here and refused when drawing.
  if ((value & ~static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1)) != 0)
    return D3DERR_INVALIDCALL;
  fvf = value;
  return D3D_OK;
}

namespace {
// Only stage 0 takes part in drawing, and there the current colour is the interpolated diffuse
// one, so both arguments mean the same source.
Source sourceOf(DWORD argument) {
  return argument == D3DTA_TEXTURE ? Source::texture : Source::diffuse;
}
ColourOp opOf(DWORD op) {
  switch (op) {
  case D3DTOP_SELECTARG1: return ColourOp::selectArg1;
  case D3DTOP_SELECTARG2: return ColourOp::selectArg2;
  case D3DTOP_MODULATE: return ColourOp::modulate;
  default: return ColourOp::disable;
  }
}
} // namespace

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitives) {
  if (!inScene || type != D3DPT_TRIANGLELIST || !stream || !(fvf & D3DFVF_XYZ))
    return D3DERR_INVALIDCALL;
  const VertexLayout layout(fvf);
  auto* buffer = static_cast<VertexBuffer*>(stream);
  // A stride of at least one vertex also keeps the division in the range check below from dividing
  // by zero.
  if (streamStride < layout.size || buffer->locked)
    return D3DERR_INVALIDCALL;
  // Every vertex read must lie inside the buffer: the last one begins `stride`
  // times its index after the offset and takes `size` bytes. Worked out by
  // subtraction and division only, as the caller's numbers can make any sum or
  // product overflow.
  const std::size_t bytes = buffer->bytes.size();
  if (streamOffset > bytes)
    return D3DERR_INVALIDCALL;
  if (primitives > 0) {
    // With 24-byte vertices packed into 240 bytes, 3 triangles end at index 8 and (240 - 24) / 24
    // = 9 allows it; 4 triangles end at index 11 and are refused. The index is formed in 64 bits,
    // where it cannot wrap.
    const unsigned long long last = startVertex + 3ull * primitives - 1;
    const std::size_t room = bytes - streamOffset;
    if (room < layout.size || (room - layout.size) / streamStride < last)
      return D3DERR_INVALIDCALL;
  }
  if (lost || primitives == 0)
    return D3D_OK;

  // All triangles of this call share one snapshot of the state, so later state changes do not
  // alter what is already queued.
  auto state = std::make_shared<TriangleState>();
  auto* bound = static_cast<Texture*>(texture);
  if (bound) {
    // Only level 0 is sampled. The shared pointer keeps its texels alive even if the texture is
    // released before the queue runs.
    state->texture = bound->levels[0];
    state->textureHasAlpha = bound->format == D3DFMT_A8R8G8B8;
  }
  // The sampler's magnification filter decides: the renderer sets both alike.
  state->linearFilter = samplerStates[D3DSAMP_MAGFILTER] == D3DTEXF_LINEAR;
  // Sampler 0 and stage 0 have keys of 0 * 100 + type, so the plain type constants serve as keys
  // here and below.
  state->clampU = samplerStates[D3DSAMP_ADDRESSU] == D3DTADDRESS_CLAMP;
  state->clampV = samplerStates[D3DSAMP_ADDRESSV] == D3DTADDRESS_CLAMP;
  state->colourOp = opOf(stageStates[D3DTSS_COLOROP]);
  state->colourArg1 = sourceOf(stageStates[D3DTSS_COLORARG1]);
  state->colourArg2 = sourceOf(stageStates[D3DTSS_COLORARG2]);
  state->alphaOp = opOf(stageStates[D3DTSS_ALPHAOP]);
  state->alphaArg1 = sourceOf(stageStates[D3DTSS_ALPHAARG1]);
  state->alphaArg2 = sourceOf(stageStates[D3DTSS_ALPHAARG2]);
  state->blend = renderStates[D3DRS_ALPHABLENDENABLE] != 0;
  state->sourceBlend = static_cast<int>(renderStates[D3DRS_SRCBLEND]);
  state->destinationBlend = static_cast<int>(renderStates[D3DRS_DESTBLEND]);
  state->depthTest = renderStates[D3DRS_ZENABLE] != 0;
  state->depthWrite = renderStates[D3DRS_ZWRITEENABLE] != 0;
  state->depthFunction = static_cast<int>(renderStates[D3DRS_ZFUNC]);
  const Lighting lighting{renderStates[D3DRS_LIGHTING] != 0, renderStates[D3DRS_AMBIENT]};
  const DWORD cull = renderStates[D3DRS_CULLMODE];

  // The matrix is the same for every vertex, so it is worked out once for the call. Vertices pass
  // through world, then view, then projection.
  const D3DMATRIX m = multiply(multiply(world, view), projection);
  const float w = static_cast<float>(target.width), h = static_cast<float>(target.height);
  const unsigned char* data = buffer->bytes.data() + streamOffset;
  std::vector<ScreenVertex> screen;
  for (UINT t = 0; t < primitives; ++t) {
    std::vector<ClipVertex> polygon(3);
    for (UINT k = 0; k < 3; ++k)
      polygon[k] =
          readVertex(data + static_cast<std::size_t>(streamStride) * (startVertex + 3 * t + k),
                     layout, m, lighting);
    // Clipping may take the whole triangle away or add corners, so what comes back is a convex
    // polygon of varying length. It has to happen before toWindow turns clip coordinates into
    // pixels.
    polygon = clipPolygon(std::move(polygon));
    if (polygon.size() < 3 || !toWindow(polygon, w, h, screen))
      continue;
    // Splits the polygon into a fan around corner 0: five corners give (0,1,2), (0,2,3) and
    // (0,3,4), while an unclipped triangle gives just itself.
    for (std::size_t k = 1; k + 1 < screen.size(); ++k) {
      // Facing is decided on window positions, so it already includes everything the matrices did
      // to the winding.
      if (isCulled(screen[0], screen[k], screen[k + 1], cull))
        continue;
      Command command{Command::triangle};
      command.v[0] = screen[0];
      command.v[1] = screen[k];
      command.v[2] = screen[k + 1];
      command.state = state;
      rasterizer.queue(std::move(command));
    }
  }
  return D3D_OK;
}

// ------------------------------------------------------------------ Direct3D object

namespace {

class Direct3D final : public Counted<IDirect3D9> {
public:
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
    if (adapter != 0 || !mode)
      return D3DERR_INVALIDCALL;
    *mode = D3DDISPLAYMODE{0, 0, 0, D3DFMT_X8R8G8B8};
    return D3D_OK;
  }
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
    if (adapter != 0 || !caps || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF))
      return D3DERR_INVALIDCALL;
    // Vertices are transformed by the CPU like everything else.
    *caps = D3DCAPS9{type, adapter, 0, maximumTextureSize, maximumTextureSize};
    return D3D_OK;
  }
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD flags,
                       D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) override {
    if (!device)
      return D3DERR_INVALIDCALL;
    *device = nullptr;
    const DWORD processing =
        flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING);
    // Exactly the software flag must be set; hardware processing, both flags or neither are
    // refused.
    if (adapter != 0 || !parameters || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF) ||
        processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING)
      return D3DERR_INVALIDCALL;
    // The window in the parameters takes precedence over the focus window. If both are null, the
    // device is created without a presenter.
    HWND window = parameters->hDeviceWindow ? parameters->hDeviceWindow : focusWindow;
    return Device::create(this, window, parameters, device);
  }
};

// Halves a level by averaging 2 x 2 blocks, with each 8-bit channel, alpha included, treated
// alike.
void boxFilter(const TexelLevel& from, TexelLevel& to) {
  for (int y = 0; y < to.height; ++y)
    for (int x = 0; x < to.width; ++x) {
      // The second column or row is held at the edge, so a level one texel high averages its
      // single row twice. With an odd width of 5 the target is 2 wide and column 4 is not read.
      const int x0 = std::min(2 * x, from.width - 1), x1 = std::min(2 * x + 1, from.width - 1);
      const int y0 = std::min(2 * y, from.height - 1), y1 = std::min(2 * y + 1, from.height - 1);
      const std::uint32_t texels[4] = {from.texels[static_cast<std::size_t>(y0) * from.width + x0],
                                       from.texels[static_cast<std::size_t>(y0) * from.width + x1],
                                       from.texels[static_cast<std::size_t>(y1) * from.width + x0],
                                       from.texels[static_cast<std::size_t>(y1) * from.width + x1]};
      std::uint32_t out = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        // Starting at 2 rounds the quarter to the nearest value: 0, 0, 0 and 2 give (2 + 2) / 4 =
        // 1. The result is at most (1020 + 2) / 4 = 255, so it cannot spill into the next channel.
        std::uint32_t sum = 2;
        for (std::uint32_t t : texels)
          sum += (t >> shift) & 0xFF;
        out |= (sum / 4) << shift;
      }
      to.texels[static_cast<std::size_t>(y) * to.width + x] = out;
    }
}

} // namespace

} // namespace kvd3d9

using namespace kvd3d9;

extern "C" {

__attribute__((visibility("default"))) IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
  if (sdkVersion != D3D_SDK_VERSION)
    return nullptr;
  return new Direct3D;
}

__attribute__((visibility("default"))) HRESULT D3DXFilterTexture(IDirect3DBaseTexture9* base,
                                                                 const void* palette,
                                                                 UINT sourceLevel, DWORD filter) {
  auto* texture = static_cast<Texture*>(base);
  if (!texture || palette)
    return D3DERR_INVALIDCALL;
  // Each level is made from the one just above it, so starting at level 0 rebuilds the whole
  // chain. If the source is the last level, the call succeeds and changes nothing.
  if (sourceLevel == D3DX_DEFAULT)
    sourceLevel = 0;
  if (sourceLevel >= texture->levels.size() || texture->anyLocked() ||
      (filter != D3DX_DEFAULT && (filter & 0xFF) > D3DX_FILTER_BOX))
    return D3DERR_INVALIDCALL;
  // Levels below 0 are read by nothing queued, but level 0 may be its source
  // while triangles wait to read it: both are only read here.
  for (std::size_t i = sourceLevel + 1; i < texture->levels.size(); ++i)
    boxFilter(*texture->levels[i - 1], *texture->levels[i]);
  return D3D_OK;
}

// Lets a caller put the device into the lost state on demand. Work queued before the call is drawn
// first, so it still reaches the back buffer.
__attribute__((visibility("default"))) HRESULT KvD3D9LoseDevice(IDirect3DDevice9* device) {
  if (!device)
    return D3DERR_INVALIDCALL;
  Device* d = deviceOf(device);
  d->flush();
  d->lose();
  return D3D_OK;
}
}
