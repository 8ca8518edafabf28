// Framebuffer and FramebufferLayer without a GL context: sizes, layers, interleaving and the pixel block.
#include "transfer/framebuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <new>
#include <vector>

#include "transfer/camera_params.h"

namespace {

// Table cases set sizes, allocate planes and fill layer slots, then compare the state left behind.
// A layer holds one plane of size floats in data; the framebuffer owns its layers through
// unique_ptr and, apart from them, a pixel block that allocatePixels() keeps or replaces.
// interleave() reads the layers in slot order and returns a block that belongs to the caller. The
// last test reads the default camera parameters as a flat run of floats.
struct SizeCase {
    int w, h;
    int storedW, storedH;
    std::int64_t count;
};

// One pixel is counted before any setSize(), yet no block is held, so pixelCount() alone does not
// tell whether pixels() may be read.
TEST(Framebuffer, startsAsOnePixel) {
    Framebuffer fb;
    EXPECT_EQ(fb.pixelCount(), 1);
    EXPECT_FALSE(fb.valid);
    EXPECT_EQ(fb.texture, 0u);
    EXPECT_EQ(fb.pixels(), nullptr);
    EXPECT_EQ(fb.heldPixels, 0);
}

TEST(Framebuffer, setSizeAndPixelCount) {
    const SizeCase cases[] = {
        {640, 480, 640, 480, 307200},
        {0, 480, 0, 0, 0},  // a zero side leaves 0 x 0
        {640, 0, 0, 0, 0},
        {-4, 3, -4, 3, 0},  // negative sides are stored but count 0
        {3, -4, 3, -4, 0},
        {100000, 100000, 100000, 100000, 10000000000LL},  // beyond int32
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, std::int64_t{INT_MAX} * INT_MAX},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        Framebuffer fb;
        fb.setSize(c.w, c.h);
        EXPECT_EQ(fb.width, c.storedW);
        EXPECT_EQ(fb.height, c.storedH);
        EXPECT_EQ(fb.pixelCount(), c.count);

        // The layer's fields are written directly, so nothing folds 0 x 480 to 0 x 0 first:
        // pixelCount() itself has to give 0.
        FramebufferLayer layer;
        layer.width = c.w;
        layer.height = c.h;
        EXPECT_EQ(layer.pixelCount(), c.w == 0 || c.h == 0 ? 0 : c.count);
    }
}

// The state expected after the second allocate(). valid alone does not promise floats to read:
// size has to be above 0 as well.
struct AllocateCase {
    int w, h;
    bool valid;
    std::int64_t size;
    int width, height;  // after the call; the layer was 8 x 8 before
};

TEST(FramebufferLayer, allocate) {
    const AllocateCase cases[] = {
        {3, 5, true, 15, 3, 5},
        {0, 10, false, 0, 8, 8},  // a zero side releases and keeps the old size
        {10, 0, false, 0, 8, 8},
        {-2, 3, true, 0, -2, 3},  // valid, yet holds no data
    };
    for (const AllocateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        FramebufferLayer layer;
        layer.setChannel(2);
        // Starting from a filled 8 x 8 layer shows what the second call does to old state: 0 x 10
        // drops the 64 floats but leaves both sides at 8.
        layer.allocate(8, 8);
        ASSERT_TRUE(layer.valid);
        ASSERT_EQ(layer.size, 64);

        layer.allocate(c.w, c.h);
        EXPECT_EQ(layer.valid, c.valid);
        EXPECT_EQ(layer.size, c.size);
        EXPECT_EQ(layer.width, c.width);
        EXPECT_EQ(layer.height, c.height);
        EXPECT_EQ(layer.channel, 2);
        if (c.size > 0) {
            EXPECT_NE(layer.data, nullptr);
        }
    }
}

// After release() the layer still says 4 x 2 while size is 0, so a loop over data has to be
// bounded by size, not by width times height.
TEST(FramebufferLayer, releaseKeepsChannelAndSize) {
    FramebufferLayer layer;
    layer.setChannel(4);
    layer.allocate(4, 2);
    layer.release();
    EXPECT_FALSE(layer.valid);
    EXPECT_EQ(layer.size, 0);
    EXPECT_EQ(layer.data, nullptr);
    EXPECT_EQ(layer.channel, 4);
    EXPECT_EQ(layer.width, 4);
    EXPECT_EQ(layer.height, 2);
}

