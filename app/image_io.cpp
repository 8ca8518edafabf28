// Image files in and out through OpenImageIO.
#include "app/image_io.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "DDImage/Host.h"
#include "app/file_commit.h"
#include "app/file_read.h"
#include "app/options.h"
#include "app/output_spec.h"
#include "app/text.h"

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

// Which of a part's channels feed red, green, blue and alpha (-1: none): PREFIX + R, G, B, A, with PREFIX + Y for
// all three colours when none of them is there; PREFIX is "NAME." for a layer, empty for the unlayered channels.
// The letters in either case. False when the part holds none of them.
bool mapChannels(const OIIO::ImageSpec& header, const std::string& layer, int source[4]) {
    std::fill(source, source + 4, -1);
    const std::string prefix = layer.empty() ? std::string() : layer + ".";
    int grey = -1;
    for (int c = 0; c < header.nchannels; ++c) {
        const std::string& name = c < static_cast<int>(header.channelnames.size()) ? header.channelnames[c] : "";
        if (name.size() != prefix.size() + 1 || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string letter = upper(name.substr(prefix.size()));
        if (letter == "R" && source[0] < 0) source[0] = c;
        if (letter == "G" && source[1] < 0) source[1] = c;
        if (letter == "B" && source[2] < 0) source[2] = c;
        if (letter == "A" && source[3] < 0) source[3] = c;
        if (letter == "Y" && grey < 0) grey = c;
    }
    if (source[0] < 0 && source[1] < 0 && source[2] < 0 && grey >= 0) source[0] = source[1] = source[2] = grey;
    return std::any_of(source, source + 4, [](int c) { return c >= 0; });
}

// "part 0 (diffuse.R, diffuse.G)", with the part's name when it has one; long lists are cut short.
std::string describePart(int part, const OIIO::ImageSpec& header) {
    std::string text = "part " + std::to_string(part);
    const std::string name = header.get_string_attribute("oiio:subimagename");
    if (!name.empty()) text += " '" + name + "'";
    text += " (";
    constexpr int kListed = 32;
    for (int c = 0; c < header.nchannels && c < kListed; ++c) {
        if (c > 0) text += ", ";
        text += c < static_cast<int>(header.channelnames.size()) ? header.channelnames[c] : "?";
    }
    if (header.nchannels > kListed) text += ", and " + std::to_string(header.nchannels - kListed) + " more";
    return text + ")";
}

std::string gigabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    return text;
}

// The memory this process may have: the machine's, or less under an address-space limit.
double memoryLimit() {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    double limit = pages > 0 && pageSize > 0 ? double(pages) * double(pageSize) : 1e300;
    struct rlimit space;
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
        limit = std::min(limit, double(space.rlim_cur));
    }
    return limit;
}

// A header is only a claim: its sizes are held to what a format may be and to the memory they would take
// before anything is allocated.
bool checkDeclaredSize(const OIIO::ImageSpec& header, std::string* why) {
    constexpr long long kMaxSide = 65536;
    const long long w = header.width, h = header.height, n = header.nchannels;
    if (w > kMaxSide || h > kMaxSide || header.full_width > kMaxSide || header.full_height > kMaxSide) {
        *why = "its header declares " + std::to_string(std::max<long long>(w, header.full_width)) + " x " +
               std::to_string(std::max<long long>(h, header.full_height)) + " pixels, more than " +
               std::to_string(kMaxSide) + " on a side";
        return false;
    }
    // The data window is placed against the display window in int arithmetic.
    const long long kMaxOffset = 1LL << 28;
    if (std::llabs(static_cast<long long>(header.x) - header.full_x) > kMaxOffset ||
        std::llabs(static_cast<long long>(header.y) - header.full_y) > kMaxOffset) {
        *why = "its data window lies too far from its display window";
        return false;
    }
    if (n < 1) {
        *why = "it has no channels";
        return false;
    }
    // Four planes at most, and one row of every channel to read them through.
    const double needed = double(w) * double(h) * 4 * sizeof(float) + double(w) * double(n) * sizeof(float);
    const double limit = memoryLimit();
    if (needed > limit) {
        *why = "its " + std::to_string(w) + " x " + std::to_string(h) + " pixels need " + gigabytes(needed) +
               ", more than the " + gigabytes(limit) + " of memory";
        return false;
    }
    return true;
}

