// Camera operators: an axis with lens values and the projections they give.
#pragma once

#include "DDImage/AxisOp.h"
#include "DDImage/Matrix4.h"
#include "DDImage/Vector2.h"

namespace DD {
namespace Image {

class CameraOp : public AxisOp {
public:
    enum { LENS_PERSPECTIVE = 0, LENS_ORTHOGRAPHIC = 1, LENS_UV = 2, LENS_SPHERICAL = 3 };

    explicit CameraOp(Node* node) : AxisOp(node) {}
    const char* Class() const override { return "Camera"; }
    const char* node_help() const override { return "A camera"; }

    double focal_length() const { return focalLength_; }
    double film_width() const { return filmWidth_; }
    double film_height() const { return filmHeight_; }
    double Near() const { return near_; }
    double Far() const { return far_; }
    double focal_point() const { return focalPoint_; }
    double fstop() const { return fstop_; }
    double win_roll() const { return winRoll_; }
    const Vector2& win_translate() const { return winTranslate_; }
    const Vector2& win_scale() const { return winScale_; }
    int projection_mode() const { return projectionMode_; }

    // The projection for a mode: perspective and orthographic from the lens values; uv and spherical are
    // not linear and give the identity.
    virtual Matrix4 projection(int mode) const;
    virtual bool projection_is_linear(int mode) const;

    // Host side.
    void set_focal_length(double v) { focalLength_ = v; }
    void set_film_back(double w, double h) {
        filmWidth_ = w;
        filmHeight_ = h;
    }
    void set_clipping(double n, double f) {
        near_ = n;
        far_ = f;
    }
    void set_focal_point(double v) { focalPoint_ = v; }
    void set_fstop(double v) { fstop_ = v; }
    void set_win_roll(double v) { winRoll_ = v; }
    void set_win_translate(float x, float y) { winTranslate_ = {x, y}; }
    void set_win_scale(float x, float y) { winScale_ = {x, y}; }
    void set_projection_mode(int m) { projectionMode_ = m; }
    // Focal length from a vertical field of view in degrees, with the current film back height.
    void set_vertical_fov(double degrees);

private:
    double focalLength_ = 50.0;
    double filmWidth_ = 24.576, filmHeight_ = 18.672;
    double near_ = 0.1, far_ = 10000.0;
    double focalPoint_ = 2.0, fstop_ = 16.0;
    double winRoll_ = 0.0;
    Vector2 winTranslate_{0.0f, 0.0f};
    Vector2 winScale_{1.0f, 1.0f};
    int projectionMode_ = LENS_PERSPECTIVE;
};

}  // namespace Image
}  // namespace DD
