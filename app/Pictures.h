#pragma once
// The program's own pictures: the viewer's cursors and the window icon, drawn in
// code so that no image files have to travel with the program.

#include <cstdint>
#include <string>
#include <vector>

// Pixels row by row from the top, each 0xAARRGGBB; alpha is 0 or 255.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// Cursor pictures are 32 x 32 with their hot spot at (16, 16).
constexpr int cursorSide = 32;
constexpr int cursorHotSpot = 16;

// "pan", "move", "measure_cross", "measure_mag", "dis_measure_cross" or
// "dis_measure_mag"; throws EInvalidParameter for any other name.
Picture cursorPicture(const std::string& name);

// The program's icon, `side` x `side`: a panorama of sky, sun and a ground grid.
// The window takes it at 32; the desktop's icon theme at each of its sizes.
Picture iconPicture(int side = 32);
