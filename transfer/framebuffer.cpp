// CPU side of Framebuffer and FramebufferLayer: sizes, channel layers, interleaving and the pixel block.
#include "transfer/framebuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace {

std::int64_t pixelCountOf(int width, int height) {
    if (width < 0 || height < 0) return 0;
    return static_cast<std::int64_t>(width) * height;
}

// A float block of count x components elements. Counts that are negative, overflow 64 bits or exceed what the
// address space can hold raise std::bad_alloc here rather than reaching operator new, whose behaviour for such
// sizes differs between allocators (the sanitizers abort instead of throwing).
std::unique_ptr<float[]> allocateFloats(std::int64_t count, std::int64_t components) {
    constexpr std::int64_t kMaxFloats =
        static_cast<std::int64_t>(std::numeric_limits<std::ptrdiff_t>::max() / sizeof(float));
    if (count < 0 || components < 0) throw std::bad_alloc();
    if (components != 0 && count > kMaxFloats / components) throw std::bad_alloc();
    return std::unique_ptr<float[]>(new float[static_cast<std::size_t>(count * components)]);
}

}  // namespace

void FramebufferLayer::setChannel(int c) { channel = c; }

void FramebufferLayer::allocate(int w, int h) {
    release();
    if (w == 0 || h == 0) return;
    width = w;
    height = h;
    const std::int64_t count = pixelCount();
    data = allocateFloats(count, 1);
    size = count;
    valid = true;
}

void FramebufferLayer::release() {
    data.reset();
    size = 0;
    valid = false;
}

std::int64_t FramebufferLayer::pixelCount() const { return pixelCountOf(width, height); }

void Framebuffer::setSize(int w, int h) {
    width = 0;
    height = 0;
    if (w != 0 && h != 0) {
        width = w;
        height = h;
    }
}

void Framebuffer::setWindow(GLFWwindow* w) { window = w; }

void Framebuffer::setName(const std::string& n) { name = n; }

void Framebuffer::resetLayers(int count) {
    releaseLayers();
    layers.resize(static_cast<std::size_t>(std::max(count, 0)));
}

FramebufferLayer* Framebuffer::setLayer(std::unique_ptr<FramebufferLayer> layer, int index) {
    if (!layer || index < 0 || static_cast<std::size_t>(index) >= layers.size()) return nullptr;
    layers[static_cast<std::size_t>(index)] = std::move(layer);
    return layers[static_cast<std::size_t>(index)].get();
}

void Framebuffer::releaseLayers() {
    for (auto& layer : layers) {
        if (layer) layer->release();
    }
    layers.clear();
}

std::unique_ptr<float[]> Framebuffer::interleave(int count, int stride) const {
    const std::int64_t n = pixelCount();
    std::unique_ptr<float[]> block = allocateFloats(n, count);
    const std::int64_t total = n * count;
    float* out = block.get();

    // Channel `channel` of pixel k goes to channel + k * stride; pixels whose position falls outside the block
    // (a stride above count) are left out rather than written past its end.
    auto fill = [&](int channel, const float* values, std::int64_t valueCount) {
        if (stride <= 0) {
            for (std::int64_t k = 0; k < n; ++k) {
                const std::int64_t pos = channel + k * stride;
                if (pos >= 0 && pos < total) out[pos] = k < valueCount ? values[k] : 0.0f;
            }
            return;
        }
        const std::int64_t end = channel < total ? std::min(n, (total - 1 - channel) / stride + 1) : 0;
        if (end == 0) return;
        const std::int64_t copied = std::min(valueCount, end);
        float* at = out + channel;
        std::int64_t k = 0;
        for (; k < copied; ++k) at[k * stride] = values[k];
        for (; k < end; ++k) at[k * stride] = 0.0f;
    };

    for (int i = 0; i < count; ++i) {
        const FramebufferLayer* layer =
            static_cast<std::size_t>(i) < layers.size() ? layers[static_cast<std::size_t>(i)].get() : nullptr;
        // Channels without data become 0, never uninitialised memory on its way to a texture.
        if (layer && layer->valid && layer->size != 0 && layer->data)
            fill(i, layer->data.get(), std::min(layer->size, n));
        else
            fill(i, nullptr, 0);
    }
    return block;
}

float* Framebuffer::allocatePixels(std::int64_t count, int components) {
    if (pixelBlock && count == heldPixels && components == heldComponents) return pixelBlock.get();
    pixelBlock.reset();
    heldPixels = 0;
    heldComponents = 0;
    pixelBlock = allocateFloats(count, components);
    heldPixels = count;
    heldComponents = components;
    return pixelBlock.get();
}

std::int64_t Framebuffer::pixelCount() const { return pixelCountOf(width, height); }
