// The software device drawing into memory: no X server. Frames are read back
// through the back buffer and compared with pixels worked out by hand.

#include "d3d9/kvd3d9.h"
#include "tests/d3d9/BackBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Vertex {
  float x, y, z;
  D3DCOLOR diffuse;
  float u, v;
};
constexpr DWORD vertexFormat = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

int red(std::uint32_t c) { return static_cast<int>((c >> 16) & 0xFF); }
int green(std::uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }

// Two triangles covering the window rectangle [x0, x1) x [y0, y1) at depth z.
std::vector<Vertex> quad(float x0, float y0, float x1, float y1, float z, D3DCOLOR colour,
                         float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
  const Vertex a{x0, y0, z, colour, u0, v0}, b{x1, y0, z, colour, u1, v0};
  const Vertex c{x1, y1, z, colour, u1, v1}, d{x0, y1, z, colour, u0, v1};
  return {a, b, c, d, a, c};
}

class DeviceTest : public ::testing::Test {
public:
  static constexpr int width = 64, height = 48;

  void SetUp() override { open(D3DFMT_D24S8); }
  void TearDown() override { close(); }

  void open(D3DFORMAT depthFormat, int w = width, int h = height) {
    close();
    direct3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(direct3D, nullptr);
    D3DPRESENT_PARAMETERS p = parameters(depthFormat, w, h);
    ASSERT_EQ(direct3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device),
              D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, 0), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    // Window pixels, y down; z passes through.
    D3DMATRIX m{};
    m.m[0][0] = 2.0f / static_cast<float>(w);
    m.m[1][1] = -2.0f / static_cast<float>(h);
    m.m[2][2] = 1;
    m.m[3][0] = -1;
    m.m[3][1] = 1;
    m.m[3][3] = 1;
    ASSERT_EQ(device->SetTransform(D3DTS_PROJECTION, &m), D3D_OK);
  }

  static D3DPRESENT_PARAMETERS parameters(D3DFORMAT depthFormat, int w, int h) {
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = static_cast<UINT>(w);
    p.BackBufferHeight = static_cast<UINT>(h);
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = 1;
    p.EnableAutoDepthStencil = 1;
    p.AutoDepthStencilFormat = depthFormat;
    p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return p;
  }

  void close() {
    for (IUnknown* object : objects)
      object->Release();
    objects.clear();
    if (device)
      device->Release();
    if (direct3D)
      direct3D->Release();
    device = nullptr;
    direct3D = nullptr;
  }

  // Takes the object for release at the end of the test.
  template <typename T> T* keep(T* object) {
    objects.push_back(object);
    return object;
  }

  void clear(D3DCOLOR colour) {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour, 1.0f, 0),
              D3D_OK);
  }

  HRESULT draw(const std::vector<Vertex>& vertices, D3DPOOL pool = D3DPOOL_DEFAULT) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    const UINT bytes = static_cast<UINT>(vertices.size() * sizeof(Vertex));
    HRESULT result =
        device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, vertexFormat, pool, &buffer, nullptr);
    if (FAILED(result))
      return result;
    void* data = nullptr;
    buffer->Lock(0, 0, &data, 0);
    std::memcpy(data, vertices.data(), bytes);
    buffer->Unlock();
    device->SetStreamSource(0, buffer, 0, sizeof(Vertex));
    device->SetFVF(vertexFormat);
    result = device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(vertices.size() / 3));
    device->SetStreamSource(0, nullptr, 0, 0);
    buffer->Release();
    return result;
  }

  // Stage 0 colour and alpha from the diffuse colour alone, or from the texture alone.
  void fromDiffuse() {
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  }
  void fromTexture(bool linear) {
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    const DWORD filter = linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  }

  IDirect3DTexture9* texture(int w, int h, D3DFORMAT format,
                             const std::function<std::uint32_t(int, int)>& texel,
                             D3DPOOL pool = D3DPOOL_MANAGED) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(static_cast<UINT>(w), static_cast<UINT>(h), 0, 0, format, pool,
                                    &t, nullptr),
              D3D_OK);
    if (!t)
      return nullptr;
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(t->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        static_cast<std::uint32_t*>(locked.pBits)[y * locked.Pitch / 4 + x] = texel(x, y);
    t->UnlockRect(0);
    return keep(t);
  }

  // The whole back buffer, 0xRRGGBB per pixel.
  std::vector<std::uint32_t> frame() {
    testsupport::BackBuffer back = testsupport::readBackBuffer(device);
    frameWidth = static_cast<int>(back.width);
    return std::move(back.pixels);
  }
  std::uint32_t pixel(int x, int y) {
    return frame()[static_cast<std::size_t>(y) * frameWidth + x] & 0xFFFFFFu;
  }

  IDirect3D9* direct3D = nullptr;
  IDirect3DDevice9* device = nullptr;
  std::vector<IUnknown*> objects;
  int frameWidth = width;
};

