#pragma once
// The Direct3D 9 and D3DX9 operations that the Direct3D renderer calls, offered by
// libkvd3d9.so: a software device that rasterises into memory and presents into an
// X11 window, or keeps its frames in memory when it has no window.
//
// The interfaces follow the COM pattern of the originals: objects are created by
// the library, counted with AddRef and Release, and destroyed by the last Release.
// Every operation answers an HRESULT: D3D_OK on success, D3DERR_INVALIDCALL for a
// call the device cannot honour (bad argument, wrong state), D3DERR_DEVICELOST
// while the device is lost and D3DERR_DEVICENOTRESET when it may be reset.
//
// Threads: a device and everything made from it belong to the thread that uses
// them, one at a time, as with the originals. The device splits its own drawing
// over worker threads (KVD3D9_THREADS sets their number; default: the cores),
// which finish before any operation that reads or writes pixels returns.
//
// Callers load the library with dlopen and find the entry points below with dlsym
// by their unmangled names; this header declares their types for that.

#include <cstdint>

typedef long HRESULT;
typedef unsigned int UINT;
typedef std::uint32_t DWORD;
typedef int BOOL;
typedef unsigned long ULONG;
typedef DWORD D3DCOLOR;
typedef void* HANDLE;

// The window a device presents into: an X11 display (Display*) and window id.
// A null HWND gives a device that draws into memory only.
struct KVD3D9_WINDOW {
  void* display;
  unsigned long window;
};
typedef const KVD3D9_WINDOW* HWND;

#define D3D_SDK_VERSION 31

constexpr HRESULT D3D_OK = 0;
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086CL);
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868L);
constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869L);
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086AL);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017CL);
inline bool FAILED(HRESULT result) { return result < 0; }
inline bool SUCCEEDED(HRESULT result) { return result >= 0; }

inline constexpr D3DCOLOR D3DCOLOR_ARGB(unsigned a, unsigned r, unsigned g, unsigned b) {
  return ((a & 0xFFu) << 24) | ((r & 0xFFu) << 16) | ((g & 0xFFu) << 8) | (b & 0xFFu);
}

enum D3DFORMAT {
  D3DFMT_UNKNOWN = 0,
  D3DFMT_A8R8G8B8 = 21,
  D3DFMT_X8R8G8B8 = 22,
  D3DFMT_D24S8 = 75,
  D3DFMT_D16 = 80,
};

enum D3DDEVTYPE { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2, D3DDEVTYPE_SW = 3 };
enum D3DPOOL { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2 };
enum D3DSWAPEFFECT { D3DSWAPEFFECT_DISCARD = 1, D3DSWAPEFFECT_FLIP = 2, D3DSWAPEFFECT_COPY = 3 };
enum D3DMULTISAMPLE_TYPE { D3DMULTISAMPLE_NONE = 0 };
enum D3DBACKBUFFER_TYPE { D3DBACKBUFFER_TYPE_MONO = 0 };
enum D3DRESOURCETYPE { D3DRTYPE_SURFACE = 1, D3DRTYPE_TEXTURE = 3 };

#define D3DCREATE_SOFTWARE_VERTEXPROCESSING 0x00000020L
#define D3DCREATE_HARDWARE_VERTEXPROCESSING 0x00000040L
#define D3DDEVCAPS_HWTRANSFORMANDLIGHT 0x00010000L
#define D3DPRESENT_INTERVAL_IMMEDIATE 0x80000000L

#define D3DCLEAR_TARGET 0x00000001L
#define D3DCLEAR_ZBUFFER 0x00000002L
#define D3DCLEAR_STENCIL 0x00000004L

#define D3DUSAGE_WRITEONLY 0x00000008L
#define D3DLOCK_DISCARD 0x00002000L

#define D3DFVF_XYZ 0x002
#define D3DFVF_DIFFUSE 0x040
#define D3DFVF_TEX1 0x100

enum D3DTRANSFORMSTATETYPE { D3DTS_VIEW = 2, D3DTS_PROJECTION = 3, D3DTS_WORLD = 256 };

