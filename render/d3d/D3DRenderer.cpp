#include "render/d3d/D3DRenderer.h"

#include "render/d3d/D3DTexturer.h"

#include "libutil/Exceptions.h"
#include "libutil/Translate.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace {

constexpr DWORD texturedFormat = D3DFVF_XYZ | D3DFVF_TEX1;
constexpr DWORD colouredFormat = D3DFVF_XYZ | D3DFVF_DIFFUSE;

struct TexturedVertex {
  float x, y, z, u, v;
};
struct ColouredVertex {
  float x, y, z;
  D3DCOLOR diffuse;
};

// A homogeneous point times a matrix loaded in the device's memory order (the
// point as a row vector, as the device transforms it).
void transform(const float* m, const double in[4], double out[4]) {
  for (int j = 0; j < 4; ++j)
    out[j] = in[0] * m[j] + in[1] * m[4 + j] + in[2] * m[8 + j] + in[3] * m[12 + j];
}

unsigned char toByte(float value) {
  // Truncated, as the colour is kept as an 8-bit value per channel.
  const float scaled = value * 255.0f;
  return static_cast<unsigned char>(scaled <= 0 ? 0 : scaled >= 255 ? 255 : scaled);
}

std::string fileName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void loadingFailed() {
  throw EInternalError(std::ostringstream() << translate("Loading DirectX 9 failed."));
}

} // namespace

D3DRenderer::D3DRenderer(const KVD3D9_WINDOW* windowHandle, unsigned width, unsigned height,
                         std::string library)
    : library(std::move(library)), viewportWidth(width), viewportHeight(height) {
  if (windowHandle) {
    windowStorage = *windowHandle;
    window = &windowStorage;
  }
  if (height != 0)
    aspect = static_cast<double>(width) / height;
}

D3DRenderer::~D3DRenderer() {
  if (texturer || line || font || device || direct3D)
    release();
  if (libraryHandle)
    dlclose(libraryHandle);
}

bool D3DRenderer::supportsFullQuality() { return false; }

void D3DRenderer::sharpen(float, float) {}

void D3DRenderer::init() {
  libraryHandle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!libraryHandle)
    throw EInternalError(std::ostringstream() << translate(
                             "Loading DirectX 9 failed ('%1' missing).", {fileName(library)}));
  const auto create =
      reinterpret_cast<PFN_Direct3DCreate9>(dlsym(libraryHandle, "Direct3DCreate9"));
  createFont = reinterpret_cast<PFN_D3DXCreateFontA>(dlsym(libraryHandle, "D3DXCreateFontA"));
  createLine = reinterpret_cast<PFN_D3DXCreateLine>(dlsym(libraryHandle, "D3DXCreateLine"));
  filterTexture =
      reinterpret_cast<PFN_D3DXFilterTexture>(dlsym(libraryHandle, "D3DXFilterTexture"));
  if (!create || !createFont || !createLine || !filterTexture)
    loadingFailed();
  direct3D = create(D3D_SDK_VERSION);
  if (!direct3D)
    loadingFailed();

  D3DDISPLAYMODE mode{};
  direct3D->GetAdapterDisplayMode(0, &mode);
  D3DCAPS9 caps{};
  direct3D->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
  if (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)
    creationFlags = D3DCREATE_HARDWARE_VERTEXPROCESSING;
  logMessage(LOG_INFO, "Direct3D 9 from " + fileName(library) +
                           (creationFlags == D3DCREATE_HARDWARE_VERTEXPROCESSING
                                ? ", hardware vertex processing"
                                : ", software vertex processing"));

  presentation = D3DPRESENT_PARAMETERS{};
  presentation.BackBufferWidth = viewportWidth;
  presentation.BackBufferHeight = viewportHeight;
  presentation.BackBufferFormat = mode.Format;
  presentation.BackBufferCount = 1;
  presentation.MultiSampleType = D3DMULTISAMPLE_NONE;
  presentation.SwapEffect = D3DSWAPEFFECT_DISCARD;
  presentation.hDeviceWindow = window;
  presentation.Windowed = 1;
  presentation.EnableAutoDepthStencil = 1;
  presentation.AutoDepthStencilFormat = depthFormat;
  presentation.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  D3DPRESENT_PARAMETERS parameters = presentation;
  if (FAILED(
          direct3D->CreateDevice(0, D3DDEVTYPE_HAL, window, creationFlags, &parameters, &device))) {
    depthFormat = D3DFMT_D16;
    presentation.AutoDepthStencilFormat = depthFormat;
    parameters = presentation;
    if (FAILED(direct3D->CreateDevice(0, D3DDEVTYPE_HAL, window, creationFlags, &parameters,
                                      &device))) {
      direct3D->Release();
      direct3D = nullptr;
      device = nullptr;
      throw EInternalError(std::ostringstream() << translate("Create D3D Device - FAILED"));
    }
  }

  texturer = std::make_unique<D3DTexturer>(device, filterTexture);
  KALVORA_CHECK(SUCCEEDED(createFont(device, 14, 0, FW_NORMAL, 1, 0, DEFAULT_CHARSET, 0, 0, 0,
                                     "Arial", &font)),
                "D3DRenderer::init");
  KALVORA_CHECK(SUCCEEDED(createLine(device, &line)), "D3DRenderer::init");
  line->SetAntialias(1);
  line->SetWidth(lineWidth);
  applyDeviceState();
}

