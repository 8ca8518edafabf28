// What an output file encodes.
#include "app/output_spec.h"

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

}  // namespace

bool makeOutputImage(const std::string& type, const OutputFrame& frame, const OutputSettings& settings,
                     OIIO::ImageSpec* header, std::vector<float>* pixels, std::string* error) {
    const DD::Image::Box& box = frame.box;
    const int bw = std::max(box.w(), 0), bh = std::max(box.h(), 0);
    if (frame.rgba.size() != static_cast<std::size_t>(bw) * bh * 4) {
        *error = "image size mismatch";
        return false;
    }
    std::vector<int> chosen;
    if (!chooseChannels(type, frame, settings, &chosen, error)) return false;
    const int n = static_cast<int>(chosen.size());
    const int W = frame.format.width(), H = frame.format.height();
    const OIIO::TypeDesc fileType = dataType(settings.dataType);
    const bool clamp = fileType != OIIO::TypeDesc::FLOAT && fileType != OIIO::TypeDesc::HALF;

    OIIO::ImageSpec spec;
    std::vector<float>& out = *pixels;
    if (type == "exr") {
        spec = OIIO::ImageSpec(bw, bh, n, fileType);
        spec.x = frame.originX + box.x();
        spec.y = frame.originY + H - box.t();
        spec.full_x = frame.originX;
        spec.full_y = frame.originY;
        spec.full_width = W;
        spec.full_height = H;
        spec.attribute("compression", settings.compression);
        out.resize(static_cast<std::size_t>(bw) * bh * n);
        // File row k is host row t - 1 - k.
        for (int k = 0; k < bh; ++k) {
            const float* src = frame.rgba.data() + static_cast<std::size_t>(bh - 1 - k) * bw * 4;
            float* dst = out.data() + static_cast<std::size_t>(k) * bw * n;
            for (int x = 0; x < bw; ++x) {
                for (int c = 0; c < n; ++c) dst[x * n + c] = src[x * 4 + chosen[c]];
            }
        }
    } else {
        spec = OIIO::ImageSpec(W, H, n, fileType);
        out.assign(static_cast<std::size_t>(W) * H * n, 0.0f);
        const int x0 = std::max(box.x(), 0), x1 = std::min(box.r(), W);
        const int y0 = std::max(box.y(), 0), y1 = std::min(box.t(), H);
        for (int hy = y0; hy < y1; ++hy) {
            const float* src = frame.rgba.data() + (static_cast<std::size_t>(hy - box.y()) * bw) * 4;
            float* dst = out.data() + static_cast<std::size_t>(H - 1 - hy) * W * n;
            for (int hx = x0; hx < x1; ++hx) {
                for (int c = 0; c < n; ++c) {
                    const float v = src[(hx - box.x()) * 4 + chosen[c]];
                    dst[hx * n + c] = !clamp ? v : v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN becomes 0
                }
            }
        }
    }
    spec.channelnames.clear();
    spec.alpha_channel = -1;
    for (int c = 0; c < n; ++c) {
        spec.channelnames.push_back(kChannelNames[chosen[c]]);
        if (chosen[c] == 3) spec.alpha_channel = c;
    }
    // The values are written as they are; a writer must not divide colour by alpha.
    if (type != "exr" && spec.alpha_channel >= 0) spec.attribute("oiio:UnassociatedAlpha", 1);

    // OpenImageIO stamps the current time into EXR and TIFF headers unless a time is given; an empty one
    // keeps the bytes of a frame the same whenever it is rendered.
    spec.attribute("DateTime", "");
    std::string description;
    for (const auto& [name, value] : frame.metadata) {
        spec.attribute(name, value);
        description += (description.empty() ? "" : "\n") + name + "=" + escaped(value);
    }
    if (!description.empty()) spec.attribute("ImageDescription", description);
    *header = std::move(spec);
    return true;
}

}  // namespace app
