// A 4 x 4 float matrix stored column-major: element 4 * column + row; the translation is in 12, 13, 14.
#pragma once

namespace DD {
namespace Image {

class Matrix4 {
public:
    Matrix4() { makeIdentity(); }
    void makeIdentity();
    static Matrix4 identity() { return Matrix4(); }
    static Matrix4 translation(float x, float y, float z);
    static Matrix4 rotationX(float radians);
    static Matrix4 rotationY(float radians);
    static Matrix4 rotationZ(float radians);
    static Matrix4 scaling(float x, float y, float z);

    float* array() { return a_; }
    const float* array() const { return a_; }
    float& at(int row, int column) { return a_[4 * column + row]; }
    float at(int row, int column) const { return a_[4 * column + row]; }
    Matrix4 operator*(const Matrix4& o) const;
    // The inverse; a singular matrix gives all zeros.
    Matrix4 inverse() const;
    bool operator==(const Matrix4& o) const;

private:
    float a_[16];
};

}  // namespace Image
}  // namespace DD