// Counts whose bytes cannot exist in the address space must throw, not overflow into a small block.
TEST(FramebufferAllocation, impossibleCountsThrowBadAlloc) {
    FramebufferLayer layer;
    // A valid 2 x 2 layer comes first, so that the failed call has something to lose: after the
    // throw the layer must read as released.
    layer.allocate(2, 2);
    EXPECT_THROW(layer.allocate(INT_MAX, INT_MAX), std::bad_alloc);
    EXPECT_FALSE(layer.valid);
    EXPECT_EQ(layer.size, 0);

    Framebuffer fb;
    EXPECT_THROW(fb.allocatePixels(-1, 4), std::bad_alloc);
    // Here the count times 4 components already passes the int64 range, so the limit has to be
    // tested before multiplying.
    EXPECT_THROW(fb.allocatePixels(INT64_MAX / 2, 4), std::bad_alloc);
    // This count is just under 2^62. Times 4 components it still fits in 64 unsigned bits; times 4
    // bytes per float it no longer does.
    EXPECT_THROW(fb.allocatePixels(std::int64_t{INT_MAX} * INT_MAX, 4), std::bad_alloc);

    // setSize() accepts the huge size; the throw comes from interleave(), where the size turns
    // into memory.
    fb.setSize(INT_MAX, INT_MAX);
    EXPECT_THROW(fb.interleave(4, 4), std::bad_alloc);
    EXPECT_THROW(fb.interleave(-1, 4), std::bad_alloc);
}

TEST(Framebuffer, allocatePixelsReplacesTheBlock) {
    Framebuffer fb;
    float* first = fb.allocatePixels(6, 4);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fb.pixels(), first);
    EXPECT_EQ(fb.heldPixels, 6);
    first[23] = 1.0f;  // the whole count x components is writable (checked by the sanitizer build)

    // Unlike a negative count, 0 is accepted and leaves no pixels held.
    fb.allocatePixels(0, 4);
    EXPECT_EQ(fb.heldPixels, 0);
}

// The same count and components keep the block (a frame of the same size allocates nothing); any other size
// gets a block of its own.
TEST(Framebuffer, allocatePixelsKeepsABlockOfTheSameSize) {
    Framebuffer fb;
    float* first = fb.allocatePixels(6, 4);
    EXPECT_EQ(fb.allocatePixels(6, 4), first);
    EXPECT_EQ(fb.heldPixels, 6);
    EXPECT_EQ(fb.heldComponents, 4);
    // The result is not compared with first: the allocator may hand out a freed address again, so
    // only the held numbers can prove that the layout changed.
    float* other = fb.allocatePixels(24, 1);  // as many floats, another layout
    EXPECT_EQ(fb.heldPixels, 24);
    EXPECT_EQ(fb.heldComponents, 1);
    other[23] = 1.0f;
    float* larger = fb.allocatePixels(7, 4);
    EXPECT_EQ(fb.pixels(), larger);
    larger[27] = 1.0f;
    EXPECT_THROW(fb.allocatePixels(-1, 4), std::bad_alloc);
}

// stored stands for two results at once: the slot holds the layer, and setLayer() returns its
// address instead of null.
struct SetLayerCase {
    int index;
    bool nullLayer;
    bool stored;
};

TEST(Framebuffer, setLayerOnlyInsideTheSlots) {
    const SetLayerCase cases[] = {
        {0, false, true}, {3, false, true}, {4, false, false}, {-1, false, false}, {1, true, false},
    };
    for (const SetLayerCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << (c.nullLayer ? " null" : ""));
        Framebuffer fb;
        fb.resetLayers(4);
        auto layer = c.nullLayer ? nullptr : std::make_unique<FramebufferLayer>();
        // Taken before the move, which leaves layer null. Later it serves only as an address to
        // compare, as a refused layer may be gone by then.
        FramebufferLayer* raw = layer.get();
        FramebufferLayer* result = fb.setLayer(std::move(layer), c.index);
        EXPECT_EQ(result, c.stored ? raw : nullptr);
        ASSERT_EQ(fb.layers.size(), 4u);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(fb.layers[i].get(), c.stored && i == c.index ? raw : nullptr) << "slot " << i;
    }
}

// resetLayers() starts anew rather than resizing: slot 1 lies inside the new count of 2, yet its
// layer must not survive.
TEST(Framebuffer, resetAndReleaseLayers) {
    Framebuffer fb;
    fb.resetLayers(4);
    fb.setLayer(std::make_unique<FramebufferLayer>(), 1);
    fb.resetLayers(2);
    ASSERT_EQ(fb.layers.size(), 2u);
    EXPECT_EQ(fb.layers[0], nullptr);
    EXPECT_EQ(fb.layers[1], nullptr);
    fb.releaseLayers();
    EXPECT_TRUE(fb.layers.empty());
}

// How slot i of an interleave case is filled.
enum class Slot { Data, Missing, Released, NoData, Larger };