// Reads the pixels in bands of rows into the planes the channel map asks for, so that a file holding less
// than its header claims fails at its first missing band without costing the whole image. A read that
// reports an error, even one that returns (a truncated JPEG), fails.
bool readPlanes(OIIO::ImageInput& in, int part, const OIIO::ImageSpec& header, const int source[4],
                std::vector<float> planes[4], std::string* why) {
    // Only the span of channels that feed the planes is read: a part may hold many layers.
    int first = header.nchannels, last = 0;
    for (int c = 0; c < 4; ++c) {
        if (source[c] < 0) continue;
        first = std::min(first, source[c]);
        last = std::max(last, source[c] + 1);
    }
    const int w = header.width, h = header.height, n = last - first;
    const std::size_t rowFloats = static_cast<std::size_t>(w) * n;
    constexpr std::size_t kBandBytes = std::size_t(16) << 20;
    int rows = static_cast<int>(std::max<std::size_t>(1, kBandBytes / (rowFloats * sizeof(float))));
    const bool tiled = header.tile_width > 0;
    if (tiled) {
        const int tileH = std::max(1, header.tile_height);
        rows = std::max(tileH, rows / tileH * tileH);
    }
    rows = std::min(rows, h);
    for (int c = 0; c < 4; ++c) {
        if (source[c] >= 0) planes[c].reserve(static_cast<std::size_t>(w) * h);
    }
    std::vector<float> band(rowFloats * static_cast<std::size_t>(rows));
    for (int y0 = 0; y0 < h; y0 += rows) {
        const int y1 = std::min(h, y0 + rows);
        // Tiled files are read by whole rows of tiles: OpenImageIO's scanline reading does not serve them.
        const bool ok = tiled ? in.read_tiles(part, 0, header.x, header.x + w, header.y + y0, header.y + y1, header.z,
                                              header.z + 1, first, last, OIIO::TypeDesc::FLOAT, band.data())
                              : in.read_scanlines(part, 0, header.y + y0, header.y + y1, header.z, first, last,
                                                  OIIO::TypeDesc::FLOAT, band.data());
        if (!ok || in.has_error()) {
            const std::string message = oneLine(in.geterror());
            *why = message.empty() ? "the file ends before row " + std::to_string(y0) + " of " + std::to_string(h)
                                   : message;
            return false;
        }
        for (int c = 0; c < 4; ++c) {
            if (source[c] < 0) continue;
            std::vector<float>& plane = planes[c];
            for (int row = y0; row < y1; ++row) {
                const float* src = band.data() + static_cast<std::size_t>(row - y0) * rowFloats + (source[c] - first);
                const std::size_t at = plane.size();
                plane.resize(at + static_cast<std::size_t>(w));
                for (int x = 0; x < w; ++x)
                    plane[at + static_cast<std::size_t>(x)] = src[static_cast<std::size_t>(x) * n];
            }
        }
    }
    // Read top row first; the host's rows go from the bottom up.
    for (int c = 0; c < 4; ++c) {
        if (source[c] < 0) continue;
        float* p = planes[c].data();
        for (int row = 0; row < h / 2; ++row) {
            std::swap_ranges(p + static_cast<std::size_t>(row) * w, p + static_cast<std::size_t>(row + 1) * w,
                             p + static_cast<std::size_t>(h - 1 - row) * w);
        }
    }
    return true;
}

