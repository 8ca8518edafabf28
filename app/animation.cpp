// Keyed controls: parsing KEYS and evaluating curves.
#include "app/animation.h"

#include <algorithm>
#include <charconv>

#include "app/text.h"
#include "common/numbers.h"

namespace app {

namespace {

// Only spaces and tabs are cut. Text made of nothing else comes back empty, which is how
// parseAnimateArgument notices a key without a value.
std::string trimmed(const std::string& s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") + 1 - first);
}

}  // namespace

bool animatable(const std::string& name) { return name != "shader_file" && name != "fragment_shader_code"; }

// The result is built in a local and moved to *animation on the last step, so a refused argument
// leaves the caller's animation as it was.
bool parseAnimateArgument(const std::string& text, Animation* animation, std::string* error) {
    // The first '=' splits, so later ones stay in the keys: "a=1:x=2" gives the name "a" and the
    // keys "1:x=2".
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
        *error = "--animate needs NAME=KEYS with KEYS as FRAME:VALUE pairs separated by ';', got '" + text + "'";
        return false;
    }
    Animation a;
    a.name = text.substr(0, eq);
    a.keysText = text.substr(eq + 1);
    const std::string what = "--animate " + a.name;
    if (!animatable(a.name)) {
        *error =
            what + ": the control '" + a.name + "' cannot be animated (set the shader with --shader, --code or --set)";
        return false;
    }
    std::vector<std::string> pieces;
    for (std::size_t from = 0;;) {
        const std::size_t semi = a.keysText.find(';', from);
        // A trailing ';' gives one more, empty piece: "1:0;5:1;" splits into three, and the last
        // is refused below for having no colon.
        pieces.push_back(a.keysText.substr(from, semi == std::string::npos ? std::string::npos : semi - from));
        if (semi == std::string::npos) break;
        from = semi + 1;
    }
    // With a single piece, "smooth" is taken for a key and refused, so at least one piece is left
    // to parse after the pop.
    if (pieces.size() > 1 && trimmed(pieces.back()) == "smooth") {
        a.smooth = true;
        pieces.pop_back();
    }
    for (const std::string& piece : pieces) {
        const std::size_t colon = piece.find(':');
        const std::string frameText = trimmed(piece.substr(0, colon));
        AnimationKey key;
        std::size_t pos = 0;
        // pos must have reached the end of the trimmed text, so a number followed by other
        // characters is refused.
        if (colon == std::string::npos || !readInt(frameText, &pos, &key.frame) || pos != frameText.size()) {
            *error = what + ": each key is FRAME:VALUE with a whole frame number, got '" + piece + "'";
            return false;
        }
        key.value = trimmed(piece.substr(colon + 1));
        if (key.value.empty()) {
            *error = what + ": the key of frame " + std::to_string(key.frame) + " has no value";
            return false;
        }
        a.keys.push_back(std::move(key));
    }
    // Sorting puts equal frames side by side for the check below, and gives heldKey and curveValue
    // the order they search by.
    std::stable_sort(a.keys.begin(), a.keys.end(),
                     [](const AnimationKey& x, const AnimationKey& y) { return x.frame < y.frame; });
    for (std::size_t i = 1; i < a.keys.size(); ++i) {
        if (a.keys[i].frame == a.keys[i - 1].frame) {
            *error = what + ": frame " + std::to_string(a.keys[i].frame) + " is keyed twice";
            return false;
        }
    }
    *animation = std::move(a);
    return true;
}

// The scan stops at the first key later than the frame. With keys at 1, 10 and 20, frame 15 gives
// index 1; frame 0 stops at once and keeps index 0.
std::size_t heldKey(const std::vector<AnimationKey>& keys, int frame) {
    std::size_t held = 0;
    for (std::size_t i = 0; i < keys.size() && keys[i].frame <= frame; ++i) held = i;
    return held;
}

std::vector<double> curveValue(const std::vector<NumericKey>& keys, bool smooth, double frame) {
    // These two returns leave a frame strictly between the first and last key, so the search below
    // finds a following key before it runs off the end. A single key is answered here too.
    if (frame <= keys.front().frame) return keys.front().values;
    if (frame >= keys.back().frame) return keys.back().values;
    std::size_t i = 0;
    while (keys[i + 1].frame <= frame) ++i;
    const NumericKey& k0 = keys[i];
    const NumericKey& k1 = keys[i + 1];
    // s is the position within the span, from 0 to below 1: keys at 10 and 20 give h = 10, and
    // frame 15 gives s = 0.5.
    const double t0 = k0.frame, t1 = k1.frame, h = t1 - t0, s = (frame - t0) / h;
    std::vector<double> out(k0.values.size());
    // A key's slope: through its neighbours, or toward its one neighbour at either end.
    const auto slope = [&](std::size_t k, std::size_t c) {
        // At an end the missing neighbour is replaced by the key itself. Two or more keys exist
        // here, so the frames differ and the division is not by zero. Frames 0, 10, 30 with values
        // 0, 10, 10 give the middle key 10 / 30.
        const std::size_t before = k > 0 ? k - 1 : k, after = k + 1 < keys.size() ? k + 1 : k;
        return (keys[after].values[c] - keys[before].values[c]) / double(keys[after].frame - keys[before].frame);
    };
    for (std::size_t c = 0; c < out.size(); ++c) {
        const double v0 = k0.values[c], v1 = k1.values[c];
        if (!smooth) {
            out[c] = v0 + (v1 - v0) * s;
            continue;
        }
        // Cubic Hermite basis on the span.
        const double s2 = s * s, s3 = s2 * s;
        // At s = 0 only h00 is 1 and the rest are 0, so the curve meets the key exactly. At s =
        // 0.5 the weights are 0.5, 0.125, 0.5 and -0.125.
        const double h00 = 2 * s3 - 3 * s2 + 1, h10 = s3 - 2 * s2 + s, h01 = -2 * s3 + 3 * s2, h11 = s3 - s2;
        // Slopes are per frame while the basis runs over 0 to 1, hence the factor h.
        out[c] = h00 * v0 + h10 * h * slope(i, c) + h01 * v1 + h11 * h * slope(i + 1, c);
    }
    return out;
}

// Runs of spaces and commas separate numbers, so "1, 2,,3" gives three. One bad token fails the
// whole text and leaves *values alone.
bool parseNumberList(const std::string& text, std::vector<double>* values) {
    std::vector<double> out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ' || text[i] == ',') {
            ++i;
            continue;
        }
        const std::size_t end = text.find_first_of(" ,", i);
        double v = 0;
        if (!numbers::parseDouble(
                std::string_view(text).substr(i, end == std::string::npos ? text.size() - i : end - i), &v)) {
            return false;
        }
        out.push_back(v);
        i = end == std::string::npos ? text.size() : end;
    }
    if (out.empty()) return false;
    *values = std::move(out);
    return true;
}

std::string floatListText(const std::vector<double>& values) {
    std::string out;
    for (const double v : values) {
        char buffer[64];
        // Narrowing to float comes first, so the digits are the shortest for the float: 0.1 is
        // written "0.1". to_chars adds no terminating zero, so the text is appended by its end
        // pointer.
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(v));
        if (!out.empty()) out += ' ';
        out.append(buffer, ec == std::errc() ? end : buffer);
    }
    return out;
}

}  // namespace app
