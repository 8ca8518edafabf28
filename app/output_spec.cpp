// What an output file encodes.
#include "app/output_spec.h"

#include <OpenImageIO/hash.h>

#include <algorithm>

namespace app {

using DD::Image::Channel;

namespace {

const char* const kChannelNames[4] = {"R", "G", "B", "A"};

OIIO::TypeDesc dataType(const std::string& name) {
    if (name == "half") return OIIO::TypeDesc::HALF;
    if (name == "uint8") return OIIO::TypeDesc::UINT8;
    if (name == "uint16") return OIIO::TypeDesc::UINT16;
    return OIIO::TypeDesc::FLOAT;
}

// Which of red, green, blue, alpha (0..3) the file holds, in that order. False with error filled when the
// settings ask for a channel the node's output does not hold or the type needs one it lacks.
bool chooseChannels(const std::string& type, const OutputFrame& frame, const OutputSettings& settings,
                    std::vector<int>* chosen, std::string* error) {
    bool held[4];
    for (int c = 0; c < 4; ++c) held[c] = frame.channels.contains(static_cast<Channel>(c + 1));
    const bool colour = held[0] && held[1] && held[2];
    chosen->clear();
    if (settings.channels.empty() && type == "exr") {
        for (int c = 0; c < 4; ++c) {
            if (held[c]) chosen->push_back(c);
        }
        if (chosen->empty()) {
            *error = "the node's output holds no red, green, blue or alpha";
            return false;
        }
        return true;
    }
    if (!colour) {
        std::string missing;
        for (int c = 0; c < 3; ++c) {
            if (!held[c]) missing += std::string(missing.empty() ? "" : ", ") + kChannelNames[c];
        }
        *error = "the node's output has no " + missing + " channel (input 0 holds none); write it as .exr";
        return false;
    }
    *chosen = {0, 1, 2};
    if (settings.channels == "rgba") {
        if (!held[3]) {
            *error = "--channels rgba: the node's output has no alpha (input 0 holds none); use --channels rgb";
            return false;
        }
        chosen->push_back(3);
    } else if (settings.channels.empty() && held[3] && type != "jpg") {
        chosen->push_back(3);
    }
    return true;
}

// A metadata value on one line of the description: backslashes and line ends escaped.
std::string escaped(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// A PNG text chunk's key holds at most 79 bytes and an EXR attribute's name 255 (longer ones are cut); a longer
// name gets a short key of its own, distinct for every name, with the whole name in the value.
std::size_t longestKey(const std::string& type) { return type == "png" ? 79 : type == "exr" ? 255 : std::string::npos; }

std::string shortKey(const std::string& name) {
    return "shaderwick:key:" + OIIO::SHA1::digest(name.data(), name.size()).substr(0, 16);
}

// A value an integer file holds: clamped to 0..1, NaN as 0.
float clampUnit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Clamps the chosen channels of the RGBA pixels from begin to end.
void clampChannels(float* begin, float* end, const std::vector<int>& chosen) {
    for (float* p = begin; p < end; p += 4) {
        for (int c : chosen) p[c] = clampUnit(p[c]);
    }
}

// The header of the file, and which of red, green, blue, alpha it holds in its order.
bool makeHeader(const std::string& type, const OutputFrame& frame, const OutputSettings& settings,
                OIIO::ImageSpec* header, std::vector<int>* chosen, std::string* error) {
    if (!chooseChannels(type, frame, settings, chosen, error)) return false;
    const DD::Image::Box& box = frame.box;
    const int bw = std::max(box.w(), 0), bh = std::max(box.h(), 0);
    const int n = static_cast<int>(chosen->size());
    const int W = frame.format.width(), H = frame.format.height();
    const OIIO::TypeDesc fileType = dataType(settings.dataType);
    OIIO::ImageSpec spec;
    if (type == "exr") {
        spec = OIIO::ImageSpec(bw, bh, n, fileType);
        spec.x = frame.originX + box.x();
        spec.y = frame.originY + H - box.t();
        spec.full_x = frame.originX;
        spec.full_y = frame.originY;
        spec.full_width = W;
        spec.full_height = H;
        spec.attribute("compression", settings.compression);
    } else {
        spec = OIIO::ImageSpec(W, H, n, fileType);
    }
    spec.channelnames.clear();
    spec.alpha_channel = -1;
    for (int c = 0; c < n; ++c) {
        spec.channelnames.push_back(kChannelNames[(*chosen)[c]]);
        if ((*chosen)[c] == 3) spec.alpha_channel = c;
    }
    // The values are written as they are; a writer must not divide colour by alpha.
    if (type != "exr" && spec.alpha_channel >= 0) spec.attribute("oiio:UnassociatedAlpha", 1);

    // OpenImageIO stamps the current time into EXR and TIFF headers unless a time is given; an empty one
    // keeps the bytes of a frame the same whenever it is rendered.
    spec.attribute("DateTime", "");
    std::string description;
    for (const auto& [name, value] : frame.metadata) {
        if (name.size() > longestKey(type))
            spec.attribute(shortKey(name), name + "=" + value);
        else
            spec.attribute(name, value);
        description += (description.empty() ? "" : "\n") + name + "=" + escaped(value);
    }
    if (!description.empty()) spec.attribute("ImageDescription", description);
    *header = std::move(spec);
    return true;
}

}  // namespace

bool makeOutputHeader(const std::string& type, const OutputFrame& frame, const OutputSettings& settings,
                      OIIO::ImageSpec* header, std::string* error) {
    std::vector<int> chosen;
    return makeHeader(type, frame, settings, header, &chosen, error);
}

std::vector<std::pair<std::string, std::string>> parseDescription(const std::string& description) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t from = 0;
    while (from < description.size()) {
        std::size_t end = description.find('\n', from);
        if (end == std::string::npos) end = description.size();
        const std::string line = description.substr(from, end - from);
        from = end + 1;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value;
        for (std::size_t i = eq + 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                const char next = line[++i];
                value += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
            } else {
                value += line[i];
            }
        }
        pairs.emplace_back(line.substr(0, eq), std::move(value));
    }
    return pairs;
}