TEST_F(DeviceTest, ClearFillsTheTargetOrARectangleOfIt) {
  clear(D3DCOLOR_ARGB(255, 10, 20, 30));
  EXPECT_EQ(pixel(0, 0), 0x0A141Eu);
  EXPECT_EQ(pixel(width - 1, height - 1), 0x0A141Eu);
  const RECT rect{4, 5, 8, 9};
  ASSERT_EQ(device->Clear(1, &rect, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 255, 0, 0), 1.0f, 0),
            D3D_OK);
  EXPECT_EQ(pixel(4, 5), 0xFF0000u);
  EXPECT_EQ(pixel(7, 8), 0xFF0000u);
  EXPECT_EQ(pixel(8, 8), 0x0A141Eu);
  EXPECT_EQ(pixel(7, 9), 0x0A141Eu);
  EXPECT_EQ(pixel(3, 5), 0x0A141Eu);
}

TEST_F(DeviceTest, TexturedQuadShowsEachTexelOnItsPixel) {
  // 4 x 4 texels drawn 1:1 at (8, 8): pixel centres fall on texel centres, so
  // that bilinear filtering, too, reads each texel alone.
  const auto texel = [](int x, int y) {
    return D3DCOLOR_ARGB(255, static_cast<unsigned>(x * 60), static_cast<unsigned>(y * 60), 200);
  };
  IDirect3DTexture9* t = texture(4, 4, D3DFMT_X8R8G8B8, texel);
  for (const bool linear : {false, true}) {
    SCOPED_TRACE(linear ? "linear" : "point");
    clear(0);
    device->BeginScene();
    fromTexture(linear);
    device->SetTexture(0, t);
    ASSERT_EQ(draw(quad(8, 8, 12, 12, 0.5f, 0xFFFFFFFF)), D3D_OK);
    device->EndScene();
    const std::vector<std::uint32_t> pixels = frame();
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const bool inside = x >= 8 && x < 12 && y >= 8 && y < 12;
        const std::uint32_t expected = inside ? texel(x - 8, y - 8) & 0xFFFFFFu : 0;
        ASSERT_EQ(pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFFu, expected)
            << "at " << x << ", " << y;
      }
  }
}

TEST_F(DeviceTest, BilinearSamplingBlendsNeighboursAndClampsAtTheEdges) {
  // Black and white texels stretched over 8 pixels: the centre of pixel i reads
  // texel position (i + 0.5) / 4 - 0.5; outside [0, 1] the edge texel repeats.
  // Red steps from left to right, green from top to bottom when there are two
  // rows; a single row repeats itself above and below.
  const int expected[8] = {0, 0, 32, 96, 159, 223, 255, 255};
  for (const int rows : {1, 2}) {
    SCOPED_TRACE(rows);
    IDirect3DTexture9* t = texture(2, rows, D3DFMT_X8R8G8B8, [](int x, int y) {
      return D3DCOLOR_ARGB(255, x ? 255u : 0u, y ? 255u : 0u, 0);
    });
    clear(0);
    device->BeginScene();
    fromTexture(true);
    device->SetTexture(0, t);
    ASSERT_EQ(draw(quad(0, 0, 8, 8, 0.5f, 0xFFFFFFFF)), D3D_OK);
    device->EndScene();
    const std::vector<std::uint32_t> pixels = frame();
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
        EXPECT_NEAR(red(p), expected[x], 1) << "pixel " << x << ", " << y;
        EXPECT_NEAR(green(p), rows == 1 ? 0 : expected[y], 1) << "pixel " << x << ", " << y;
      }
  }
}

TEST_F(DeviceTest, TextureCoordinatesArePerspectiveCorrect) {
  // A quad from depth 1 (left) to depth 3 (right) under w = z: the screen's
  // middle column shows the point a quarter of the way along, not half.
  D3DMATRIX m{};
  m.m[0][0] = 1;
  m.m[1][1] = 1;
  m.m[2][2] = 1;
  m.m[2][3] = 1;
  m.m[3][2] = -0.5f;
  ASSERT_EQ(device->SetTransform(D3DTS_PROJECTION, &m), D3D_OK);
  IDirect3DTexture9* t = texture(256, 2, D3DFMT_X8R8G8B8, [](int x, int) {
    return D3DCOLOR_ARGB(255, static_cast<unsigned>(x), 0, 0);
  });
  for (const bool linear : {false, true}) {
    SCOPED_TRACE(linear ? "linear" : "point");
    clear(0);
    device->BeginScene();
    fromTexture(linear);
    device->SetTexture(0, t);
    const Vertex a{-1, -1, 1, 0xFFFFFFFF, 0, 0}, b{3, -3, 3, 0xFFFFFFFF, 1, 0};
    const Vertex c{3, 3, 3, 0xFFFFFFFF, 1, 1}, d{-1, 1, 1, 0xFFFFFFFF, 0, 1};
    ASSERT_EQ(draw({a, b, c, d, a, c}), D3D_OK);
    device->EndScene();
    EXPECT_NEAR(red(pixel(width / 2, height / 2)), 64, 2);
  }
}