enum D3DRENDERSTATETYPE {
  D3DRS_ZENABLE = 7,
  D3DRS_ZWRITEENABLE = 14,
  D3DRS_SRCBLEND = 19,
  D3DRS_DESTBLEND = 20,
  D3DRS_CULLMODE = 22,
  D3DRS_ZFUNC = 23,
  D3DRS_DITHERENABLE = 26,
  D3DRS_ALPHABLENDENABLE = 27,
  D3DRS_LIGHTING = 137,
  D3DRS_AMBIENT = 139,
};
enum D3DBLEND {
  D3DBLEND_ZERO = 1,
  D3DBLEND_ONE = 2,
  D3DBLEND_SRCALPHA = 5,
  D3DBLEND_INVSRCALPHA = 6
};
enum D3DCULL { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum D3DCMPFUNC {
  D3DCMP_NEVER = 1,
  D3DCMP_LESS = 2,
  D3DCMP_EQUAL = 3,
  D3DCMP_LESSEQUAL = 4,
  D3DCMP_GREATER = 5,
  D3DCMP_NOTEQUAL = 6,
  D3DCMP_GREATEREQUAL = 7,
  D3DCMP_ALWAYS = 8,
};
enum D3DZBUFFERTYPE { D3DZB_FALSE = 0, D3DZB_TRUE = 1 };

enum D3DSAMPLERSTATETYPE {
  D3DSAMP_ADDRESSU = 1,
  D3DSAMP_ADDRESSV = 2,
  D3DSAMP_MAGFILTER = 5,
  D3DSAMP_MINFILTER = 6,
  D3DSAMP_MIPFILTER = 7,
};
enum D3DTEXTUREADDRESS { D3DTADDRESS_WRAP = 1, D3DTADDRESS_CLAMP = 3 };
enum D3DTEXTUREFILTERTYPE { D3DTEXF_NONE = 0, D3DTEXF_POINT = 1, D3DTEXF_LINEAR = 2 };

enum D3DTEXTURESTAGESTATETYPE {
  D3DTSS_COLOROP = 1,
  D3DTSS_COLORARG1 = 2,
  D3DTSS_COLORARG2 = 3,
  D3DTSS_ALPHAOP = 4,
  D3DTSS_ALPHAARG1 = 5,
  D3DTSS_ALPHAARG2 = 6,
};
enum D3DTEXTUREOP {
  D3DTOP_DISABLE = 1,
  D3DTOP_SELECTARG1 = 2,
  D3DTOP_SELECTARG2 = 3,
  D3DTOP_MODULATE = 4
};
#define D3DTA_DIFFUSE 0x00000000
#define D3DTA_CURRENT 0x00000001
#define D3DTA_TEXTURE 0x00000002

enum D3DPRIMITIVETYPE { D3DPT_POINTLIST = 1, D3DPT_LINELIST = 2, D3DPT_TRIANGLELIST = 4 };

// D3DX's default filter for D3DXFilterTexture: a box filter.
#define D3DX_DEFAULT 0xFFFFFFFFu
#define D3DX_FILTER_BOX 5

// DrawText formats.
#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_NOCLIP 0x00000100
#define DT_CALCRECT 0x00000400

#define DEFAULT_CHARSET 1
#define FW_NORMAL 400
#define FW_BOLD 700

struct RECT {
  long left, top, right, bottom;
};

struct D3DMATRIX {
  float m[4][4]; // m[row][column]; points are row vectors multiplied from the left
};

struct D3DXVECTOR2 {
  float x, y;
};

struct D3DDISPLAYMODE {
  UINT Width;
  UINT Height;
  UINT RefreshRate;
  D3DFORMAT Format;
};

struct D3DCAPS9 {
  D3DDEVTYPE DeviceType;
  UINT AdapterOrdinal;
  DWORD DevCaps;
  DWORD MaxTextureWidth;
  DWORD MaxTextureHeight;
};

struct D3DPRESENT_PARAMETERS {
  UINT BackBufferWidth; // 0: the window's width
  UINT BackBufferHeight;
  D3DFORMAT BackBufferFormat;
  UINT BackBufferCount;
  D3DMULTISAMPLE_TYPE MultiSampleType;
  DWORD MultiSampleQuality;
  D3DSWAPEFFECT SwapEffect;
  HWND hDeviceWindow;
  BOOL Windowed;
  BOOL EnableAutoDepthStencil;
  D3DFORMAT AutoDepthStencilFormat;
  DWORD Flags;
  UINT FullScreen_RefreshRateInHz;
  UINT PresentationInterval;
};

struct D3DSURFACE_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  UINT Width;
  UINT Height;
};

struct D3DLOCKED_RECT {
  int Pitch; // bytes from one row to the next
  void* pBits;
};

struct IUnknown {
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

protected:
  virtual ~IUnknown() = default;
};

struct IDirect3DDevice9;

// A locked surface has four bytes per pixel: blue, green, red, alpha (X8R8G8B8 or
// A8R8G8B8 in memory order).
struct IDirect3DSurface9 : IUnknown {
  virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
  virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect() = 0;
};

