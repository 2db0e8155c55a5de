#pragma once
// The fragment program that shows half-float tiles with exposure, white balance,
// gamma and desaturation applied per pixel, with the locations of its uniforms.
// Without a driver that filters float textures bilinearly it filters four nearest
// reads itself. Needs a current context with GLEW set up.

#include <string>

class ToneMapProgram {
public:
  // NVIDIA's drivers filter float textures themselves; on others the program does.
  static bool cardFilters(const std::string& vendor);
  // Whether the program compiles and links for this vendor's driver; leaves no
  // GL object behind.
  static bool compiles(const std::string& vendor);

  // Compiles and links the program; false when the driver cannot.
  bool create(const std::string& vendor);
  // Gives the program the size of the tile texture it filters; tiles are nearly
  // all of one size, and switching programs for every one of them costs the
  // driver a state check each time, so an unchanged size is not given again.
  void setTextureSize(int width, int height);
  // Draws with the program until end: `scale` multiplies each channel (exposure
  // over white balance) before gamma and desaturation.
  void begin(const float scale[3], float gamma, float desaturation) const;
  static void end();

private:
  unsigned program = 0;
  int scaleLocation = -1;
  int gammaLocation = -1;
  int desaturateLocation = -1;
  int texWidthLocation = -1;
  int texHeightLocation = -1;
  // The texture size the program was last given (-1: none yet).
  int texWidth = -1;
  int texHeight = -1;
};
