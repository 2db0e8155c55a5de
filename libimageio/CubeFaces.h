#pragma once
// The six faces of a cube image, by face number: which way each one looks, how its
// pixels run, and where an OpenEXR file stacks it. Every container, tool and the
// viewer's geometry take the faces from here, so they cannot disagree.
//
// Faces lie on the cube of side 2 around the eye; y is up. Face 0 looks ahead
// (+z), then right (+x), behind (-z), left (-x), up (+y) and down (-y).

struct CubeFace {
  // The face's centre, and half its side along the pixel columns (u, to the right
  // of the picture) and along the rows (v, downwards); each a vector x, y, z.
  double centre[3];
  double halfU[3];
  double halfV[3];
  // The block of tile rows that holds the face in an OpenEXR cube file, counted
  // from the top. The file stacks +X, -X, +Y, -Y, +Z, -Z of OpenEXR's own axes,
  // whose z points the other way: face 0 (+z here) is its -Z, the last block.
  int fileBlock;
};

constexpr int cubeFaceCount = 6;

// Face 0..5; anything else is a programming error (EInternalError).
const CubeFace& cubeFace(int face);

// The unnormalised direction from the eye through (u, v) in [0, 1]^2 of `face`,
// u to the right and v downwards in the picture.
void cubeFaceDirection(int face, double u, double v, double direction[3]);
