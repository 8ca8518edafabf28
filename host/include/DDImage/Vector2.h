// Two floats: a point or an offset in the plane.
#pragma once

namespace DD {
namespace Image {

class Vector2 {
public:
    Vector2() = default;
    Vector2(float x_, float y_) : x(x_), y(y_) {}
    float x = 0, y = 0;
};

}  // namespace Image
}  // namespace DD