// The format, box, origin, channels and part of an image with the part's header; source as mapChannels fills it.
void layoutOf(const OIIO::ImageSpec& header, int part, const std::string& layer, const int source[4], Image* image) {
    image->part = part;
    image->parts = std::max(part + 1, header.get_int_attribute("oiio:subimages", 1));
    image->layer = layer;
    const int fullH = header.full_height;
    image->format = Format(header.full_width, fullH);
    // File row 0 is the top of the image, host row H - 1; the data window is placed relative to the display
    // window's corner.
    const int boxX = header.x - header.full_x;
    const int boxT = fullH - (header.y - header.full_y);
    image->box = Box(boxX, boxT - header.height, boxX + header.width, boxT);
    image->originX = header.full_x;
    image->originY = header.full_y;
    image->floatData = header.format.is_floating_point();
    image->channels = ChannelSet();
    for (int c = 0; c < 4; ++c) {
        if (source[c] >= 0) image->channels += static_cast<Channel>(c + 1);
    }
}

// Leaves the reader at the first part that holds the channels (the others are looked at only when it is not
// part 0), with source filled as mapChannels fills it. False with error filled when no part holds them.
bool findPart(OIIO::ImageInput& in, const std::string& layer, const std::string& prefix, int* part, int source[4],
              std::string* error) {
    std::string parts;
    for (*part = 0;; ++*part) {
        if (*part > 0 && !in.seek_subimage(*part, 0)) {
            in.geterror();  // past the last part: not the file's fault
            const std::string wanted = layer.empty() ? "no unlayered R, G, B, A or Y channel"
                                                     : "no channel of layer '" + layer + "' (" + layer + ".R, " +
                                                           layer + ".G, " + layer + ".B, " + layer + ".A)";
            *error = prefix + "it holds " + wanted + "; " + parts +
                     (layer.empty() ? "; choose a layer with --input-layer N=NAME" : "");
            return false;
        }
        if (mapChannels(in.spec(), layer, source)) return true;
        parts += (*part > 0 ? "; " : "") + describePart(*part, in.spec());
    }
}

}  // namespace

bool readImageLayout(const std::string& path, Image* image, std::string* error, const std::string& layer) {
    configureImageLibrary();
    const std::string prefix = "cannot read image '" + path + "': ";
    std::string why;
    if (!checkRegularFile(path, &why)) {
        *error = prefix + why;
        return false;
    }
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        *error = prefix + oneLine(OIIO::geterror());
        return false;
    }
    int part, source[4];
    if (!findPart(*in, layer, prefix, &part, source, error)) return false;
    layoutOf(in->spec(), part, layer, source, image);
    return true;
}

bool readImage(const std::string& path, Image* image, std::string* error, const std::string& layer) {
    configureImageLibrary();
    const std::string prefix = "cannot read image '" + path + "': ";
    std::string why;
    // OpenImageIO opens what it is given; a FIFO would keep it waiting.
    if (!checkRegularFile(path, &why)) {
        *error = prefix + why;
        return false;
    }
    OIIO::ImageSpec config;
    // Keep colours as stored: without this a file with unassociated alpha (PNG, some TIFF) is premultiplied.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        *error = prefix + oneLine(OIIO::geterror());
        return false;
    }
    int part, source[4];
    if (!findPart(*in, layer, prefix, &part, source, error)) return false;
    const OIIO::ImageSpec header = in->spec();
    if (header.depth > 1 || header.width < 1 || header.height < 1 || header.full_width < 1 || header.full_height < 1) {
        *error = prefix + "not a 2D image";
        return false;
    }
    if (!checkDeclaredSize(header, &why)) {
        *error = prefix + why;
        return false;
    }
    const int w = header.width, h = header.height;

    Image out;
    layoutOf(header, part, layer, source, &out);
    try {
        if (!readPlanes(*in, part, header, source, out.planes, &why)) {
            *error = prefix + why;
            return false;
        }
    } catch (const std::bad_alloc&) {
        *error = prefix + "out of memory for its " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
        return false;
    }
    in->close();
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