struct IDirect3DBaseTexture9 : IUnknown {
  virtual DWORD GetLevelCount() = 0;
};

struct IDirect3DTexture9 : IDirect3DBaseTexture9 {
  virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
  virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect(UINT level) = 0;
};

struct IDirect3DVertexBuffer9 : IUnknown {
  virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
  virtual HRESULT Unlock() = 0;
};

struct IDirect3DDevice9 : IUnknown {
  // D3D_OK, D3DERR_DEVICELOST while lost, D3DERR_DEVICENOTRESET once it may be reset.
  virtual HRESULT TestCooperativeLevel() = 0;
  // Fails with D3DERR_INVALIDCALL while objects of the default pool exist.
  virtual HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) = 0;
  virtual HRESULT Present(const RECT* source, const RECT* destination, HWND override,
                          const void* dirtyRegion) = 0;
  virtual HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                IDirect3DSurface9** surface) = 0;
  virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared) = 0;
  virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                     IDirect3DVertexBuffer9** buffer, HANDLE* shared) = 0;
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  virtual HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
                        DWORD stencil) = 0;
  virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
  virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) = 0;
  virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
  virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
  virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;
  virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                       DWORD* value) = 0;
  virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
  virtual HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) = 0;
  virtual HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
  virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                  UINT stride) = 0;
  virtual HRESULT SetFVF(DWORD fvf) = 0;
  virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitives) = 0;
};

struct IDirect3D9 : IUnknown {
  virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
  virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
  virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD flags,
                               D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) = 0;
};

struct ID3DXSprite;

struct ID3DXFont : IUnknown {
  // Draws `count` bytes of UTF-8 text (-1: up to the terminating zero) from the
  // top-left corner of `rect`; line breaks start a new line, tabs advance to the
  // next multiple of eight spaces. Answers the height of the text drawn. With
  // DT_CALCRECT nothing is drawn: `rect` grows to hold the text's lines.
  virtual int DrawTextA(ID3DXSprite* sprite, const char* text, int count, RECT* rect, DWORD format,
                        D3DCOLOR color) = 0;
  virtual HRESULT OnLostDevice() = 0;
  virtual HRESULT OnResetDevice() = 0;
};

struct ID3DXLine : IUnknown {
  virtual HRESULT SetWidth(float width) = 0;
  virtual float GetWidth() = 0;
  virtual HRESULT SetAntialias(BOOL antialias) = 0;
  virtual BOOL GetAntialias() = 0;
  virtual HRESULT Begin() = 0;
  // A polyline through `count` window pixel positions.
  virtual HRESULT Draw(const D3DXVECTOR2* vertices, DWORD count, D3DCOLOR color) = 0;
  virtual HRESULT End() = 0;
  virtual HRESULT OnLostDevice() = 0;
  virtual HRESULT OnResetDevice() = 0;
};

// The entry points, in the form dlsym finds them.
extern "C" {
typedef IDirect3D9* (*PFN_Direct3DCreate9)(UINT sdkVersion);
typedef HRESULT (*PFN_D3DXCreateFontA)(IDirect3DDevice9* device, int height, UINT width,
                                       UINT weight, UINT mipLevels, BOOL italic, DWORD charSet,
                                       DWORD outputPrecision, DWORD quality, DWORD pitchAndFamily,
                                       const char* faceName, ID3DXFont** font);
typedef HRESULT (*PFN_D3DXCreateLine)(IDirect3DDevice9* device, ID3DXLine** line);
typedef HRESULT (*PFN_D3DXFilterTexture)(IDirect3DBaseTexture9* texture, const void* palette,
                                         UINT sourceLevel, DWORD filter);
// Not in the originals: makes a device lost as if another program had taken the
// display, so that the reset path can be exercised.
typedef HRESULT (*PFN_KvD3D9LoseDevice)(IDirect3DDevice9* device);

IDirect3D9* Direct3DCreate9(UINT sdkVersion);
HRESULT D3DXCreateFontA(IDirect3DDevice9* device, int height, UINT width, UINT weight,
                        UINT mipLevels, BOOL italic, DWORD charSet, DWORD outputPrecision,
                        DWORD quality, DWORD pitchAndFamily, const char* faceName,
                        ID3DXFont** font);
HRESULT D3DXCreateLine(IDirect3DDevice9* device, ID3DXLine** line);
HRESULT D3DXFilterTexture(IDirect3DBaseTexture9* texture, const void* palette, UINT sourceLevel,
                          DWORD filter);
HRESULT KvD3D9LoseDevice(IDirect3DDevice9* device);
}
