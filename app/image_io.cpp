// Image files in and out through OpenImageIO.
#include "app/image_io.h"

#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "DDImage/Host.h"
#include "app/options.h"
#include "app/output_spec.h"

namespace app {

using DD::Image::Box;
using DD::Image::Channel;
using DD::Image::ChannelSet;
using DD::Image::Format;

namespace {

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// Which file channel feeds red, green, blue and alpha (-1: none). Names first (R G B A, Y for grey), then
// the channel count for files without such names.
void mapChannels(const OIIO::ImageSpec& header, int source[4]) {
    std::fill(source, source + 4, -1);
    int grey = -1;
    for (int c = 0; c < header.nchannels; ++c) {
        const std::string name = c < static_cast<int>(header.channelnames.size()) ? upper(header.channelnames[c]) : "";
        if (name == "R" && source[0] < 0) source[0] = c;
        if (name == "G" && source[1] < 0) source[1] = c;
        if (name == "B" && source[2] < 0) source[2] = c;
        if (name == "A" && source[3] < 0) source[3] = c;
        if (name == "Y" && grey < 0) grey = c;
    }
    if (source[0] < 0 && source[1] < 0 && source[2] < 0) {
        if (grey < 0 && source[3] < 0) {
            // Unnamed channels: 1 grey, 2 grey + alpha, 3 RGB, 4 or more RGBA.
            const int n = header.nchannels;
            if (n <= 2) {
                grey = 0;
                if (n == 2) source[3] = 1;
            } else {
                source[0] = 0, source[1] = 1, source[2] = 2;
                if (header.alpha_channel >= 3)
                    source[3] = header.alpha_channel;
                else if (n >= 4)
                    source[3] = 3;
                return;
            }
        }
        if (grey >= 0) source[0] = source[1] = source[2] = grey;
    }
}

}  // namespace

bool readImage(const std::string& path, Image* image, std::string* error) {
    OIIO::ImageSpec config;
    // Keep colours as stored: without this a file with unassociated alpha (PNG, some TIFF) is premultiplied.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        *error = "cannot read image '" + path + "': " + OIIO::geterror();
        return false;
    }
    const OIIO::ImageSpec& header = in->spec();
    if (header.depth > 1 || header.width < 1 || header.height < 1 || header.full_width < 1 || header.full_height < 1) {
        *error = "cannot read image '" + path + "': not a 2D image";
        return false;
    }
    const int w = header.width, h = header.height, n = header.nchannels;
    std::vector<float> pixels(static_cast<std::size_t>(w) * h * n);
    if (!in->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, pixels.data())) {
        *error = "cannot read image '" + path + "': " + in->geterror();
        return false;
    }
    in->close();

    int source[4];
    mapChannels(header, source);
    Image out;
    const int fullH = header.full_height;
    out.format = Format(header.full_width, fullH);
    // File row 0 is the top of the image, host row H - 1; the data window is placed relative to the display
    // window's corner.
    const int boxX = header.x - header.full_x;
    const int boxT = fullH - (header.y - header.full_y);
    out.box = Box(boxX, boxT - h, boxX + w, boxT);
    out.originX = header.full_x;
    out.originY = header.full_y;
    for (int c = 0; c < 4; ++c) {
        if (source[c] < 0) continue;
        out.channels += static_cast<Channel>(c + 1);
        std::vector<float>& plane = out.planes[c];
        plane.resize(static_cast<std::size_t>(w) * h);
        for (int row = 0; row < h; ++row) {
            const float* src = pixels.data() + (static_cast<std::size_t>(h - 1 - row) * w) * n + source[c];
            float* dst = plane.data() + static_cast<std::size_t>(row) * w;
            for (int x = 0; x < w; ++x) dst[x] = src[static_cast<std::size_t>(x) * n];
        }
    }
    *image = std::move(out);
    return true;
}

std::unique_ptr<host::MemoryIop> makeMemoryIop(Image image, std::uint64_t hashValue) {
    auto iop = std::make_unique<host::MemoryIop>(image.format, image.box, image.channels);
    for (int c = 0; c < 4; ++c) {
        const Channel z = static_cast<Channel>(c + 1);
        if (image.channels.contains(z)) iop->setPlane(z, std::move(image.planes[c]));
    }
    iop->setHashValue(hashValue);
    return iop;
}

namespace {

// The temporary file being written, for the signal handler. Set before the file exists, cleared after rename.
char gTempPath[4096];
volatile std::sig_atomic_t gTempActive = 0;

void onSignal(int sig) {
    if (gTempActive) unlink(gTempPath);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

std::string temporaryPathFor(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "." + base + "." + std::to_string(getpid()) + ".tmp";
}

std::string parentFolder(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void removeTemporaryFileOnSignal() {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
}

bool writeImage(const std::string& path, const std::vector<float>& rgba, const Format& format, const Box& box,
                std::string* error) {
    OutputFrame frame;
    frame.rgba = rgba;
    frame.channels = DD::Image::Mask_RGBA;
    frame.format = format;
    frame.box = box;
    OutputSettings settings;
    const std::string type = outputType(path);
    if (!type.empty() && !resolveOutputSettings(type, &settings, error)) return false;
    return writeImage(path, frame, settings, error);
}

bool writeImage(const std::string& path, const OutputFrame& frame, const OutputSettings& settings, std::string* error) {
    OIIO::ImageSpec header;
    std::vector<float> pixels;
    const std::string type = outputType(path);
    if (type.empty() || !makeOutputImage(type, frame, settings, &header, &pixels, error)) {
        *error = "cannot write '" + path + "': " + (type.empty() ? "unknown output type" : *error);
        return false;
    }

    const std::string folder = parentFolder(path);
    if (access(folder.c_str(), W_OK) != 0) {
        *error = "cannot write '" + path + "': output folder '" + folder + "' " +
                 (errno == ENOENT ? "does not exist" : std::strerror(errno));
        return false;
    }
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        *error = "cannot write '" + path + "': " + OIIO::geterror();
        return false;
    }
    const std::string temp = temporaryPathFor(path);
    if (temp.size() < sizeof gTempPath) {
        std::memcpy(gTempPath, temp.c_str(), temp.size() + 1);
        gTempActive = 1;
    }
    bool ok = out->open(temp, header) && out->write_image(OIIO::TypeDesc::FLOAT, pixels.data());
    ok = out->close() && ok;
    std::string why = ok ? "" : out->geterror();
    out.reset();
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        why = std::strerror(errno);
    }
    if (!ok) {
        std::remove(temp.c_str());
        *error = "cannot write '" + path + "': " + (why.empty() ? "write failed" : why);
    }
    gTempActive = 0;
    return ok;
}

}  // namespace app