TEST_F(DeviceTest, SourceAlphaBlendingMixesWithTheTarget) {
  // Pixel (5, 5) lies on the diagonal that the quad's two triangles share: it is
  // drawn, and blended, once. The colour and its alpha come from the diffuse
  // colour or from a texture of one colour, filtered either way.
  struct Case {
    bool blend;
    unsigned alpha;
    std::uint32_t expected;
  } cases[] = {{true, 128, 0x80007Fu},
               {false, 128, 0xFF0000u},
               {true, 0, 0x0000FFu},
               {true, 255, 0xFF0000u}};
  enum Source { diffuse, pointTexture, linearTexture };
  for (const Case& c : cases)
    for (const Source source : {diffuse, pointTexture, linearTexture}) {
      SCOPED_TRACE(::testing::Message() << c.blend << " " << c.alpha << " " << source);
      const D3DCOLOR colour = D3DCOLOR_ARGB(c.alpha, 255, 0, 0);
      IDirect3DTexture9* t =
          texture(4, 4, D3DFMT_A8R8G8B8, [colour](int, int) { return std::uint32_t{colour}; });
      clear(D3DCOLOR_ARGB(255, 0, 0, 255));
      device->BeginScene();
      if (source == diffuse)
        fromDiffuse();
      else
        fromTexture(source == linearTexture);
      device->SetTexture(0, t);
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend);
      device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
      ASSERT_EQ(draw(quad(0, 0, 16, 16, 0.5f, source == diffuse ? colour : 0xFFFFFFFFu)), D3D_OK);
      device->EndScene();
      EXPECT_EQ(pixel(5, 5), c.expected);
      EXPECT_EQ(pixel(9, 4), c.expected);
      EXPECT_EQ(pixel(20, 5), 0x0000FFu);
    }
}

TEST_F(DeviceTest, TrianglesSharingEdgesBlendEachPixelOnce) {
  // A fan of thin triangles around an off-grid centre, half transparent over
  // blue: a pixel on a shared edge drawn by both neighbours would be darker, one
  // that neither draws would stay blue. The larger fans reach far outside the
  // window, where their edges are cut.
  struct Case {
    float radius;
    int triangles;
  } cases[] = {{40, 7}, {30000, 97}, {3000, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.triangles);
    clear(D3DCOLOR_ARGB(255, 0, 0, 255));
    device->BeginScene();
    fromDiffuse();
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    const float cx = 31.37f, cy = 23.61f;
    const D3DCOLOR colour = D3DCOLOR_ARGB(128, 255, 0, 0);
    std::vector<Vertex> fan;
    for (int i = 0; i < c.triangles; ++i) {
      const double a0 = 2 * M_PI * i / c.triangles, a1 = 2 * M_PI * (i + 1) / c.triangles;
      fan.push_back({cx, cy, 0.5f, colour, 0, 0});
      fan.push_back({cx + c.radius * static_cast<float>(std::cos(a0)),
                     cy + c.radius * static_cast<float>(std::sin(a0)), 0.5f, colour, 0, 0});
      fan.push_back({cx + c.radius * static_cast<float>(std::cos(a1)),
                     cy + c.radius * static_cast<float>(std::sin(a1)), 0.5f, colour, 0, 0});
    }
    ASSERT_EQ(draw(fan), D3D_OK);
    device->EndScene();
    const std::vector<std::uint32_t> pixels = frame();
    int wrong = 0;
    // Within the fan's inscribed circle every pixel is covered once.
    const double inside = c.radius * std::cos(M_PI / c.triangles) - 1;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) < inside &&
            (pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFFu) != 0x80007Fu)
          ++wrong;
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(DeviceTest, DepthTestKeepsTheNearerSurfaceAtTheBufferPrecision) {
  // A second surface 2e-6 behind the first: 24 bits tell them apart, 16 bits
  // do not, and LESSEQUAL then lets the later one through.
  struct Case {
    D3DFORMAT format;
    bool depthTest;
    float secondDepth;
    std::uint32_t expected;
  } cases[] = {
      {D3DFMT_D24S8, true, 0.8f, 0xFF0000u},    {D3DFMT_D24S8, false, 0.8f, 0x00FF00u},
      {D3DFMT_D24S8, true, 0.2f, 0x00FF00u},    {D3DFMT_D24S8, true, 0.500002f, 0xFF0000u},
      {D3DFMT_D16, true, 0.500002f, 0x00FF00u}, {D3DFMT_D16, true, 0.8f, 0xFF0000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.format << " " << c.depthTest << " " << c.secondDepth);
    open(c.format);
    clear(0);
    device->BeginScene();
    fromDiffuse();
    device->SetRenderState(D3DRS_ZENABLE, c.depthTest);
    ASSERT_EQ(draw(quad(0, 0, 16, 16, 0.5f, D3DCOLOR_ARGB(255, 255, 0, 0))), D3D_OK);
    ASSERT_EQ(draw(quad(0, 0, 16, 16, c.secondDepth, D3DCOLOR_ARGB(255, 0, 255, 0))), D3D_OK);
    device->EndScene();
    EXPECT_EQ(pixel(8, 8), c.expected);
  }
}