void D3DRenderer::release() {
  texturer.reset();
  if (line)
    line->Release();
  line = nullptr;
  if (font)
    font->Release();
  font = nullptr;
  if (device)
    device->Release();
  device = nullptr;
  if (direct3D)
    direct3D->Release();
  direct3D = nullptr;
}

void D3DRenderer::applyDeviceState() {
  // A right-handed perspective of the stored field of view: the device's own
  // until the viewer loads its matrices.
  const float yScale = static_cast<float>(1.0 / std::tan(fieldOfView / 2));
  const float xScale = static_cast<float>(yScale / aspect);
  const float n = static_cast<float>(nearDistance), f = static_cast<float>(farDistance);
  D3DMATRIX perspective{};
  perspective.m[0][0] = xScale;
  perspective.m[1][1] = yScale;
  perspective.m[2][2] = f / (n - f);
  perspective.m[2][3] = -1;
  perspective.m[3][2] = n * f / (n - f);
  device->SetTransform(D3DTS_PROJECTION, &perspective);
  std::memcpy(projection, &perspective, sizeof projection);
  device->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_ARGB(255, 255, 255, 255));
  device->SetRenderState(D3DRS_LIGHTING, 0);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->SetRenderState(D3DRS_DITHERENABLE, 1);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  // Stage 0 passes its first argument on, which renderQuad and renderTriangle
  // point at the texture or the diffuse colour.
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  for (DWORD sampler = 0; sampler < 8; ++sampler) {
    device->SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  }
}

void D3DRenderer::setViewport(unsigned width, unsigned height) {
  if (!device || height == 0)
    return;
  viewportWidth = width;
  viewportHeight = height;
  aspect = static_cast<double>(width) / height;
  ChangeMode(width, height);
}

void D3DRenderer::getViewport(unsigned& width, unsigned& height) {
  width = viewportWidth;
  height = viewportHeight;
}

void D3DRenderer::ChangeMode(unsigned width, unsigned height) {
  const unsigned keptWidth = presentation.BackBufferWidth;
  const unsigned keptHeight = presentation.BackBufferHeight;
  presentation.BackBufferWidth = width;
  presentation.BackBufferHeight = height;
  font->OnLostDevice();
  line->OnLostDevice();
  D3DPRESENT_PARAMETERS parameters = presentation;
  if (FAILED(device->Reset(&parameters))) {
    presentation.BackBufferWidth = keptWidth;
    presentation.BackBufferHeight = keptHeight;
    parameters = presentation;
    const bool restored = SUCCEEDED(device->Reset(&parameters));
    if (restored)
      applyDeviceState();
    KALVORA_CHECK(false, "D3DRenderer::ChangeMode");
  }
  viewportWidth = width;
  viewportHeight = height;
  applyDeviceState();
  font->OnResetDevice();
  line->OnResetDevice();
}

void D3DRenderer::beginFrame() {
  // D16, the fallback format, has no stencil to clear.
  const DWORD flags =
      D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | (depthFormat == D3DFMT_D24S8 ? D3DCLEAR_STENCIL : 0);
  device->Clear(0, nullptr, flags, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0);
  device->BeginScene();
}

