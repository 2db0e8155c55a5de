/*
 * Column-major 4 x 4 arithmetic on column vectors, so multiply(a, b) gives the matrix that applies
 * b first, then a.
 */
#include "viewer/Matrix4.h"

Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 result{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double sum = 0;
      for (int k = 0; k < 4; ++k)
        sum += a[r + 4 * k] * b[k + 4 * c];
      result[r + 4 * c] = sum;
    }
  return result;
}

Matrix4 identityMatrix() {
  Matrix4 m{};
  m[0] = m[5] = m[10] = m[15] = 1;
  return m;
}

pointxyz<double> transform(const Matrix4& m, const pointxyz<double>& p) {
  const double v[4] = {p.x, p.y, p.z, p.w};
  double out[4];
  // With p.w = 1, m[12] to m[14] are added as a translation; nothing is divided by w here.
  for (int r = 0; r < 4; ++r)
    out[r] = m[r] * v[0] + m[r + 4] * v[1] + m[r + 8] * v[2] + m[r + 12] * v[3];
  return pointxyz<double>(out[0], out[1], out[2], out[3]);
}