TEST_F(DeviceTest, DepthVariesAcrossATriangleFromPixelToPixel) {
  // A surface rising from depth 0 at the left edge to 1 at the right, drawn over
  // a flat one at b / width: it wins exactly on the pixels left of column b. The
  // columns chosen put the boundary between every pair of neighbours in a group
  // of four.
  for (const int b : {29, 30, 31, 32, 33}) {
    SCOPED_TRACE(b);
    clear(0);
    device->BeginScene();
    fromDiffuse();
    const float flat = static_cast<float>(b) / width;
    ASSERT_EQ(draw(quad(0, 0, width, 4, flat, D3DCOLOR_ARGB(255, 255, 0, 0))), D3D_OK);
    const D3DCOLOR green = D3DCOLOR_ARGB(255, 0, 255, 0);
    const Vertex a{0, 0, 0, green, 0, 0}, c{width, 0, 1, green, 0, 0};
    const Vertex d{width, 4, 1, green, 0, 0}, e{0, 4, 0, green, 0, 0};
    ASSERT_EQ(draw({a, c, d, e, a, d}), D3D_OK);
    device->EndScene();
    const std::vector<std::uint32_t> pixels = frame();
    for (int x = 0; x < width; ++x)
      EXPECT_EQ(pixels[static_cast<std::size_t>(2 * width + x)] & 0xFFFFFFu,
                x < b ? 0x00FF00u : 0xFF0000u)
          << "column " << x;
  }
}

TEST_F(DeviceTest, ClearedDepthDecidesWhatIsDrawn) {
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 0.25f, 0);
  device->BeginScene();
  fromDiffuse();
  ASSERT_EQ(draw(quad(0, 0, 8, 8, 0.5f, D3DCOLOR_ARGB(255, 255, 0, 0))), D3D_OK);
  ASSERT_EQ(draw(quad(8, 0, 16, 8, 0.2f, D3DCOLOR_ARGB(255, 0, 255, 0))), D3D_OK);
  device->EndScene();
  EXPECT_EQ(pixel(4, 4), 0u);
  EXPECT_EQ(pixel(12, 4), 0x00FF00u);
}

TEST_F(DeviceTest, WideLinesCoverTheirWidthWithSoftEdgesWhenAntialiased) {
  // A horizontal line of width 2 through the centres of row 20: without
  // antialiasing exactly two rows are lit in full; with it row 20 is full and
  // its neighbours half covered.
  ID3DXLine* line = nullptr;
  ASSERT_EQ(D3DXCreateLine(device, &line), D3D_OK);
  keep(line);
  ASSERT_EQ(line->SetWidth(2), D3D_OK);
  struct Case {
    bool antialias;
    int rows[4]; // rows 18 to 21, red channel at x = 20
  } cases[] = {{false, {0, 255, 255, 0}}, {true, {0, 128, 255, 128}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.antialias);
    clear(0);
    device->BeginScene();
    line->SetAntialias(c.antialias);
    const D3DXVECTOR2 points[2] = {{10, 20.5f}, {40, 20.5f}};
    ASSERT_EQ(line->Begin(), D3D_OK);
    ASSERT_EQ(line->Draw(points, 2, D3DCOLOR_ARGB(255, 255, 255, 255)), D3D_OK);
    ASSERT_EQ(line->End(), D3D_OK);
    device->EndScene();
    for (int row = 18; row < 22; ++row)
      EXPECT_NEAR(red(pixel(20, row)), c.rows[row - 18], 1) << "row " << row;
    // The ends are cut square at the end points.
    EXPECT_EQ(pixel(9, 20), 0u);
    EXPECT_EQ(pixel(40, 20), 0u);
  }
}