bool makeOutputImage(const std::string& type, OutputFrame& frame, const OutputSettings& settings,
                     OIIO::ImageSpec* header, OutputPixels* pixels, std::string* error) {
    const DD::Image::Box& box = frame.box;
    const int bw = std::max(box.w(), 0), bh = std::max(box.h(), 0);
    const bool fromSource = frame.rgba.empty() && frame.rows && bw > 0 && bh > 0;
    if (!fromSource && frame.rgba.size() != static_cast<std::size_t>(bw) * bh * 4) {
        *error = "image size mismatch";
        return false;
    }
    std::vector<int> chosen;
    OIIO::ImageSpec spec;
    if (!makeHeader(type, frame, settings, &spec, &chosen, error)) return false;
    const int n = static_cast<int>(chosen.size());
    const int W = frame.format.width(), H = frame.format.height();
    const OIIO::TypeDesc fileType = dataType(settings.dataType);
    const bool clamp = fileType != OIIO::TypeDesc::FLOAT && fileType != OIIO::TypeDesc::HALF;
    // The frame's own values serve as the file's pixels when the file's channels are neighbours in them and
    // the file's area is the box: file row k is then the frame's row bh - 1 - k.
    bool neighbours = true;
    for (int c = 1; c < n; ++c) neighbours = neighbours && chosen[c] == chosen[0] + c;
    const bool fileIsBox = type == "exr" || (box.x() == 0 && box.y() == 0 && box.r() == W && box.t() == H);
    const bool view = neighbours && fileIsBox && (fromSource || !frame.rgba.empty());
    const std::ptrdiff_t rowBytes = static_cast<std::ptrdiff_t>(bw) * 4 * sizeof(float);
    if (fromSource && !view) {
        // This layout needs the whole frame at hand.
        frame.rgba.resize(static_cast<std::size_t>(bw) * bh * 4);
        frame.rows(0, bh, frame.rgba.data(), static_cast<std::ptrdiff_t>(bw) * 4);
        frame.topRowFirst = false;
    }
    // The box's row r (0 at the bottom) in the frame's values.
    const auto boxRow = [&frame, bw, bh](int r) {
        const int stored = frame.topRowFirst ? bh - 1 - r : r;
        return frame.rgba.data() + static_cast<std::size_t>(stored) * bw * 4;
    };

    pixels->owned.clear();
    if (view && fromSource) {
        // File rows k0 to k1 - 1 are the box's rows bh - k1 to bh - k0 - 1, stored top row first.
        pixels->band = [&frame, bw, bh, chosen, clamp](int k0, int k1, float* out) {
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(bw) * 4;
            frame.rows(bh - k1, bh - k0, out + (k1 - k0 - 1) * row, -row);
            if (clamp) clampChannels(out, out + (k1 - k0) * row, chosen);
        };
        pixels->bandChannel = chosen[0];
        pixels->data = nullptr;
        pixels->xstride = 4 * sizeof(float);
        pixels->ystride = rowBytes;
    } else if (view) {
        if (clamp) clampChannels(frame.rgba.data(), frame.rgba.data() + frame.rgba.size(), chosen);
        pixels->data = boxRow(bh - 1) + chosen[0];
        pixels->xstride = 4 * sizeof(float);
        pixels->ystride = frame.topRowFirst ? rowBytes : -rowBytes;
    } else if (type == "exr") {
        std::vector<float>& out = pixels->owned;
        out.resize(static_cast<std::size_t>(bw) * bh * n);
        // File row k is host row t - 1 - k.
        for (int k = 0; k < bh; ++k) {
            const float* src = boxRow(bh - 1 - k);
            float* dst = out.data() + static_cast<std::size_t>(k) * bw * n;
            for (int x = 0; x < bw; ++x) {
                for (int c = 0; c < n; ++c) dst[x * n + c] = src[x * 4 + chosen[c]];
            }
        }
    } else {
        std::vector<float>& out = pixels->owned;
        out.assign(static_cast<std::size_t>(W) * H * n, 0.0f);
        const int x0 = std::max(box.x(), 0), x1 = std::min(box.r(), W);
        const int y0 = std::max(box.y(), 0), y1 = std::min(box.t(), H);
        for (int hy = y0; hy < y1; ++hy) {
            const float* src = boxRow(hy - box.y());
            float* dst = out.data() + static_cast<std::size_t>(H - 1 - hy) * W * n;
            for (int hx = x0; hx < x1; ++hx) {
                for (int c = 0; c < n; ++c) {
                    const float v = src[(hx - box.x()) * 4 + chosen[c]];
                    dst[hx * n + c] = clamp ? clampUnit(v) : v;
                }
            }
        }
    }
    if (!view) {
        pixels->data = pixels->owned.data();
        pixels->xstride = static_cast<std::ptrdiff_t>(n) * sizeof(float);
        pixels->ystride = static_cast<std::ptrdiff_t>(type == "exr" ? bw : W) * n * sizeof(float);
    }
    *header = std::move(spec);
    return true;
}

OutputFrame layoutOf(const OutputFrame& frame) {
    OutputFrame layout;
    layout.topRowFirst = frame.topRowFirst;
    layout.channels = frame.channels;
    layout.format = frame.format;
    layout.box = frame.box;
    layout.originX = frame.originX;
    layout.originY = frame.originY;
    return layout;
}

}  // namespace app
