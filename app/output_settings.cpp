// What an output file holds besides its pixels.
#include "app/output_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace app {

namespace {

struct TypeRule {
    // Matched by exact, case-sensitive comparison in resolveOutputSettings, so callers pass the
    // short spelling: "tif" finds a rule, "tiff" does not.
    const char* type;
    std::vector<std::string> dataTypes;
    // Has to appear in dataTypes too, since a filled-in default goes through the same check as a
    // type the user gave.
    const char* defaultType;
    bool alpha;
};

const TypeRule kRules[] = {
    {"exr", {"float", "half"}, "float", true},
    {"tif", {"uint8", "uint16", "float"}, "uint16", true},
    {"png", {"uint8", "uint16"}, "uint8", true},
    {"jpg", {"uint8"}, "uint8", false},
};

// OpenEXR's compressions.
const std::vector<std::string> kExrCompressions = {"none",  "rle", "zips", "zip",  "piz",
                                                   "pxr24", "b44", "b44a", "dwaa", "dwab"};

// Builds the list for error messages: "uint8, uint16 or float" for three words, "uint8 or uint16"
// for two, a lone word unchanged.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        out += i == 0 ? "" : i + 1 == words.size() ? " or " : ", ";
        out += words[i];
    }
    return out;
}

bool among(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

// Fills empty fields in place and checks them against the type's rule, stopping at the first
// problem. Defaults may already be written when a later check fails, so settings count as resolved
// only on true. error is written without a null check.
bool resolveOutputSettings(const std::string& type, OutputSettings* settings, std::string* error) {
    const TypeRule* rule = nullptr;
    for (const TypeRule& r : kRules) {
        if (type == r.type) rule = &r;
    }
    if (!rule) {
        *error = "unknown output type '" + type + "' (use .exr, .png, .tif or .jpg)";
        return false;
    }
    OutputSettings& s = *settings;
    const std::string ext = "." + type;
    if (s.dataType.empty()) s.dataType = rule->defaultType;
    if (!among(rule->dataTypes, s.dataType)) {
        *error = "--data-type " + s.dataType + " cannot be written to " + ext + " (use " + joined(rule->dataTypes) +
                 (rule->dataTypes.size() == 1 ? ", the only type it holds)" : ")");
        return false;
    }
    // Compression stays empty for the other types; a value given for one of them is an error
    // rather than ignored.
    if (type == "exr") {
        if (s.compression.empty()) s.compression = "zip";
        if (!among(kExrCompressions, s.compression)) {
            *error =
                "--compression " + s.compression + " is not an EXR compression (use " + joined(kExrCompressions) + ")";
            return false;
        }
    } else if (!s.compression.empty()) {
        *error = "--compression applies to .exr output only, not to " + ext;
        return false;
    }
    if (!s.channels.empty() && s.channels != "rgba" && s.channels != "rgb") {
        *error = "--channels " + s.channels + " is not a channel set (use rgba or rgb)";
        return false;
    }
    // Only an explicit "rgba" is refused here. Empty channels pass for jpg as well and stay empty,
    // so whoever reads the settings must handle that case.
    if (s.channels == "rgba" && !rule->alpha) {
        *error = "--channels rgba: " + ext + " holds no alpha (use rgb, or write .exr, .png or .tif)";
        return false;
    }
    return true;
}

// An 'x' anywhere selects the WxH form, otherwise the text is a scale. "1280x720" gives {1280,
// 720, 0} and "0.5" gives {0, 0, 0.5}; resizedSize relies on the unused part being zero. resize is
// untouched on failure.
bool parseResize(const std::string& text, Resize* resize, std::string* error) {
    constexpr int kMaxSide = 65536;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const std::size_t x = text.find('x');
    if (x != std::string::npos) {
        int w = 0, h = 0;
        const auto [wEnd, wErr] = std::from_chars(begin, begin + x, w);
        const auto [hEnd, hErr] = std::from_chars(begin + x + 1, end, h);
        // Both numbers must use up their whole side of the 'x', so "1280x720p" and "1280x" fail.
        if (x > 0 && wErr == std::errc() && wEnd == begin + x && hErr == std::errc() && hEnd == end && w >= 1 &&
            h >= 1 && w <= kMaxSide && h <= kMaxSide) {
            *resize = Resize{w, h, 0};
            return true;
        }
    } else {
        double scale = 0;
        // The fixed format leaves an exponent unread, so "5e-1" fails the next == end test.
        const auto [next, ec] = std::from_chars(begin, end, scale, std::chars_format::fixed);
        if (!text.empty() && ec == std::errc() && next == end && scale > 0 && scale <= 1) {
            *resize = Resize{0, 0, scale};
            return true;
        }
    }
    *error =
        "--resize takes WxH (whole numbers from 1 to 65536) or a scale above 0 and at most 1 (such as 0.5), "
        "got '" +
        text + "'";
    return false;
}

// An explicit size wins and ignores w and h; with neither size nor scale the input size comes
// back.
std::pair<int, int> resizedSize(const Resize& resize, int w, int h) {
    if (resize.width > 0) return {resize.width, resize.height};
    if (!(resize.scale > 0)) return {w, h};
    // Halves round away from zero, so 1919 at 0.5 gives 960. The floor of 1 keeps a tiny scale
    // from producing an empty side: 3 at 0.1 rounds to 0 and becomes 1.
    const auto scaled = [&](int side) { return std::max(1, static_cast<int>(std::lround(side * resize.scale))); };
    return {scaled(w), scaled(h)};
}

std::string resizeText(const Resize& resize, int w, int h) {
    const auto [rw, rh] = resizedSize(resize, w, h);
    return std::to_string(rw) + "x" + std::to_string(rh);
}

}  // namespace app