// The lit rows and columns of the frame: top, bottom (inclusive), left, right.
struct Ink {
  int top = -1, bottom = -1, left = -1, right = -1;
};
Ink inkOf(const std::vector<std::uint32_t>& pixels, int w) {
  Ink ink;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if ((pixels[i] & 0xFFFFFF) == 0)
      continue;
    const int x = static_cast<int>(i) % w, y = static_cast<int>(i) / w;
    if (ink.top < 0)
      ink.top = y;
    ink.bottom = y;
    if (ink.left < 0 || x < ink.left)
      ink.left = x;
    ink.right = std::max(ink.right, x);
  }
  return ink;
}

TEST_F(DeviceTest, TextIsDrawnFromTheRectanglesCornerInTheFontsHeight) {
  open(D3DFMT_D24S8, 200, 100);
  struct Case {
    int height;
    UINT weight;
  } cases[] = {{14, FW_NORMAL}, {19, FW_BOLD}};
  std::vector<Ink> inks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    ID3DXFont* font = nullptr;
    ASSERT_EQ(D3DXCreateFontA(device, c.height, 0, c.weight, 1, 0, DEFAULT_CHARSET, 0, 0, 0,
                              "Arial", &font),
              D3D_OK);
    keep(font);
    // One line, then two: the second starts one cell below the first.
    int drawnHeight[2] = {0, 0};
    Ink ink[2];
    const char* texts[2] = {"H", "H\nH"};
    for (int i = 0; i < 2; ++i) {
      clear(0);
      device->BeginScene();
      RECT rect{20, 10, 200, 100};
      drawnHeight[i] = font->DrawTextA(nullptr, texts[i], -1, &rect, DT_NOCLIP, 0xFFFFFFFF);
      device->EndScene();
      ink[i] = inkOf(frame(), 200);
    }
    // The cell is the font's height.
    EXPECT_NEAR(drawnHeight[0], c.height, 1);
    EXPECT_EQ(drawnHeight[1], 2 * drawnHeight[0]);
    EXPECT_EQ(ink[1].top, ink[0].top);
    EXPECT_EQ(ink[1].bottom - ink[0].bottom, drawnHeight[0]);
    // A capital starts below the top of its cell and at its left edge.
    EXPECT_GT(ink[0].top, 10);
    EXPECT_LT(ink[0].top, 10 + c.height / 2);
    EXPECT_GE(ink[0].left, 20);
    EXPECT_LT(ink[0].left, 24);
    inks.push_back(ink[0]);
  }
  // A capital H is about 0.72 of the em; the larger font's is taller.
  const int small = inks[0].bottom - inks[0].top, large = inks[1].bottom - inks[1].top;
  EXPECT_GT(large, small + 2);
}

TEST_F(DeviceTest, ALostDeviceResetsAndKeepsItsManagedTextures) {
  IDirect3DTexture9* t =
      texture(2, 2, D3DFMT_X8R8G8B8, [](int, int) { return D3DCOLOR_ARGB(255, 0, 200, 100); });
  ASSERT_EQ(KvD3D9LoseDevice(device), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);

  // Objects of the default pool must go before a reset.
  IDirect3DVertexBuffer9* buffer = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(64, 0, vertexFormat, D3DPOOL_DEFAULT, &buffer, nullptr),
            D3D_OK);
  D3DPRESENT_PARAMETERS p = parameters(D3DFMT_D24S8, 32, 32);
  EXPECT_EQ(device->Reset(&p), D3DERR_INVALIDCALL);
  buffer->Release();
  ASSERT_EQ(device->Reset(&p), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);

  // A reset brings back the default states: lighting is on again.
  DWORD lighting = 0;
  device->GetRenderState(D3DRS_LIGHTING, &lighting);
  EXPECT_EQ(lighting, 1u);
  // The texture is still there to be locked.
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(t->LockRect(0, &locked, nullptr, 0), D3D_OK);
  EXPECT_EQ(*static_cast<std::uint32_t*>(locked.pBits), D3DCOLOR_ARGB(255, 0, 200, 100));
  t->UnlockRect(0);
}

