#pragma once
// What every backend shares behind IRenderer: the camera matrices it keeps and
// loads into the device, window-pixel mode, projection to window pixels, the
// frustum, outlined text drawn with the backend's own renderText, the tone settings
// of the frame, and the textures of the CPU path of tone mapping (for backends or
// cards that cannot tone map half-float tiles on the GPU).

#include "viewer/Renderer.h"

class RendererBase : public IRenderer {
public:
  RendererBase();
  ~RendererBase() override;

  void renderOutlinedText(const pointxyz<double>& at, const std::string& text, int fontHeight,
                          const float colour[3]) override;
  void setPerspective(double fov, double aspect, double nearDistance, double farDistance) override;
  void lookAt(double eyeX, double eyeY, double eyeZ, double centerX, double centerY, double centerZ,
              double upX, double upY, double upZ) override;
  void setPixelMode(bool enabled) override;
  pointxyz<double> project(const pointxyz<double>& point) override;
  Frustum getFrustum() const override;

  void setToneSettings(const ToneSettings& settings) override { tone = settings; }
  const ToneSettings& getToneSettings() const override { return tone; }
  // Single settings, for tests and tools that draw without a viewer.
  void setGamma(float gamma) { tone.gamma = gamma; }
  void setDesaturation(float desaturation) { tone.desaturation = desaturation; }
  void setExposure(float exposure) { tone.exposure = exposure; }
  void setWhiteBalance(float red, float green, float blue) {
    tone.whiteBalance = {red, green, blue};
  }
  float getGamma() const { return tone.gamma; }
  float getDesaturation() const { return tone.desaturation; }
  float getExposure() const { return tone.exposure; }
  const float* getWhiteBalance() const { return tone.whiteBalance.data(); }

  // The CPU path: copies the image into a new cache of the texture and maps it.
  void createToneMappedTexture(RendererTexture* texture, const ImageData& image);
  // Maps and uploads when gamma, exposure or white balance changed since the last
  // mapping (toneMap).
  void updateToneMappedTexture(RendererTexture* texture);

  const Matrix4& getProjection() const override { return projection; }
  const Matrix4& getModelview() const override { return modelview; }
  const Matrix4& getCombined() const override { return combined; }
  bool isPixelMode() const override { return pixelMode; }

private:
  Matrix4 projection{};
  Matrix4 modelview{};
  Matrix4 combined{};
  bool pixelMode = false;
  // toneMapTable of the current settings, made again only when they map otherwise.
  const std::vector<unsigned char>& sampleTable();

  ToneSettings tone;
  std::vector<unsigned char> sampleTableBytes; // empty until first needed
  ToneSettings sampleTableSettings;
  // The gamma curve outlives tables of other exposures and white balances.
  MemoryBlock<unsigned char> curve; // empty until first needed
  float curveGamma = 0.0f;
};
