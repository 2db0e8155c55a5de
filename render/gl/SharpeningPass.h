#pragma once
// The sharpening pass over a finished frame: the frame is copied into the screen
// texture, whose sides are powers of two, and drawn back through a fragment
// program that adds `amount` times each pixel's difference from its eight
// neighbours `radius` pixels away. Needs a current context with GLEW set up.

class SharpeningPass {
public:
  // Whether the program compiles and links; leaves no GL object behind.
  static bool compiles();

  // Compiles and links the program and names the screen texture (not yet sized);
  // false when the driver cannot.
  bool create();
  // Grows the screen texture to hold a viewport of width x height; it never
  // shrinks, so a window that shrinks and grows again reuses it.
  void fit(unsigned width, unsigned height);
  // Sharpens the frame drawn so far in a viewport of width x height, which the
  // screen texture must hold. Leaves the depth buffer cleared.
  void apply(unsigned width, unsigned height, float amount, float radius);

  // The texture name the frame is copied into (0: none) and its size.
  unsigned texture() const { return screenTexture; }
  unsigned textureWidth() const { return screenTextureWidth; }
  unsigned textureHeight() const { return screenTextureHeight; }

private:
  unsigned program = 0;
  int texWidthLocation = -1;
  int texHeightLocation = -1;
  int amountLocation = -1;
  int lastTexelLocation = -1;
  unsigned screenTexture = 0;
  unsigned screenTextureWidth = 0;
  unsigned screenTextureHeight = 0;
};
