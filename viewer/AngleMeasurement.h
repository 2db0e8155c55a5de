#pragma once
// A direction picked in one image of a set (angle measurement), as the host hears it.

struct AngleMeasurement {
  int imageIndex = 0;
  double phi = 0;
  double theta = 0;
};
