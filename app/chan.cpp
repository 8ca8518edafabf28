// .chan camera files.
#include "app/chan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace app {

namespace {

std::string lineText(int lineNumber) { return "line " + std::to_string(lineNumber) + ": "; }

// One number in the classic notation; "1e400" is out of range, "nan" and "inf" are not finite.
bool parseValue(const std::string& token, double* value, std::string* why) {
    const char* begin = token.data();
    const char* end = begin + token.size();
    // from_chars takes a leading '-' but not a '+', so the plus is stepped over here.
    if (begin != end && *begin == '+') ++begin;
    const auto [next, ec] = std::from_chars(begin, end, *value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        *why = "value '" + token + "' is out of range";
        return false;
    }
    // Stopping before the end of the token is an error too, so "1.5x" is refused rather than read
    // as 1.5.
    if (ec != std::errc() || next != end) {
        *why = "'" + token + "' is not a number";
        return false;
    }
    // Values reach the shader as 32-bit floats.
    if (!std::isfinite(*value) || std::fabs(*value) > std::numeric_limits<float>::max()) {
        *why = "value '" + token + "' is not a finite number";
        return false;
    }
    return true;
}

}  // namespace

// Keys collect in a local map that replaces *curve only when the whole text has parsed. Text with
// nothing but blank or comment lines succeeds and gives an empty curve.
bool parseChan(const std::string& text, ChanCurve* curve, std::string* error) {
    ChanCurve out;
    std::size_t start = 0;
    int lineNumber = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline ends at the text's end; start then lies one past it and
        // the loop stops.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Counted before blank and comment lines are skipped, so the number in a message is the
        // line's place in the file.
        ++lineNumber;
        // '\r' counts as white space here and between tokens, so files with CRLF line ends read
        // the same.
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        std::vector<std::string> tokens;
        std::size_t at = first;
        while (at < line.size()) {
            // npos is the largest size, so the minimum turns "no separator left" into the end of
            // the line.
            const std::size_t tokenEnd = std::min(line.find_first_of(" \t\r", at), line.size());
            tokens.push_back(line.substr(at, tokenEnd - at));
            at = line.find_first_not_of(" \t\r", tokenEnd);
            if (at == std::string::npos) break;
        }
        if (tokens.size() != 7 && tokens.size() != 8) {
            *error = lineText(lineNumber) + "expected frame tx ty tz rx ry rz [vfov]";
            return false;
        }
        std::vector<double> values(tokens.size());
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            std::string why;
            if (!parseValue(tokens[i], &values[i], &why)) {
                *error = lineText(lineNumber) + why;
                return false;
            }
        }
        const double frame = values[0];
        // The limit of 1e9 keeps the cast to int further down within range.
        if (frame != std::floor(frame) || std::fabs(frame) > 1e9) {
            *error = lineText(lineNumber) + "frame " + std::to_string(frame) + " is not whole";
            return false;
        }
        ChanKey key;
        for (int i = 0; i < 3; ++i) {
            key.translate[i] = values[1 + i];
            key.rotate[i] = values[4 + i];
        }
        if (values.size() == 8) {
            const double fov = values[7];
            // The focal length it gives must be a float too: a field of view near 0 gives one beyond any.
            constexpr double kFilmHeight = 18.672;
            // fov * pi / 360 is half the angle in radians. At 90 degrees the tangent is 1 and the
            // focal length is 18.672 / 2 = 9.336.
            const double focal = kFilmHeight / (2.0 * std::tan(fov * 3.14159265358979323846 / 360.0));
            // The comparisons are written as negations so that a NaN, for which both are false, is
            // refused as well.
            if (!(fov > 0 && fov < 180) || !(focal <= std::numeric_limits<float>::max())) {
                *error = lineText(lineNumber) + "field of view '" + tokens[7] +
                         "' is not between 0 and 180 degrees (both excluded)";
                return false;
            }
            key.verticalFov = fov;
        }
        // Large translations turned by the rotations can leave the float range in the matrix or its inverse
        // (camPosition).
        const DD::Image::Matrix4 m = chanMatrix(key), inverse = m.inverse();
        for (int i = 0; i < 16; ++i) {
            if (!std::isfinite(m.array()[i]) || !std::isfinite(inverse.array()[i])) {
                *error = lineText(lineNumber) + "the camera's transformation is beyond the range of a 32-bit float";
                return false;
            }
        }
        // A frame listed twice keeps the key of its later line, and the map puts the frames in
        // order whatever their order in the file.
        out[static_cast<int>(frame)] = key;
    }
    *curve = std::move(out);
    return true;
}

// Degrees become radians in double precision, and each value is narrowed to float just before it
// goes into a matrix. parseChan has checked by then that the key's numbers fit a float.
DD::Image::Matrix4 chanMatrix(const ChanKey& key) {
    using DD::Image::Matrix4;
    constexpr double kRadians = 3.14159265358979323846 / 180.0;
    const Matrix4 rx = Matrix4::rotationX(static_cast<float>(key.rotate[0] * kRadians));
    const Matrix4 ry = Matrix4::rotationY(static_cast<float>(key.rotate[1] * kRadians));
    const Matrix4 rz = Matrix4::rotationZ(static_cast<float>(key.rotate[2] * kRadians));
    const Matrix4 t = Matrix4::translation(static_cast<float>(key.translate[0]), static_cast<float>(key.translate[1]),
                                           static_cast<float>(key.translate[2]));
    // The translation stands leftmost, so the rotations turn the point about the origin and do not
    // turn the translation itself.
    return t * ry * rx * rz;
}

}  // namespace app
