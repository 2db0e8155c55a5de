/*
 * Keeps the camera as a projection and a modelview matrix, loads them into the device and holds
 * their product ready for projecting points. Pixel mode replaces only what the device has loaded,
 * so the stored camera can be put back afterwards. Outlined text builds on both: it projects its
 * anchor, then draws in pixel mode. Separately, half-float images are tone mapped on the CPU
 * through a sample table shared by the textures, each of which remembers the settings it was last
 * mapped with.
 */
#include "viewer/RendererBase.h"

#include "libutil/Exceptions.h"

#include <array>
#include <cmath>

RendererBase::RendererBase() = default;
RendererBase::~RendererBase() = default;

void RendererBase::renderOutlinedText(const pointxyz<double>& at, const std::string& text,
                                      int fontHeight, const float colour[3]) {
  const bool wasPixelMode = pixelMode;
  pointxyz<double> s = at;
  if (!wasPixelMode) {
    // Has to use the scene matrices, which project does in either mode.
    s = project(at);
    // This z is not divided by w. Behind the eye both are negative, so the quotient would be
    // positive and pass the test.
    if (!(s.z > 0)) // behind the eye
      return;
    setPixelMode(true);
  }
  // The text is drawn eight times in black, shifted by one pixel each way, and the coloured text
  // goes on top last.
  setColor(0, 0, 0, 1);
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx != 0 || dy != 0)
        renderText(s.x + dx, s.y + dy, 0, text, fontHeight, 0);
  setColor(colour[0], colour[1], colour[2], 1);
  renderText(s.x, s.y, 0, text, fontHeight, 0);
  setPixelMode(wasPixelMode);
}

void RendererBase::setPerspective(double fov, double aspect, double n, double f) {
  // fov is the vertical angle in radians. With 90 degrees, aspect 2 and n = 1, top is 1 and right
  // is 2, so the x scale is 0.5 and the y scale 1.
  const double top = std::tan(fov / 2) * n, bottom = -top;
  const double right = aspect * top, left = -right;
  // Indexes are row + 4 * column. Entries not set here stay zero from the member's initialiser.
  projection[0 + 4 * 0] = 2 * n / (right - left);
  projection[1 + 4 * 1] = 2 * n / (top - bottom);
  projection[0 + 4 * 2] = (right + left) / (right - left);
  projection[1 + 4 * 2] = (top + bottom) / (top - bottom);
  projection[2 + 4 * 2] = -(f + n) / (f - n);
  // Makes the clip-space w the distance in front of the eye, which project later divides by.
  projection[3 + 4 * 2] = -1;
  projection[2 + 4 * 3] = -2 * f * n / (f - n);
  setProjectionMatrix(projection.data());
  combined = multiply(projection, modelview);
}

void RendererBase::lookAt(double eyeX, double eyeY, double eyeZ, double centerX, double centerY,
                          double centerZ, double upX, double upY, double upZ) {
  const vec3 eye(eyeX, eyeY, eyeZ);
  // z points from the centre back to the eye, so the view looks along -z. The up vector must not
  // be parallel to it, or the cross product gives no x axis.
  const vec3 z = normalise(eye - vec3(centerX, centerY, centerZ));
  const vec3 x = normalise(cross(vec3(upX, upY, upZ), z));
  const vec3 y = normalise(cross(z, x));
  Matrix4 rotation = identityMatrix();
  const vec3 rows[3] = {x, y, z};
  for (int r = 0; r < 3; ++r) {
    rotation[r + 0] = rows[r].x;
    rotation[r + 4] = rows[r].y;
    rotation[r + 8] = rows[r].z;
  }
  Matrix4 translation = identityMatrix();
  translation[12] = -eye.x;
  translation[13] = -eye.y;
  translation[14] = -eye.z;
  Matrix4 mirror = identityMatrix();
  mirror[0] = -1;
  // Applied right to left: move the eye to the origin, turn into the camera's axes, then mirror x.
  modelview = multiply(mirror, multiply(rotation, translation));
  setModelviewMatrix(modelview.data());
  combined = multiply(projection, modelview);
}

