#pragma once
// Things drawn over the images that the pointer can hit: icons pinned to a place in
// an image, measured points and measured lines.

#include "viewer/MeasurementLine.h"
#include "viewer/MeasurementPoint.h"
#include "viewer/Renderer.h"

#include <string>

class KalvoraViewer;

class Object {
public:
  Object(IRenderer* renderer, int imageIndex) : imageIndex(imageIndex), renderer(renderer) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();
  // Whether window pixel (x, y) hits the object as it was last drawn.
  virtual bool hitTest(int x, int y) = 0;
  virtual void draw(KalvoraViewer& viewer) = 0;

  int id = 0;
  bool selected = false;
  bool onScreen = false;
  // Drawn only while this image is current; -1 draws it on every image.
  int imageIndex;

protected:
  IRenderer* renderer; // not owned
};

// An object with a hit box in window pixels, placed by its last draw.
class PointLikeHotspot : public Object {
public:
  using Object::Object;
  bool hitTest(int x, int y) override;

  unsigned width = 0;
  unsigned height = 0;
  int screenX = 0;
  int screenY = 0;
};

// An icon pinned to image coordinates, optionally drawn away from its anchor with a
// pointer back to it.
class IconHotspot : public PointLikeHotspot {
public:
  // Loads both icon files (TIFF); a failure of either makes no object.
  IconHotspot(double u, double v, const std::string& iconFile, const std::string& selectedIconFile,
              IRenderer* renderer, int imageIndex);
  ~IconHotspot() override;
  void draw(KalvoraViewer& viewer) override;

  double u, v;               // image coordinates of the anchor
  double offsetAngle = 0;    // radians
  double offsetDistance = 0; // pixels

  struct Icon {
    RendererTexture* texture = nullptr;
    unsigned width = 0, height = 0;               // of the picture
    unsigned textureWidth = 0, textureHeight = 0; // padded to powers of two
  };
  const Icon& getIcon() const { return icon; }
  const Icon& getSelectedIcon() const { return selectedIcon; }

private:
  Icon icon;
  Icon selectedIcon;
};

// A measured point, drawn as a green dot with its label; the hit box lies to the
// right of and below the dot.
class PointHotspot : public PointLikeHotspot {
public:
  PointHotspot(IRenderer* renderer, const MeasurementPoint& point, const std::string& label);
  void draw(KalvoraViewer& viewer) override;

  MeasurementPoint point;
  std::string label;
};

// A measured line, drawn in the scene from the current eye, so that a line measured
// from the upper camera lies right from the lower one too. Never hit: lines are not
// hovered, picked or dragged.
class LineHotspot : public Object {
public:
  LineHotspot(IRenderer* renderer, const MeasurementLine& line, int imageIndex, bool showLength);
  bool hitTest(int x, int y) override;
  void draw(KalvoraViewer& viewer) override;

  MeasurementLine line;
  bool showLength;
};

// Reads a TIFF file as 8-bit RGBA, top row first, padded to powers of two and made
// into a texture.
IconHotspot::Icon loadIcon(const std::string& fileName, IRenderer& renderer);
