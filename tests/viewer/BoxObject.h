#pragma once
// An object that the pointer hits inside a fixed window rectangle, drawn as nothing.

#include "viewer/Hotspots.h"

class BoxObject : public Object {
public:
  BoxObject(int x0, int y0, int x1, int y1) : Object(nullptr, -1), x0(x0), y0(y0), x1(x1), y1(y1) {}
  bool hitTest(int x, int y) override { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  void draw(KalvoraViewer&) override {}
  int x0, y0, x1, y1;
};