void D3DRenderer::endFrame() {
  device->EndScene();
  if (device->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST)
    ChangeMode(viewportWidth, viewportHeight);
}

ImageData D3DRenderer::readFrame() {
  KALVORA_CHECK(device, "D3DRenderer::readFrame");
  IDirect3DSurface9* surface = nullptr;
  KALVORA_CHECK(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface) == D3D_OK && surface,
                "D3DRenderer::readFrame");
  D3DSURFACE_DESC desc{};
  surface->GetDesc(&desc);
  D3DLOCKED_RECT locked{};
  if (surface->LockRect(&locked, nullptr, 0) != D3D_OK) {
    surface->Release();
    KALVORA_CHECK(false, "D3DRenderer::readFrame");
  }
  ImageData frame(static_cast<int>(desc.Width), static_cast<int>(desc.Height),
                  PixelFormat(4, 1, PixelFormat::unsignedInteger), ImageData::Fill::none);
  // X8R8G8B8 texels, row by row from the top: the byte order is the only change.
  // A row's pixels lie side by side in the frame: filled through a pointer rather
  // than four address computations per pixel.
  for (UINT y = 0; y < desc.Height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        static_cast<const char*>(locked.pBits) + static_cast<std::ptrdiff_t>(y) * locked.Pitch);
    unsigned char* out = &frame(0, static_cast<int>(y), 0, 0);
    for (UINT x = 0; x < desc.Width; ++x, out += 4) {
      out[0] = static_cast<unsigned char>(row[x] >> 16);
      out[1] = static_cast<unsigned char>(row[x] >> 8);
      out[2] = static_cast<unsigned char>(row[x]);
      out[3] = 255;
    }
  }
  surface->UnlockRect();
  surface->Release();
  return frame;
}

void D3DRenderer::setModelviewMatrix(const double* matrix) {
  for (int i = 0; i < 16; ++i)
    view[i] = static_cast<float>(matrix[i]);
  D3DMATRIX m;
  std::memcpy(&m, view, sizeof m);
  device->SetTransform(D3DTS_VIEW, &m);
}

void D3DRenderer::setProjectionMatrix(const double* matrix) {
  for (int i = 0; i < 16; ++i)
    projection[i] = static_cast<float>(matrix[i]);
  D3DMATRIX m;
  std::memcpy(&m, projection, sizeof m);
  device->SetTransform(D3DTS_PROJECTION, &m);
}

void D3DRenderer::drawVertices(const void* vertices, unsigned bytes, DWORD fvf, unsigned stride,
                               unsigned triangles, const char* function) {
  IDirect3DVertexBuffer9* buffer = nullptr;
  KALVORA_CHECK(SUCCEEDED(device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, fvf,
                                                     D3DPOOL_DEFAULT, &buffer, nullptr)),
                function);
  void* data = nullptr;
  HRESULT result = buffer->Lock(0, 0, &data, 0);
  if (SUCCEEDED(result)) {
    std::memcpy(data, vertices, bytes);
    buffer->Unlock();
    device->SetStreamSource(0, buffer, 0, stride);
    device->SetFVF(fvf);
    result = device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, triangles);
    // The buffer is of the default pool: let it go now, or a reset would fail.
    device->SetStreamSource(0, nullptr, 0, 0);
  }
  buffer->Release();
  KALVORA_CHECK(SUCCEEDED(result), function);
}

void D3DRenderer::renderQuad(const pointxyz<double>& p0, const pointxyz<double>& p1,
                             const pointxyz<double>& p2, const pointxyz<double>& p3, float s0,
                             float t0, float s1, float t1) {
  const auto vertex = [](const pointxyz<double>& p, float u, float v) {
    return TexturedVertex{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z),
                          u, v};
  };
  const TexturedVertex a = vertex(p0, s0, t0), b = vertex(p1, s1, t0), c = vertex(p2, s1, t1),
                       d = vertex(p3, s0, t1);
  const TexturedVertex vertices[6] = {a, b, c, d, a, c};
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  drawVertices(vertices, sizeof vertices, texturedFormat, sizeof(TexturedVertex), 2,
               "D3DRenderer::renderQuad");
}

