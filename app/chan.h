// Camera files in the .chan layout: one line per frame, "frame tx ty tz rx ry rz [vfov]", rotations and the
// vertical field of view in degrees; and the camera transformation they describe.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "DDImage/Matrix4.h"

namespace app {

struct ChanKey {
    double translate[3] = {0, 0, 0};
    double rotate[3] = {0, 0, 0};       // degrees about x, y, z
    std::optional<double> verticalFov;  // degrees
};

// Keys by frame. Blank lines and lines starting with '#' are skipped.
using ChanCurve = std::map<int, ChanKey>;

// False with error filled ("line N: ...") on a line that is not 7 or 8 numbers, holds a value that is out of
// range or not finite (or beyond a 32-bit float, as the shader gets it), a frame that is not whole, or a field
// of view not strictly between 0 and 180 degrees, or whose transformation or its inverse leaves the float range.
bool parseChan(const std::string& text, ChanCurve* curve, std::string* error);

// The camera's transformation (local to world) for a key, rotation order ZXY: the point is rotated about z
// first, then x, then y, then translated. For column vectors: T * Ry * Rx * Rz.
DD::Image::Matrix4 chanMatrix(const ChanKey& key);

}  // namespace app
