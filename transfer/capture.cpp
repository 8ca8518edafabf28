// Input and camera capture.
#include "transfer/capture.h"

#include <DDImage/AxisOp.h>
#include <DDImage/Black.h>
#include <DDImage/Box.h>
#include <DDImage/CameraOp.h>
#include <DDImage/ChannelSet.h>
#include <DDImage/Format.h>
#include <DDImage/Hash.h>
#include <DDImage/Interest.h>
#include <DDImage/Iop.h>
#include <DDImage/Matrix4.h>
#include <DDImage/Op.h>
#include <DDImage/Row.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "common/messages.h"

using namespace DD::Image;

namespace {

template <typename T>
std::string line(const char* label, T value) {
    std::ostringstream out;
    out << label << value;
    return out.str();
}

void copyMatrix(float* to, const Matrix4& from) { std::memcpy(to, from.array(), 16 * sizeof(float)); }

bool sameBox(const Box& a, const Box& b) {
    return a.x() == b.x() && a.y() == b.y() && a.r() == b.r() && a.t() == b.t();
}

// What a capture was taken from. Two inputs alike in all of it give the same image.
struct CaptureSource {
    const Op* op = nullptr;
    U64 hash = 0;
    Box box;
    Box formatBox;
    int width = 0;
    int height = 0;
    ChannelSet channels;
    bool disconnected = false;

    bool operator==(const CaptureSource& o) const {
        return op == o.op && hash == o.hash && sameBox(box, o.box) && sameBox(formatBox, o.formatBox) &&
               width == o.width && height == o.height && channels == o.channels && disconnected == o.disconnected;
    }
};

// An input's buffer, with what it was captured from.
class InputBuffer : public Framebuffer {
public:
    CaptureSource source;
};

// Fills width x height RGBA pixels from the rows y to t - 1 of the input, columns x to r - 1. Each row is fetched
// once with every requested channel; channels the input lacks, and the pixels outside the part that both the rows
// and the block hold, are 0.
void copyRows(Iop& in, const ChannelSet& request, const ChannelSet& available, float* block, int width, int height,
              int x, int y, int r, int t) {
    if (width <= 0 || height <= 0) return;
    const int copyWidth = std::max(0, std::min(width, r - x));
    const int copyRows = std::max(0, std::min(height, t - y));
    const std::int64_t rowFloats = static_cast<std::int64_t>(width) * 4;
    Row row(x, r);
    for (int n = 0; n < height; ++n) {
        float* out = block + n * rowFloats;
        if (n >= copyRows) {
            std::fill(out, out + rowFloats, 0.0f);
            continue;
        }
        row.get(in, y + n, x, r, request);
        for (int c = 0; c < 4; ++c) {
            const Channel z = static_cast<Channel>(Chan_Red + c);
            float* to = out + c;
            int k = 0;
            if (available.contains(z)) {
                const float* values = row[z] + x;
                for (; k < copyWidth; ++k) to[4 * k] = values[k];
            }
            for (; k < width; ++k) to[4 * k] = 0.0f;
        }
    }
}

// The lines a capture logs after its copy, per channel the input provides: the block's shortfall, and with debug
// on the value at the mouse position (the float product of width and mouse y, plus mouse x, truncated).
void logCapture(const Framebuffer& buffer, const ChannelSet& available, bool disconnected, bool debug,
                const float mousePosition[2], const CaptureLog& log) {
    const std::int64_t expected = buffer.pixelCount();
    for (int c = Chan_Red; c <= Chan_Alpha; ++c) {
        const Channel z = static_cast<Channel>(c);
        if (!available.contains(z) || disconnected) continue;
        const float* block = buffer.pixels();
        if (!block || buffer.heldPixels < expected) {
            log(msg::kTooLittleMemory);
            continue;
        }
        if (!debug) continue;
        // Tested as a float first: a mouse position far outside the image must not overflow the cast.
        const float position = static_cast<float>(buffer.width) * mousePosition[1] + mousePosition[0];
        if (position > -1.0f && position < static_cast<float>(expected)) {
            const std::int64_t at = static_cast<std::int64_t>(position);
            if (at < expected) log(line(msg::kLayerValue, block[4 * at + colourIndex(z)]));
        }
    }
}

}  // namespace