void D3DRenderer::renderTriangle(const pointxyz<double>& p0, const pointxyz<double>& p1,
                                 const pointxyz<double>& p2) {
  const auto vertex = [this](const pointxyz<double>& p) {
    return ColouredVertex{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z),
                          color};
  };
  const ColouredVertex vertices[3] = {vertex(p0), vertex(p1), vertex(p2)};
  // Untextured: colour and alpha both come from the diffuse colour, whatever
  // texture is bound.
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  drawVertices(vertices, sizeof vertices, colouredFormat, sizeof(ColouredVertex), 1,
               "D3DRenderer::renderTriangle");
}

void D3DRenderer::renderLine(const pointxyz<double>& a, const pointxyz<double>& b) {
  double p[2][4] = {{a.x, a.y, a.z, 1}, {b.x, b.y, b.z, 1}};
  double eye[2][4];
  transform(view, p[0], eye[0]);
  transform(view, p[1], eye[1]);
  const bool behind0 = eye[0][2] > 0, behind1 = eye[1][2] > 0;
  if (behind0 && behind1)
    return;
  if (behind0 || behind1) {
    // The point behind the camera moves along the segment to just in front of it.
    double* back = behind0 ? eye[0] : eye[1];
    const double* front = behind0 ? eye[1] : eye[0];
    const double t = (-0.0001 - front[2]) / (back[2] - front[2]);
    back[0] = front[0] + t * (back[0] - front[0]);
    back[1] = front[1] + t * (back[1] - front[1]);
    back[2] = -0.0001;
  }
  float pixel[2][2];
  for (int i = 0; i < 2; ++i) {
    double clip[4];
    transform(projection, eye[i], clip);
    const double x = clip[0] / clip[3], y = clip[1] / clip[3];
    pixel[i][0] = static_cast<float>((x + 1) * viewportWidth / 2);
    pixel[i][1] = static_cast<float>((1 - y) * viewportHeight / 2);
  }
  renderPixelLine(pixel[0][0], pixel[0][1], pixel[1][0], pixel[1][1]);
}

void D3DRenderer::renderPixelLine(float x0, float y0, float x1, float y1) {
  const D3DXVECTOR2 points[2] = {{x0, y0}, {x1, y1}};
  line->Begin();
  const HRESULT result = line->Draw(points, 2, color);
  line->End();
  KALVORA_CHECK(SUCCEEDED(result), "D3DRenderer::renderPixelLine");
}

template <typename Use> void D3DRenderer::withFont(int fontHeight, Use use) {
  if (fontHeight == 12) {
    use(font);
    return;
  }
  ID3DXFont* large = nullptr;
  KALVORA_CHECK(SUCCEEDED(createFont(device, fontHeight + 1, 0, FW_BOLD, 1, 0, DEFAULT_CHARSET, 0,
                                     0, 0, "Arial", &large)),
                "D3DRenderer::withFont");
  struct Release {
    ID3DXFont* font;
    ~Release() { font->Release(); }
  } release{large};
  use(large);
}

namespace {
// Calls run(piece, left, top) for every piece of `text` between line breaks and
// tabs, with its cell's corner relative to the first line's: a tab moves on to
// tabOffset of its line, as the other backend's text does, so that columns line
// up with what measureText answers.
template <typename Run>
void forEachRun(ID3DXFont* font, const std::string& text, int tabOffset, Run run) {
  RECT cell{0, 0, 0, 0};
  const int lineHeight = font->DrawTextA(nullptr, "X", 1, &cell, DT_CALCRECT, 0);
  long top = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    long left = 0;
    std::size_t piece = start;
    while (piece <= end) {
      const std::size_t tab = std::min(text.find('\t', piece), end);
      if (tab > piece)
        run(text.substr(piece, tab - piece), left, top);
      left = tabOffset;
      piece = tab + 1;
    }
    top += lineHeight;
    start = end + 1;
  }
}
} // namespace