void RendererBase::setPixelMode(bool enabled) {
  if (enabled == pixelMode)
    return;
  pixelMode = enabled;
  if (enabled) {
    unsigned w = 0, h = 0;
    getViewport(w, h);
    Matrix4 pixels = identityMatrix();
    // Maps 0..w to -1..1 and 0..h to 1..-1: in a viewport 800 wide, x = 400 lands on 0.
    pixels[0] = 2.0 / w;
    pixels[5] = -2.0 / h;
    pixels[12] = -1;
    pixels[13] = 1;
    pixels[10] = 0;
    const Matrix4 identity = identityMatrix();
    setProjectionMatrix(pixels.data());
    setModelviewMatrix(identity.data());
  } else {
    setProjectionMatrix(projection.data());
    setModelviewMatrix(modelview.data());
  }
}

pointxyz<double> RendererBase::project(const pointxyz<double>& point) {
  unsigned w = 0, h = 0;
  getViewport(w, h);
  const pointxyz<double> q = transform(combined, point);
  // The y term is subtracted because clip space points up and window pixels down. z stays
  // undivided, for callers that test its sign.
  return pointxyz<double>((q.x / q.w + 1) / 2 * w, (1 - q.y / q.w) / 2 * h, q.z, 1);
}

Frustum RendererBase::getFrustum() const {
  const Matrix4 m = multiply(projection, modelview);
  auto row = [&](int k) { return std::array<double, 4>{m[k], m[k + 4], m[k + 8], m[k + 12]}; };
  const auto r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  Frustum frustum;
  // A point is inside when -w <= x, y, z <= w in clip space, so each plane is the w row plus or
  // minus another row. The order is right, left, bottom, top, far, near in clip space, with
  // positive values inside.
  const std::array<double, 4>* pairs[6][2] = {{&r3, &r0}, {&r3, &r0}, {&r3, &r1},
                                              {&r3, &r1}, {&r3, &r2}, {&r3, &r2}};
  const double signs[6] = {-1, +1, +1, -1, -1, +1};
  for (int p = 0; p < 6; ++p) {
    std::array<double, 4>& plane = frustum.planes[p];
    for (int i = 0; i < 4; ++i)
      plane[i] = (*pairs[p][0])[i] + signs[p] * (*pairs[p][1])[i];
    // Dividing by the length of the normal makes a plane's value at a point its distance in scene
    // units.
    const double length =
        std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
    for (double& v : plane)
      v /= length;
  }
  return frustum;
}

const std::vector<unsigned char>& RendererBase::sampleTable() {
  if (sampleTableBytes.empty() || !sameCpuMapping(sampleTableSettings, tone)) {
    // The curve depends on gamma alone, so a change of exposure or white balance makes a new table
    // but reuses the curve.
    if (curve.size() == 0 || curveGamma != tone.gamma) {
      curve = gammaCurve(tone.gamma);
      curveGamma = tone.gamma;
    }
    sampleTableBytes = toneMapTable(tone, curve);
    sampleTableSettings = tone;
  }
  return sampleTableBytes;
}

void RendererBase::createToneMappedTexture(RendererTexture* texture, const ImageData& image) {
  KALVORA_CHECK(texture, "RendererBase::createToneMappedTexture");
  auto cache = std::make_unique<ToneMapCache>();
  // The unmapped pixels are kept because each later change of settings maps from them again, not
  // from an earlier result.
  cache->source = image.copy();
  cache->pixelFormat = image.pixelFormat();
  texture->toneMapCache = std::move(cache);
  updateToneMappedTexture(texture);
}

void RendererBase::updateToneMappedTexture(RendererTexture* texture) {
  KALVORA_CHECK(texture && texture->toneMapCache, "RendererBase::updateToneMappedTexture");
  ToneMapCache& cache = *texture->toneMapCache;
  // The check is made for each texture, since one not updated for a while may lag behind the
  // shared table.
  if (cache.mapped && sameCpuMapping(cache.applied, tone))
    return;
  transferTexture(texture->id, toneMap(cache.source, sampleTable()));
  // Recorded only after the upload, so if that throws the next call tries again.
  cache.mapped = true;
  cache.applied = tone;
}
