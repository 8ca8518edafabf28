// Input and camera capture.
#include "transfer/capture.h"

#include <DDImage/CameraOp.h>
#include <DDImage/Iop.h>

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

}  // namespace

void captureImageInput(Op* op, int index, GLFWwindow* window, bool debug, const float mousePosition[2],
                       const CaptureLog& log, std::unique_ptr<Framebuffer>& entry) {
    Iop* in = dynamic_cast<Iop*>(op);
    if (!in) return;
    entry.reset(new Framebuffer());
    Framebuffer& buffer = *entry;

    const Format& format = in->format();
    const int width = format.width();
    const int height = format.height();
    const U64 hash = in->hash().value();
    log(line(msg::kWidth, width));
    log(line(msg::kHeight, height));
    log(line(msg::kHash, hash));
    const bool disconnected = dynamic_cast<Black*>(in) != nullptr;
    if (disconnected) log(msg::kInputDisconnected);

    buffer.setWindow(window);
    buffer.setSize(width, height);
    buffer.createTexture();
    buffer.setName("FB_" + std::to_string(index));
    buffer.hash = hash;
    buffer.resetLayers(4);
    buffer.valid = true;

    const ChannelSet request(Mask_RGBA);
    const ChannelSet available = in->channels();
    const int x = format.x(), y = format.y(), r = format.r(), t = format.t();
    Interest interest(*in, x, y, r, t, request, true, nullptr);
    interest.unlock();

    // The copy stays inside both the row (columns x to r - 1) and the layer (height rows of width values);
    // what the layer holds outside the copied part is 0.
    const int copyWidth = std::max(0, std::min(width, r - x));
    const int copyRows = std::max(0, std::min(height, t - y));
    const std::int64_t expected = static_cast<std::int64_t>(std::max(width, 0)) * std::max(height, 0);

    for (int c = Chan_Red; c <= Chan_Alpha; ++c) {
        FramebufferLayer* layer = buffer.setLayer(std::unique_ptr<FramebufferLayer>(new FramebufferLayer()), c - 1);
        if (!available.contains(c)) continue;
        layer->setChannel(c);
        layer->allocate(width, height);
        if (layer->size < expected) {
            log(msg::kTooLittleMemory);
            continue;
        }
        if (disconnected) continue;
        float* data = layer->data.get();
        const bool partial = copyWidth < width || copyRows < height;
        if (partial) std::fill(data, data + layer->size, 0.0f);
        Row row(x, r);
        for (int n = 0; n < copyRows; ++n) {
            row.get(*in, y + n, x, r, request);
            const float* values = row[static_cast<Channel>(c)] + x;
            std::copy(values, values + copyWidth, data + static_cast<std::int64_t>(n) * width);
        }
        if (debug) {
            // Tested as a float first: a mouse position far outside the image must not overflow the cast.
            const float position = static_cast<float>(layer->width) * mousePosition[1] + mousePosition[0];
            if (position > -1.0f && position < static_cast<float>(layer->size)) {
                const std::int64_t at = static_cast<std::int64_t>(position);
                if (at < layer->size) log(line(msg::kLayerValue, data[at]));
            }
        }
    }
    if (!disconnected) buffer.uploadTexture();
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