void D3DRenderer::renderText(double x, double y, double z, const std::string& text, int fontHeight,
                             int tabOffset) {
  const double position[4] = {x, y, z, 1};
  double eye[4], clip[4];
  transform(view, position, eye);
  transform(projection, eye, clip);
  const double depth = clip[2] / clip[3];
  if (!(depth >= -1 && depth <= 1))
    return;
  const long px = static_cast<long>((clip[0] / clip[3] + 1) * viewportWidth / 2);
  const long py = static_cast<long>((1 - clip[1] / clip[3]) * viewportHeight / 2);
  withFont(fontHeight, [&](ID3DXFont* f) {
    forEachRun(f, text, tabOffset, [&](const std::string& piece, long left, long top) {
      RECT rect{px + left, py - fontHeight + 4 + top, static_cast<long>(viewportWidth),
                static_cast<long>(viewportHeight)};
      f->DrawTextA(nullptr, piece.c_str(), -1, &rect, DT_NOCLIP, color);
    });
  });
}

TextExtent D3DRenderer::measureText(const std::string& text, int fontHeight, int tabOffset) {
  KALVORA_CHECK(font, "D3DRenderer::measureText");
  TextExtent extent;
  withFont(fontHeight, [&](ID3DXFont* f) {
    forEachRun(f, text, tabOffset, [&](const std::string& piece, long left, long top) {
      RECT rect{left, top - fontHeight + 4, left, top - fontHeight + 4};
      f->DrawTextA(nullptr, piece.c_str(), -1, &rect, DT_CALCRECT, color);
      const TextExtent box{double(rect.left), double(rect.top), double(rect.right),
                           double(rect.bottom)};
      extent = extent.united(box);
    });
  });
  return extent;
}

void D3DRenderer::setColor(float red, float green, float blue, float alpha) {
  color = D3DCOLOR_ARGB(toByte(alpha), toByte(red), toByte(green), toByte(blue));
}

void D3DRenderer::setLineWidth(float width) {
  lineWidth = width + 1;
  if (line)
    line->SetWidth(lineWidth);
}

RendererTexture* D3DRenderer::allocateTexture(const ImageData& image) {
  const PixelFormat& format = image.pixelFormat();
  auto texture = std::make_unique<RendererTexture>();
  texture->width = image.width();
  texture->height = image.height();
  texture->pixelFormat = format;
  if (format.isUChar()) {
    KALVORA_CHECK(format.channels == 3 || format.channels == 4, "D3DRenderer::allocateTexture");
    const int slot = format.channels == 4
                         ? texturer->createAlphaTexture(image.data(), image.width(), image.height(),
                                                        static_cast<long>(image.rowStrideBytes()))
                         : texturer->createTexture(image.data(), image.width(), image.height(),
                                                   static_cast<long>(image.rowStrideBytes()));
    texture->id = static_cast<unsigned>(slot);
    return texture.release();
  }
  // Only three-channel half tiles have a CPU mapping to an 8-bit texture here.
  KALVORA_CHECK(format.isHalf() && format.channels == 3, "D3DRenderer::allocateTexture");
  texture->id =
      static_cast<unsigned>(texturer->createTexture(nullptr, image.width(), image.height(), 0));
  try {
    createToneMappedTexture(texture.get(), image);
  } catch (...) {
    texturer->free(static_cast<int>(texture->id));
    throw;
  }
  return texture.release();
}

void D3DRenderer::reloadTexture(RendererTexture* texture, const ImageData& image) {
  KALVORA_CHECK(texture && texture->fits(image), "D3DRenderer::reloadTexture");
  if (image.pixelFormat().isUChar())
    transferTexture(texture->id, image);
  else
    createToneMappedTexture(texture, image);
}

void D3DRenderer::transferTexture(unsigned id, const ImageData& image) {
  KALVORA_CHECK(image.isContiguous(), "D3DRenderer::transferTexture");
  texturer->replaceTexture(static_cast<int>(id), image.data(), image.width(), image.height(),
                           static_cast<long>(image.rowStrideBytes()));
}

void D3DRenderer::freeTexture(RendererTexture* texture) {
  KALVORA_CHECK(texture, "D3DRenderer::freeTexture");
  texture->toneMapCache.reset();
  texturer->free(static_cast<int>(texture->id));
  delete texture;
}

void D3DRenderer::setTexture(RendererTexture* texture) {
  KALVORA_CHECK(texture, "D3DRenderer::setTexture");
  if (texture->toneMapCache)
    updateToneMappedTexture(texture);
  texturer->setActiveTexture(static_cast<int>(texture->id));
}