TEST_F(DeviceTest, ManagedTexturesDrawAfterAReset) {
  IDirect3DTexture9* t =
      texture(2, 2, D3DFMT_X8R8G8B8, [](int, int) { return D3DCOLOR_ARGB(255, 0, 200, 100); });
  ASSERT_EQ(KvD3D9LoseDevice(device), D3D_OK);
  D3DPRESENT_PARAMETERS p = parameters(D3DFMT_D24S8, 32, 32);
  ASSERT_EQ(device->Reset(&p), D3D_OK);
  device->SetRenderState(D3DRS_LIGHTING, 0);
  D3DMATRIX m{};
  m.m[0][0] = 2.0f / 32;
  m.m[1][1] = -2.0f / 32;
  m.m[2][2] = 1;
  m.m[3][0] = -1;
  m.m[3][1] = 1;
  m.m[3][3] = 1;
  device->SetTransform(D3DTS_PROJECTION, &m);
  clear(0);
  device->BeginScene();
  fromTexture(false);
  device->SetTexture(0, t);
  ASSERT_EQ(draw(quad(0, 0, 4, 4, 0.5f, 0xFFFFFFFF)), D3D_OK);
  device->EndScene();
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(pixel(1, 1), 0x00C864u);
  EXPECT_EQ(frameWidth, 32);
}

TEST_F(DeviceTest, FilterTextureAveragesEachLevelFromTheOneAbove) {
  IDirect3DTexture9* t = texture(2, 2, D3DFMT_A8R8G8B8, [](int x, int y) {
    return D3DCOLOR_ARGB(255, x ? 200u : 0u, y ? 100u : 0u, 40);
  });
  ASSERT_EQ(t->GetLevelCount(), 2u);
  ASSERT_EQ(D3DXFilterTexture(t, nullptr, 0, D3DX_DEFAULT), D3D_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(t->LockRect(1, &locked, nullptr, 0), D3D_OK);
  EXPECT_EQ(*static_cast<std::uint32_t*>(locked.pBits), D3DCOLOR_ARGB(255, 100, 50, 40));
  t->UnlockRect(1);
}

TEST_F(DeviceTest, CallsTheDeviceCannotHonourAreInvalid) {
  IDirect3DTexture9* t = texture(4, 4, D3DFMT_X8R8G8B8, [](int, int) { return 0u; });
  IDirect3DTexture9* out = nullptr;
  D3DLOCKED_RECT locked{};
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
  } cases[] = {
      {"texture of width 0",
       [&] {
         return device->CreateTexture(0, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &out, nullptr);
       }},
      {"texture in a depth format",
       [&] {
         return device->CreateTexture(4, 4, 1, 0, D3DFMT_D16, D3DPOOL_MANAGED, &out, nullptr);
       }},
      {"more levels than the chain has",
       [&] {
         return device->CreateTexture(4, 4, 4, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &out, nullptr);
       }},
      {"level beyond the chain", [&] { return t->LockRect(3, &locked, nullptr, 0); }},
      {"unlock of an unlocked level", [&] { return t->UnlockRect(0); }},
      {"draw outside a scene", [&] { return draw(quad(0, 0, 4, 4, 0.5f, 0)); }},
      {"end without a scene", [&] { return device->EndScene(); }},
      {"unknown blend", [&] { return device->SetRenderState(D3DRS_SRCBLEND, 99); }},
      {"sampler out of range", [&] { return device->SetSamplerState(16, D3DSAMP_MAGFILTER, 2); }},
      {"line list",
       [&] {
         device->BeginScene();
         const HRESULT r = device->DrawPrimitive(D3DPT_LINELIST, 0, 1);
         device->EndScene();
         return r;
       }},
      {"begin twice",
       [&] {
         device->BeginScene();
         const HRESULT r = device->BeginScene();
         device->EndScene();
         return r;
       }},
      {"present inside a scene",
       [&] {
         device->BeginScene();
         const HRESULT r = device->Present(nullptr, nullptr, nullptr, nullptr);
         device->EndScene();
         return r;
       }},
      {"stencil clear on D16",
       [&] {
         open(D3DFMT_D16);
         return device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0);
       }},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.call(), D3DERR_INVALIDCALL) << c.name;

  // Locked twice.
  open(D3DFMT_D24S8);
  t = texture(4, 4, D3DFMT_X8R8G8B8, [](int, int) { return 0u; });
  ASSERT_EQ(t->LockRect(0, &locked, nullptr, 0), D3D_OK);
  EXPECT_EQ(t->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
  t->UnlockRect(0);
  // Beyond the end of the vertex buffer.
  IDirect3DVertexBuffer9* buffer = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(3 * sizeof(Vertex), 0, vertexFormat, D3DPOOL_MANAGED,
                                       &buffer, nullptr),
            D3D_OK);
  keep(buffer);
  device->SetStreamSource(0, buffer, 0, sizeof(Vertex));
  device->SetFVF(vertexFormat);
  device->BeginScene();
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3DERR_INVALIDCALL);
  device->EndScene();
  device->SetStreamSource(0, nullptr, 0, 0);
  // The device refuses hardware vertex processing, which its caps do not offer,
  // and an SDK version other than its own.
  D3DCAPS9 caps{};
  ASSERT_EQ(direct3D->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  EXPECT_EQ(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT, 0u);
  D3DPRESENT_PARAMETERS p = parameters(D3DFMT_D24S8, 8, 8);
  IDirect3DDevice9* second = nullptr;
  EXPECT_EQ(direct3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                   &p, &second),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION - 1), nullptr);
}

