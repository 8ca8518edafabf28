// .chan camera files.
#include "app/chan.h"

#include <cmath>
#include <locale>
#include <sstream>
#include <vector>

namespace app {

bool parseChan(const std::string& text, ChanCurve* curve, std::string* error) {
    ChanCurve out;
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        std::vector<double> values;
        double v;
        while (fields >> v) values.push_back(v);
        fields.clear();
        std::string rest;
        fields >> rest;
        if (!rest.empty() || (values.size() != 7 && values.size() != 8)) {
            *error = "line " + std::to_string(lineNumber) + ": expected frame tx ty tz rx ry rz [vfov]";
            return false;
        }
        const double frame = values[0];
        if (frame != std::floor(frame) || std::fabs(frame) > 1e9) {
            *error = "line " + std::to_string(lineNumber) + ": frame " + std::to_string(frame) + " is not whole";
            return false;
        }
        ChanKey key;
        for (int i = 0; i < 3; ++i) {
            key.translate[i] = values[1 + i];
            key.rotate[i] = values[4 + i];
        }
        if (values.size() == 8) key.verticalFov = values[7];
        out[static_cast<int>(frame)] = key;
    }
    *curve = std::move(out);
    return true;
}

DD::Image::Matrix4 chanMatrix(const ChanKey& key) {
    using DD::Image::Matrix4;
    constexpr double kRadians = 3.14159265358979323846 / 180.0;
    const Matrix4 rx = Matrix4::rotationX(static_cast<float>(key.rotate[0] * kRadians));
    const Matrix4 ry = Matrix4::rotationY(static_cast<float>(key.rotate[1] * kRadians));
    const Matrix4 rz = Matrix4::rotationZ(static_cast<float>(key.rotate[2] * kRadians));
    const Matrix4 t = Matrix4::translation(static_cast<float>(key.translate[0]), static_cast<float>(key.translate[1]),
                                           static_cast<float>(key.translate[2]));
    return t * ry * rx * rz;
}

}  // namespace app