// Encodes the whole file into memory through OpenImageIO's I/O proxy: no image library writes to the disk,
// so each byte's way there is checked by commitFile, and a writer's failure cannot leave a partial file.
// The whole image at once, or band after band as the pixels' source gives them: bands of about 16 MB, as
// OpenImageIO itself converts, so that OpenEXR still compresses many blocks of a band at once.
bool writePixels(OIIO::ImageOutput& out, const OIIO::ImageSpec& header, const OutputPixels& pixels) {
    if (pixels.data) return out.write_image(OIIO::TypeDesc::FLOAT, pixels.data, pixels.xstride, pixels.ystride);
    const std::ptrdiff_t rowFloats = pixels.ystride / static_cast<std::ptrdiff_t>(sizeof(float));
    const int bandRows =
        static_cast<int>(std::max<std::ptrdiff_t>(1, (16 << 20) / std::max<std::ptrdiff_t>(1, pixels.ystride)));
    std::vector<float> band(static_cast<std::size_t>(std::min(bandRows, header.height)) *
                            static_cast<std::size_t>(rowFloats));
    for (int k0 = 0; k0 < header.height; k0 += bandRows) {
        const int k1 = std::min(k0 + bandRows, header.height);
        pixels.band(k0, k1, band.data());
        if (!out.write_scanlines(header.y + k0, header.y + k1, 0, OIIO::TypeDesc::FLOAT,
                                 band.data() + pixels.bandChannel, pixels.xstride, pixels.ystride)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// EXR blocks are compressed on OpenEXR's own pool of threads, one per core, whatever the library's default.
// OpenImageIO's own pool stays empty: the pixel conversions it would spread over it run on the thread that reads
// or writes (the writer's, beside the render, or the render's own), so the process's threads are the render's,
// the writer's, the row pullers and OpenEXR's compressors, and each hand-over between them is one of ours.
// Measured no slower: 24 frames of 1920 x 1080 to PNG or EXR take the same time either way.
void configureImageLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        OIIO::attribute("threads", 1);
        OIIO::attribute("exr_threads", static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    });
}

namespace {

bool encodeImage(const std::string& path, const OIIO::ImageSpec& header, const OutputPixels& pixels,
                 std::vector<unsigned char>* bytes, std::string* error) {
    configureImageLibrary();
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        *error = "cannot write '" + path + "': " + OIIO::geterror();
        return false;
    }
    if (!out->supports("ioproxy")) {
        *error = "cannot write '" + path + "': the " + out->format_name() + " writer cannot write to memory";
        return false;
    }
    bytes->clear();
    // Room for the file as it would be uncompressed, taken at once: a block that grows by doubling would hold
    // the encoded frame one and a half times over while it moves. Pages never written are never touched.
    bytes->reserve(header.image_bytes() + static_cast<std::size_t>(header.height) * 64 + (1u << 20));
    OIIO::Filesystem::IOVecOutput memory(*bytes);
    OIIO::Filesystem::IOProxy* proxy = &memory;
    OIIO::ImageSpec withProxy = header;
    withProxy.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
    bool ok = out->open(path, withProxy) && writePixels(*out, header, pixels);
    ok = out->close() && ok;
    if (!ok) {
        const std::string why = out->geterror();
        *error = "cannot write '" + path + "': " + (why.empty() ? "encoding failed" : oneLine(why));
    }
    return ok;
}

}  // namespace

void prepareEncoders(const std::string& path) {
    configureImageLibrary();
    // Making a writer loads the library's table of formats and, for EXR, starts OpenEXR's pool of threads.
    OIIO::ImageOutput::create(path);
    OIIO::ImageOutput::create("prepare.exr");
}

void resizeLayout(const Resize& resize, OutputFrame* frame) {
    const int W = frame->format.width(), H = frame->format.height();
    const auto [w, h] = resizedSize(resize, W, H);
    const auto scaled = [](int at, int to, int from) {
        return from > 0 ? static_cast<int>(std::lround(static_cast<double>(at) * to / from)) : 0;
    };
    frame->originX = scaled(frame->originX, w, W);
    frame->originY = scaled(frame->originY, h, H);
    frame->format = Format(w, h, frame->format.pixel_aspect());
    frame->box = Box(0, 0, w, h);
}