TEST_F(DeviceTest, DrawsReadOnlyInsideTheVertexBuffer) {
  // Vertices spaced `stride` bytes apart from `offset`; the last one of a draw
  // needs only its own 24 bytes, not a whole stride. Whatever the numbers, a draw
  // that would read past the buffer is refused (AddressSanitizer catches a read).
  const UINT v = sizeof(Vertex);
  struct Case {
    const char* name;
    UINT bufferBytes, offset, stride, startVertex, primitives;
    HRESULT expected;
  } cases[] = {
      {"three vertices, packed", 3 * v, 0, v, 0, 1, D3D_OK},
      {"one vertex too many", 3 * v, 0, v, 1, 1, D3DERR_INVALIDCALL},
      {"spread out, the last vertex just fits", 5 * v, 0, 2 * v, 0, 1, D3D_OK},
      {"spread out, one byte short", 5 * v - 1, 0, 2 * v, 0, 1, D3DERR_INVALIDCALL},
      {"after an offset, just fits", 3 * v + 8, 8, v, 0, 1, D3D_OK},
      {"after an offset, one byte short", 3 * v + 7, 8, v, 0, 1, D3DERR_INVALIDCALL},
      {"a stride longer than the buffer", 3 * v, 0, 1000, 0, 1, D3DERR_INVALIDCALL},
      {"a stride of 4 GB", 3 * v, 0, 0xFFFFFFFFu, 0, 1, D3DERR_INVALIDCALL},
      {"the offset beyond the end", 3 * v, 3 * v + 1, v, 0, 1, D3DERR_INVALIDCALL},
      {"the offset at the very end", 3 * v, 3 * v, v, 0, 1, D3DERR_INVALIDCALL},
      {"a first vertex far beyond", 3 * v, 0, v, 0xFFFFFFF0u, 1, D3DERR_INVALIDCALL},
      {"more triangles than fit", 3 * v, 0, v, 0, 0x55555556u, D3DERR_INVALIDCALL},
      {"all at their largest", 3 * v, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
       D3DERR_INVALIDCALL},
      {"no triangles", 3 * v, 0, v, 0, 0, D3D_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear(0);
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(c.bufferBytes, 0, vertexFormat, D3DPOOL_MANAGED, &buffer,
                                         nullptr),
              D3D_OK);
    keep(buffer);
    // A green triangle in the top left corner, its vertices where the case puts them.
    void* data = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    std::memset(data, 0, c.bufferBytes);
    const Vertex corners[3] = {{0, 0, 0.5f, 0xFF00FF00u, 0, 0},
                               {16, 0, 0.5f, 0xFF00FF00u, 0, 0},
                               {0, 16, 0.5f, 0xFF00FF00u, 0, 0}};
    const bool small = c.offset <= c.bufferBytes && c.stride <= c.bufferBytes && c.startVertex < 8;
    for (UINT k = 0; k < 3 && small; ++k) {
      const UINT at = c.offset + (c.startVertex + k) * c.stride;
      if (at + v <= c.bufferBytes)
        std::memcpy(static_cast<char*>(data) + at, &corners[k], v);
    }
    buffer->Unlock();
    fromDiffuse();
    ASSERT_EQ(device->SetStreamSource(0, buffer, c.offset, c.stride), D3D_OK);
    ASSERT_EQ(device->SetFVF(vertexFormat), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, c.startVertex, c.primitives), c.expected);
    device->EndScene();
    device->SetStreamSource(0, nullptr, 0, 0);
    EXPECT_EQ(pixel(3, 3), c.expected == D3D_OK && c.primitives > 0 ? 0x00FF00u : 0u);
  }
}

