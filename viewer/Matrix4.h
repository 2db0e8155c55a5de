#pragma once
// The 4 x 4 matrices of the camera, stored as OpenGL stores them.

#include "viewer/Geometry.h"

#include <array>

// 4 x 4 doubles column by column: row r, column c at index r + 4 c (OpenGL's order).
using Matrix4 = std::array<double, 16>;

Matrix4 multiply(const Matrix4& a, const Matrix4& b);
Matrix4 identityMatrix();
pointxyz<double> transform(const Matrix4& m, const pointxyz<double>& p);
