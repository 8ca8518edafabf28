// Axis and camera operators: the transformation with its inverse, and projections from the lens values.
#include "DDImage/CameraOp.h"

#include <cmath>

namespace DD {
namespace Image {

namespace {

constexpr double kPi = 3.14159265358979323846;

// 1 / v, or 0 where v is 0: a degenerate lens gives a flat projection rather than infinities.
double reciprocal(double v) { return v != 0.0 ? 1.0 / v : 0.0; }

}  // namespace

void AxisOp::setMatrix(const Matrix4& m) {
    matrix_ = m;
    imatrix_ = m.inverse();
}

Matrix4 CameraOp::projection(int mode) const {
    Matrix4 lens;
    const double depth = reciprocal(far_ - near_);
    switch (mode) {
        case LENS_PERSPECTIVE:
            // GL-style frustum looking down -Z: x and y scaled by 2f over the film back, depth into -1 .. 1.
            lens.at(0, 0) = static_cast<float>(2.0 * focalLength_ * reciprocal(filmWidth_));
            lens.at(1, 1) = static_cast<float>(2.0 * focalLength_ * reciprocal(filmHeight_));
            lens.at(2, 2) = static_cast<float>(-(far_ + near_) * depth);
            lens.at(2, 3) = static_cast<float>(-2.0 * far_ * near_ * depth);
            lens.at(3, 2) = -1.0f;
            lens.at(3, 3) = 0.0f;
            break;
        case LENS_ORTHOGRAPHIC:
            // The film back spans the view in scene units.
            lens.at(0, 0) = static_cast<float>(2.0 * reciprocal(filmWidth_));
            lens.at(1, 1) = static_cast<float>(2.0 * reciprocal(filmHeight_));
            lens.at(2, 2) = static_cast<float>(-2.0 * depth);
            lens.at(2, 3) = static_cast<float>(-(far_ + near_) * depth);
            break;
        default:
            return Matrix4::identity();  // uv and spherical are not matrices
    }
    // The window acts on the projected image: roll, then shift by the translate, then divide by the scale.
    // Working on homogeneous clip coordinates keeps the shift correct after the perspective divide.
    const Matrix4 window = Matrix4::scaling(static_cast<float>(reciprocal(winScale_.x)),
                                            static_cast<float>(reciprocal(winScale_.y)), 1.0f) *
                           Matrix4::translation(-winTranslate_.x, -winTranslate_.y, 0.0f) *
                           Matrix4::rotationZ(static_cast<float>(-winRoll_ * kPi / 180.0));
    return window * lens;
}

bool CameraOp::projection_is_linear(int mode) const { return mode == LENS_PERSPECTIVE || mode == LENS_ORTHOGRAPHIC; }

void CameraOp::set_vertical_fov(double degrees) {
    focalLength_ = filmHeight_ / (2.0 * std::tan(degrees * kPi / 360.0));
}

}  // namespace Image
}  // namespace DD