TEST_F(DeviceTest, TrianglesAreCutAtTheNearPlane) {
  // The fixture's projection passes z through with w = 1: the near plane is
  // z = 0, the far plane z = 1. Depth is tested against a cleared 1.0 with
  // LESSEQUAL, so whatever is not cut away would be drawn.
  const D3DCOLOR red = D3DCOLOR_ARGB(255, 255, 0, 0), green = D3DCOLOR_ARGB(255, 0, 255, 0);
  clear(0);
  device->BeginScene();
  fromDiffuse();
  // Wholly nearer than the near plane: nothing.
  ASSERT_EQ(draw(quad(0, 0, width, 8, -0.5f, red)), D3D_OK);
  // Across it, from z = -1 at the left edge to z = 1 at the right: only the right
  // half, where 0 <= z.
  const Vertex a{0, 8, -1, green, 0, 0}, b{width, 8, 1, green, 0, 0};
  const Vertex c{width, 24, 1, green, 0, 0}, d{0, 24, -1, green, 0, 0};
  ASSERT_EQ(draw({a, b, c, a, c, d}), D3D_OK);
  device->EndScene();
  std::vector<std::uint32_t> pixels = frame();
  for (int x = 0; x < width; ++x) {
    EXPECT_EQ(pixels[static_cast<std::size_t>(4 * width + x)] & 0xFFFFFFu, 0u) << "column " << x;
    // The pixel centre at x + 0.5 has z = (x + 0.5) / 32 - 1.
    EXPECT_EQ(pixels[static_cast<std::size_t>(16 * width + x)] & 0xFFFFFFu,
              x >= width / 2 ? 0x00FF00u : 0u)
        << "column " << x;
  }

  // What was drawn lies at the depth it has there, within [0, 1]: a flat surface
  // at z = 0.5 over it shows in front of the columns deeper than 0.5 only, the
  // right quarter (z = 0.5 at x = 48).
  device->BeginScene();
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  ASSERT_EQ(draw(quad(0, 8, width, 24, 0.5f, red)), D3D_OK);
  device->EndScene();
  pixels = frame();
  for (int x = 0; x < width; ++x) {
    const std::uint32_t expected = x < width / 2 ? 0xFF0000u : x < 48 ? 0x00FF00u : 0xFF0000u;
    EXPECT_EQ(pixels[static_cast<std::size_t>(16 * width + x)] & 0xFFFFFFu, expected)
        << "column " << x;
  }
}

// A frame with every kind of command, drawn with a given number of rasteriser
// threads.
std::vector<std::uint32_t> busyFrame(const char* threads) {
  setenv("KVD3D9_THREADS", threads, 1);
  struct Drawer : DeviceTest {
    void TestBody() override {}
  } d;
  d.open(D3DFMT_D24S8, 160, 120);
  unsetenv("KVD3D9_THREADS");
  IDirect3DTexture9* t = d.texture(16, 16, D3DFMT_A8R8G8B8, [](int x, int y) {
    return D3DCOLOR_ARGB(static_cast<unsigned>(x * 16), static_cast<unsigned>(y * 16), 90,
                         static_cast<unsigned>(x * y));
  });
  ID3DXLine* line = nullptr;
  D3DXCreateLine(d.device, &line);
  d.keep(line);
  line->SetAntialias(1);
  line->SetWidth(3);
  ID3DXFont* font = nullptr;
  D3DXCreateFontA(d.device, 18, 0, FW_BOLD, 1, 0, DEFAULT_CHARSET, 0, 0, 0, "Arial", &font);
  d.keep(font);
  d.clear(D3DCOLOR_ARGB(255, 20, 20, 20));
  d.device->BeginScene();
  d.device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  d.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d.fromTexture(true);
  d.device->SetTexture(0, t);
  for (int i = 0; i < 12; ++i)
    d.draw(quad(static_cast<float>(i * 11), static_cast<float>(i * 7),
                static_cast<float>(i * 11 + 50), static_cast<float>(i * 7 + 40),
                0.9f - 0.05f * static_cast<float>(i), 0xFFFFFFFF));
  const D3DXVECTOR2 points[3] = {{3, 100}, {150, 5}, {80, 118}};
  line->Draw(points, 3, D3DCOLOR_ARGB(200, 255, 255, 0));
  RECT rect{5, 60, 160, 120};
  font->DrawTextA(nullptr, "Rows over threads\n\tagree", -1, &rect, DT_NOCLIP, 0xC0FFFFFF);
  d.device->EndScene();
  const std::vector<std::uint32_t> pixels = d.frame();
  d.close();
  return pixels;
}

TEST(DeviceThreads, OneAndSeveralRasteriserThreadsDrawTheSameFrame) {
  const std::vector<std::uint32_t> one = busyFrame("1");
  const std::vector<std::uint32_t> three = busyFrame("3");
  ASSERT_EQ(one.size(), three.size());
  std::size_t lit = 0, differing = 0;
  for (std::size_t i = 0; i < one.size(); ++i) {
    lit += (one[i] & 0xFFFFFF) != 0x141414;
    differing += one[i] != three[i];
  }
  EXPECT_GT(lit, one.size() / 4);
  EXPECT_EQ(differing, 0u);
}

} // namespace
