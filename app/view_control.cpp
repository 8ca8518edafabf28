/*
 * Holds the parts of the view that need neither a window nor a session: reading commands and
 * sizes, fitting an image into a window, turning window positions into image positions, and
 * matching file names. placeImage and imagePosition belong together, since the second undoes the
 * scale and centring of the first, and windowFor reuses the same fit. The functions keep no state,
 * and text that cannot be read comes back as a message for the caller to print.
 */
#include "app/view_control.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "app/options.h"

namespace app {

namespace {

std::string trim(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool wholeNumber(const std::string& s, int* n) {
    // The limit on length keeps v well inside long long, so the range test after the loop sees the
    // true value.
    if (s.empty() || s.size() > 10) return false;
    std::size_t i = (s[0] == '-') ? 1 : 0;
    if (i == s.size()) return false;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    if (s[0] == '-') v = -v;
    if (v < -2147483647LL || v > 2147483647LL) return false;
    *n = static_cast<int>(v);
    return true;
}

}  // namespace

ViewCommand parseViewCommand(const std::string& line) {
    ViewCommand c;
    const std::string text = trim(line);
    if (text.empty()) return c;
    const std::size_t space = text.find_first_of(" \t");
    const std::string verb = text.substr(0, space);
    // Without a blank, the verb is the whole text and rest is empty; "frame  12" gives "frame" and
    // "12".
    const std::string rest = space == std::string::npos ? std::string() : trim(text.substr(space));
    const auto bad = [&c](std::string why) {
        c.kind = ViewCommand::Kind::Bad;
        c.error = std::move(why);
        return c;
    };
    if (verb == "set") {
        std::pair<std::string, std::string> set;
        std::string error;
        if (!parseSetArgument(rest, &set, &error)) return bad("set needs NAME=VALUE, got '" + rest + "'");
        c.kind = ViewCommand::Kind::Set;
        c.name = set.first;
        c.value = set.second;
        return c;
    }
    if (verb == "frame") {
        if (!wholeNumber(rest, &c.frame)) return bad("frame needs a whole number, got '" + rest + "'");
        c.kind = ViewCommand::Kind::Frame;
        return c;
    }
    if (verb == "write" || verb == "quit") {
        if (!rest.empty()) return bad(verb + " takes nothing after it, got '" + rest + "'");
        c.kind = verb == "write" ? ViewCommand::Kind::Write : ViewCommand::Kind::Quit;
        return c;
    }
    return bad("unknown command '" + verb + "' (set NAME=VALUE, frame N, write, quit)");
}

bool parseWindowSize(const std::string& text, int* width, int* height, std::string* error) {
    const std::size_t x = text.find('x');
    int w = 0, h = 0;
    // Each side must be a number to its end, so "800x600x2" fails on "600x2". The outputs are
    // written only after both sides pass.
    if (x == std::string::npos || !wholeNumber(text.substr(0, x), &w) || !wholeNumber(text.substr(x + 1), &h) ||
        w < 16 || h < 16 || w > 16384 || h > 16384) {
        *error = "--window needs WxH with each side from 16 to 16384, got '" + text + "'";
        return false;
    }
    *width = w;
    *height = h;
    return true;
}

// Fits the whole image into the window, enlarging if there is room, and centres it. A 200x100
// image in a 400x400 window gets scale 2, size 400x200 and position (0, 100).
Placement placeImage(int imageWidth, int imageHeight, int windowWidth, int windowHeight) {
    Placement p;
    if (imageWidth <= 0 || imageHeight <= 0 || windowWidth <= 0 || windowHeight <= 0) return p;
    p.scale = std::min(static_cast<double>(windowWidth) / imageWidth, static_cast<double>(windowHeight) / imageHeight);
    // At least one pixel, so a very thin image does not vanish and imagePosition does not divide
    // by zero.
    p.width = std::max(1, static_cast<int>(std::lround(imageWidth * p.scale)));
    p.height = std::max(1, static_cast<int>(std::lround(imageHeight * p.scale)));
    p.x = (windowWidth - p.width) / 2;
    p.y = (windowHeight - p.height) / 2;
    return p;
}

// Shrinks but does not enlarge: 1920x1080 within 1280x800 gives 1280x720, while 640x360 stays as
// it is.
std::pair<int, int> windowFor(int imageWidth, int imageHeight, int maxWidth, int maxHeight) {
    if (imageWidth <= maxWidth && imageHeight <= maxHeight) return {imageWidth, imageHeight};
    const Placement p = placeImage(imageWidth, imageHeight, maxWidth, maxHeight);
    return {p.width, p.height};
}

// Takes the centre of the window pixel and turns y to count upwards from the image's bottom. In
// placeImage's example, window pixel (0, 100) gives (0.25, 99.75). Positions in the bars beside
// the image are clamped to its edge. Both image sides must be above zero.
std::pair<double, double> imagePosition(const Placement& p, int imageWidth, int imageHeight, int windowX, int windowY) {
    const double sx = static_cast<double>(p.width) / imageWidth, sy = static_cast<double>(p.height) / imageHeight;
    double x = (windowX - p.x + 0.5) / sx;
    double y = imageHeight - (windowY - p.y + 0.5) / sy;
    x = std::clamp(x, 0.0, static_cast<double>(imageWidth));
    y = std::clamp(y, 0.0, static_cast<double>(imageHeight));
    return {x, y};
}

unsigned char displayByte(float v) {
    if (!(v > 0)) return 0;  // NaN as well
    if (v >= 1) return 255;
    // Rounds to the nearest step: 0.5 gives 127.5 and so 128.
    return static_cast<unsigned char>(std::lround(v * 255.0f));
}

bool WatchedNames::matches(const std::string& name) const {
    for (const std::string& n : names) {
        if (n == name) return true;
        // A watched name with a frame token stands for the files of its frames, whichever frame is
        // on show.
        if (hasFrameToken(n) && namesAFrame(n, name)) return true;
    }
    return false;
}

}  // namespace app