// Slots past the end of fill, such as 2 and 3 in "two slots", are expected to read as layers
// without data.
struct InterleaveCase {
    const char* name;
    int slots;               // layer slots after resetLayers; -1: resetLayers never called
    std::vector<Slot> fill;  // per slot
    int count, stride;
};

// Slot i, pixel k holds (i + 1) * 100 + k.
float layerValue(int slot, std::int64_t k) { return static_cast<float>((slot + 1) * 100 + k); }

TEST(Framebuffer, interleave) {
    constexpr int kW = 3, kH = 2;
    const InterleaveCase cases[] = {
        {"no slots", -1, {}, 4, 4},
        {"rgba", 4, {Slot::Data, Slot::Data, Slot::Data, Slot::Data}, 4, 4},
        {"no alpha", 4, {Slot::Data, Slot::Data, Slot::Data, Slot::Missing}, 4, 4},
        {"released and sizeless layers", 4, {Slot::Released, Slot::Data, Slot::NoData, Slot::Data}, 4, 4},
        {"two slots", 2, {Slot::Data, Slot::Data}, 4, 4},
        {"layer larger than the buffer", 4, {Slot::Larger, Slot::Data, Slot::Data, Slot::Data}, 4, 4},
        {"stride above count", 4, {Slot::Data, Slot::Data, Slot::Data, Slot::Data}, 2, 4},
    };
    for (const InterleaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        Framebuffer fb;
        fb.setSize(kW, kH);
        if (c.slots >= 0) fb.resetLayers(c.slots);
        for (int i = 0; i < static_cast<int>(c.fill.size()); ++i) {
            if (c.fill[i] == Slot::Missing) continue;
            auto layer = std::make_unique<FramebufferLayer>();
            layer->setChannel(i + 1);
            if (c.fill[i] == Slot::NoData)
                layer->allocate(-2, 3);
            else
                layer->allocate(c.fill[i] == Slot::Larger ? kW * 2 : kW, kH);
            // Each plane is filled to its own size. A Larger layer is 6 x 2 and holds 12 values,
            // of which the 6 pixels of the buffer take the first 6.
            for (std::int64_t k = 0; k < layer->size; ++k) layer->data[k] = layerValue(i, k);
            if (c.fill[i] == Slot::Released) layer->release();
            fb.setLayer(std::move(layer), i);
        }

        const std::int64_t n = fb.pixelCount();
        const std::int64_t total = n * c.count;
        // -7 marks positions that no layer reaches. Layer values start at 100 and a layer without
        // data gives 0, so the mark cannot be mistaken for either.
        std::vector<float> expected(static_cast<std::size_t>(total), -7.0f);
        for (int i = 0; i < c.count; ++i) {
            const bool hasData =
                i < static_cast<int>(c.fill.size()) && (c.fill[i] == Slot::Data || c.fill[i] == Slot::Larger);
            for (std::int64_t k = 0; k < n; ++k) {
                // The block has n * count floats, whatever the stride. With count 2 and stride 4
                // that is 12: pixel 2 lands at 8 and 9, while pixel 3 would start at 12 and has to
                // be left out.
                const std::int64_t pos = i + k * c.stride;
                if (pos < total) expected[pos] = hasData ? layerValue(i, k) : 0.0f;
            }
        }

        std::unique_ptr<float[]> block = fb.interleave(c.count, c.stride);
        ASSERT_NE(block, nullptr);
        for (std::int64_t p = 0; p < total; ++p) {
            // Gaps between pixels, such as positions 2 and 3 with count 2 and stride 4, are not
            // compared: their content is left open.
            if (expected[p] != -7.0f) {
                EXPECT_EQ(block[p], expected[p]) << "position " << p;
            }
        }
    }
}

TEST(CameraParams, defaultsAreZeroWithIdentityMatrices) {
    const CameraParams params = defaultCameraParams();
    // Seen as floats, the struct is checked whole, so a new field with a default other than 0
    // fails here without being named.
    const float* values = reinterpret_cast<const float*>(&params);
    const auto offsetOf = [&](const float* field) { return field - values; };
    for (std::size_t i = 0; i < sizeof(CameraParams) / sizeof(float); ++i) {
        float expected = 0.0f;
        for (const float* matrix : {params.matrix, params.matrixInv, params.projection}) {
            // Position of float i within this matrix. Outside 0 to 15 it belongs to another field;
            // inside, 0, 5, 10 and 15 are the diagonal.
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) - offsetOf(matrix);
            if (at >= 0 && at < 16 && at % 5 == 0) expected = 1.0f;
        }
        EXPECT_EQ(values[i], expected) << "float " << i;
    }
}

}  // namespace
