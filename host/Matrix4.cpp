// 4 x 4 matrices, column-major like OpenGL.
#include "DDImage/Matrix4.h"

#include <cmath>

namespace DD {
namespace Image {

// Builds, multiplies, inverts and compares 4 x 4 transforms held in sixteen floats, one column
// after another, so a translation sits in elements 12 to 14. The factories write just the entries
// that make their transform and leave the others as the default constructor set them. Products and
// inverses are worked out in double and narrowed to float at the end. A matrix with no usable
// inverse gives zeros instead of an error.
void Matrix4::makeIdentity() {
    // The diagonal elements are 0, 5, 10 and 15, the multiples of five: one step along it is a
    // column of four plus one row.
    for (int i = 0; i < 16; ++i) a_[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

Matrix4 Matrix4::translation(float x, float y, float z) {
    Matrix4 m;
    m.a_[12] = x;
    m.a_[13] = y;
    m.a_[14] = z;
    return m;
}

// A positive angle turns y towards z: a quarter turn takes (0, 1, 0) to (0, 0, 1).
Matrix4 Matrix4::rotationX(float radians) {
    Matrix4 m;
    const float c = std::cos(radians), s = std::sin(radians);
    m.at(1, 1) = c;
    m.at(1, 2) = -s;
    m.at(2, 1) = s;
    m.at(2, 2) = c;
    return m;
}

// The minus sign is below the diagonal here, unlike in the X and Z rotations, so that a positive
// angle turns z towards x: a quarter turn takes (0, 0, 1) to (1, 0, 0).
Matrix4 Matrix4::rotationY(float radians) {
    Matrix4 m;
    const float c = std::cos(radians), s = std::sin(radians);
    m.at(0, 0) = c;
    m.at(0, 2) = s;
    m.at(2, 0) = -s;
    m.at(2, 2) = c;
    return m;
}

Matrix4 Matrix4::rotationZ(float radians) {
    Matrix4 m;
    const float c = std::cos(radians), s = std::sin(radians);
    m.at(0, 0) = c;
    m.at(0, 1) = -s;
    m.at(1, 0) = s;
    m.at(1, 1) = c;
    return m;
}

Matrix4 Matrix4::scaling(float x, float y, float z) {
    Matrix4 m;
    m.a_[0] = x;
    m.a_[5] = y;
    m.a_[10] = z;
    return m;
}

// With column vectors the right-hand matrix acts first: translation(1, 0, 0) * scaling(2, 2, 2)
// takes x = 1 to 2 and then to 3.
Matrix4 Matrix4::operator*(const Matrix4& o) const {
    Matrix4 p;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += static_cast<double>(at(row, k)) * o.at(k, col);
            p.at(row, col) = static_cast<float>(sum);
        }
    return p;
}

Matrix4 Matrix4::inverse() const {
    // Cofactor expansion in double precision; the layout does not matter for the formulas below, since the
    // inverse of the transpose is the transpose of the inverse.
    double m[16];
    for (int i = 0; i < 16; ++i) m[i] = a_[i];
    double inv[16];
    // The sixteen sums form the adjugate, the inverse before its division by the determinant.
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] -
              m[8] * m[2] * m[5];

    // Reuses four cofactors from above instead of expanding again. For scaling(2, 4, 5), inv[0] is
    // 4 * 5 * 1 = 20 and det is 2 * 20 = 40, so element 0 becomes 20 / 40 = 0.5.
    const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    Matrix4 r;
    // Only an exact zero, an infinity or a NaN is turned away; a nearly singular matrix is still
    // divided and can give very large entries.
    if (det == 0.0 || !std::isfinite(det)) {
        for (float& v : r.a_) v = 0.0f;
        return r;
    }
    for (int i = 0; i < 16; ++i) r.a_[i] = static_cast<float>(inv[i] / det);
    return r;
}

// Exact comparison without tolerance: rounding can make a matrix times its inverse differ from the
// identity, and a matrix holding a NaN does not even equal itself.
bool Matrix4::operator==(const Matrix4& o) const {
    for (int i = 0; i < 16; ++i)
        if (a_[i] != o.a_[i]) return false;
    return true;
}

}  // namespace Image
}  // namespace DD
