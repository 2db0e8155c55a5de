#pragma once
// What every backend shares behind IRenderer: the camera matrices it keeps and
// loads into the device, window-pixel mode, projection to window pixels, the
// frustum, and outlined text drawn with the backend's own renderText.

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

  const Matrix4& getProjection() const override { return projection; }
  const Matrix4& getModelview() const override { return modelview; }
  const Matrix4& getCombined() const override { return combined; }
  bool isPixelMode() const override { return pixelMode; }

private:
  Matrix4 projection{};
  Matrix4 modelview{};
  Matrix4 combined{};
  bool pixelMode = false;
};