void captureImageInput(Op* op, int index, GLFWwindow* window, bool debug, const float mousePosition[2],
                       const CaptureLog& log, std::unique_ptr<Framebuffer>& entry) {
    Iop* in = dynamic_cast<Iop*>(op);
    if (!in) {
        entry.reset();
        return;
    }
    const Format& format = in->format();
    const int width = format.width();
    const int height = format.height();
    const U64 hash = in->hash().value();
    log(line(msg::kWidth, width));
    log(line(msg::kHeight, height));
    log(line(msg::kHash, hash));
    const bool disconnected = dynamic_cast<Black*>(in) != nullptr;
    if (disconnected) log(msg::kInputDisconnected);

    const ChannelSet request(Mask_RGBA);
    const ChannelSet available = in->channels();
    const CaptureSource source{in,
                               hash,
                               Box(in->x(), in->y(), in->r(), in->t()),
                               Box(format.x(), format.y(), format.r(), format.t()),
                               width,
                               height,
                               available,
                               disconnected};

    auto* buffer = dynamic_cast<InputBuffer*>(entry.get());
    // A buffer of another context starts again.
    if (buffer && buffer->window != window) buffer = nullptr;
    if (buffer && buffer->valid && buffer->source == source) {
        logCapture(*buffer, available, disconnected, debug, mousePosition, log);
        return;
    }
    if (!buffer) {
        entry.reset();
        buffer = new InputBuffer();
        entry.reset(buffer);
    }
    // Taken for a complete capture only once it is one.
    buffer->valid = false;

    buffer->setWindow(window);
    buffer->setSize(width, height);
    // A disconnected input's texture has no image: one that holds an image from an earlier capture is replaced.
    if (buffer->texture == 0 || (disconnected && buffer->textureWidth >= 0)) buffer->createTexture();
    buffer->setName("FB_" + std::to_string(index));
    buffer->hash = hash;
    buffer->releaseLayers();

    const int x = format.x(), y = format.y(), r = format.r(), t = format.t();
    Interest interest(*in, x, y, r, t, request, true, nullptr);
    interest.unlock();

    if (disconnected) {
        // Nothing is copied: no block.
        buffer->pixelBlock.reset();
        buffer->heldPixels = 0;
        buffer->heldComponents = 0;
    } else {
        copyRows(*in, request, available, buffer->allocatePixels(buffer->pixelCount(), 4), width, height, x, y, r, t);
    }
    logCapture(*buffer, available, disconnected, debug, mousePosition, log);
    if (!disconnected) buffer->uploadPixels();
    buffer->source = source;
    buffer->valid = true;
}

bool captureCamera(Op* op, CameraParams& camera) {
    CameraOp* cam = dynamic_cast<CameraOp*>(op);
    if (!cam) return false;
    camera.focalLength = static_cast<float>(cam->focal_length());
    const int mode = cam->projection_mode();
    copyMatrix(camera.projection, cam->projection(mode));
    copyMatrix(camera.matrix, cam->matrix());
    const Matrix4& inverse = cam->imatrix();
    copyMatrix(camera.matrixInv, inverse);
    camera.position[0] = inverse.array()[12];
    camera.position[1] = inverse.array()[13];
    camera.position[2] = inverse.array()[14];
    camera.filmBack[0] = static_cast<float>(cam->film_width());
    camera.filmBack[1] = static_cast<float>(cam->film_height());
    camera.nearPlane = static_cast<float>(cam->Near());
    camera.farPlane = static_cast<float>(cam->Far());
    camera.focalPoint = static_cast<float>(cam->focal_point());
    camera.fStop = static_cast<float>(cam->fstop());
    camera.winTranslate[0] = cam->win_translate().x;
    camera.winTranslate[1] = cam->win_translate().y;
    camera.winScale[0] = cam->win_scale().x;
    camera.winScale[1] = cam->win_scale().y;
    camera.winRoll = static_cast<float>(cam->win_roll());
    camera.projectionMode = static_cast<float>(mode);
    camera.projectionIsLinear = cam->projection_is_linear(mode) ? 1.0f : 0.0f;
    return true;
}