bool resizeFrame(OutputFrame& frame, const Resize& resize, OutputFrame* resized, int threads, std::string* error) {
    configureImageLibrary();
    const Box& box = frame.box;
    const int W = frame.format.width(), H = frame.format.height();
    const int bw = std::max(box.w(), 0), bh = std::max(box.h(), 0);
    const std::size_t values = static_cast<std::size_t>(bw) * bh * 4;
    // The source as files count rows: row 0 at the top of the data window.
    std::vector<float> flipped;
    const float* top = frame.rgba.data();
    if (values > 0 && frame.rgba.empty() && frame.rows) {
        flipped.resize(values);
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(bw) * 4;
        frame.rows(0, bh, flipped.data() + (bh - 1) * row, -row);
        top = flipped.data();
    } else if (values > 0 && frame.rgba.size() != values) {
        *error = "image size mismatch";
        return false;
    } else if (values > 0 && !frame.topRowFirst) {
        flipped.resize(values);
        const std::size_t row = static_cast<std::size_t>(bw) * 4;
        for (int k = 0; k < bh; ++k) {
            std::copy_n(frame.rgba.data() + static_cast<std::size_t>(bh - 1 - k) * row, row, flipped.data() + k * row);
        }
        top = flipped.data();
    }

    OutputFrame& out = *resized;
    out = layoutOf(frame);
    resizeLayout(resize, &out);
    out.topRowFirst = true;
    const int w = out.format.width(), h = out.format.height();
    out.rgba.assign(static_cast<std::size_t>(w) * h * 4, 0.0f);
    if (values == 0) return true;

    OIIO::ImageSpec sourceSpec(bw, bh, 4, OIIO::TypeDesc::FLOAT);
    sourceSpec.x = box.x();
    sourceSpec.y = H - box.t();
    sourceSpec.full_x = 0;
    sourceSpec.full_y = 0;
    sourceSpec.full_width = W;
    sourceSpec.full_height = H;
    OIIO::ImageSpec resizedSpec(w, h, 4, OIIO::TypeDesc::FLOAT);
    // Wrapped, not copied: the source is only read.
    const OIIO::ImageBuf source(sourceSpec, const_cast<float*>(top));
    OIIO::ImageBuf target(resizedSpec, out.rgba.data());
    // OpenImageIO keeps no pool of threads of its own here (configureImageLibrary): bands of the resized rows go to
    // threads of ours, each pixel computed from the whole source as a single call would.
    constexpr int kBandRows = 16;
    const int bands = (h + kBandRows - 1) / kBandRows;
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const auto run = [&] {
        for (int b = next++; b < bands && !failed; b = next++) {
            const OIIO::ROI band(0, w, b * kBandRows, std::min(h, (b + 1) * kBandRows), 0, 1, 0, 4);
            if (!OIIO::ImageBufAlgo::resize(target, source, "", 0, band, 1)) failed = true;
        }
    };
    const int count = std::max(1, std::min(threads, bands));
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(count - 1));
    for (int i = 1; i < count; ++i) pool.emplace_back(run);
    run();
    for (std::thread& th : pool) th.join();
    if (failed) {
        *error = "cannot resize the frame to " + std::to_string(w) + "x" + std::to_string(h) + ": " +
                 oneLine(target.geterror());
        return false;
    }
    return true;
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

bool writeImage(const std::string& path, OutputFrame& frame, const OutputSettings& settings, std::string* error) {
    OIIO::ImageSpec header;
    OutputPixels pixels;
    const std::string type = outputType(path);
    if (type.empty() || !makeOutputImage(type, frame, settings, &header, &pixels, error)) {
        *error = "cannot write '" + path + "': " + (type.empty() ? "unknown output type" : *error);
        return false;
    }

    // The encoded file's block stays with the thread from frame to frame: no fresh pages for each file.
    static thread_local std::vector<unsigned char> bytes;
    return encodeImage(path, header, pixels, &bytes, error) && commitFile(path, bytes.data(), bytes.size(), error);
}

}  // namespace app
