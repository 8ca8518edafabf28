// Inputs and outputs beyond the context's largest texture or viewport: one error naming the size and the limit,
// before anything is captured or drawn, instead of a black image or an incomplete render target.
#include <DDImage/Host.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gl_harness.h"
#include "gpu/context.h"
#include "gpu/glfw_owner.h"
#include "node/shaderwick.h"
#include "support/stream_capture.h"

using namespace DD::Image;

namespace {

// A w x h image whose every channel holds `value`.
std::unique_ptr<host::MemoryIop> flatImage(int w, int h, float value) {
    // The box covers the whole format, so each pixel comes from the planes set below.
    std::unique_ptr<host::MemoryIop> image(new host::MemoryIop(Format(w, h), Box(0, 0, w, h), Mask_RGBA));
    for (Channel z : ChannelSet(Mask_RGBA)) image->setPlane(z, std::vector<float>(static_cast<size_t>(w) * h, value));
    return image;
}

// Starts each test from a node that has already rendered a 4 x 4 frame, with the limits of its
// context at hand. The tests work out their sizes from these limits, so they do not depend on one
// driver's numbers. Most of them change a size, call frame() and then read the error or the
// pixels.
class SizeLimits : public ::testing::Test {
protected:
    // The order matters: knobs and input first, then a frame that creates the context, and only
    // then the limits. A fatal failure here keeps the test body from running.
    void SetUp() override {
        node.reset(new Shaderwick(nullptr));
        node->build_knobs();
        small = flatImage(4, 4, 0.25f);
        node->set_input(0, small.get());
        set("format", "4x4");
        // A working frame first: the context exists and the limits are read from it.
        frame();
        ASSERT_TRUE(node->contextReady);
        ASSERT_FALSE(node->hasError()) << node->errorMessage();
        pinMesaDriver();
        // No window is needed, since the first frame has already read the limits.
        ASSERT_TRUE(contextLimits(nullptr, &limits));
    }

    // A failed set ends only this helper; the test goes on with the failure recorded.
    void set(const std::string& name, const std::string& value) {
        std::string error;
        ASSERT_TRUE(node->set_knob(name, value, &error)) << error;
    }

    // Validates, requests and opens; returns what the node printed on standard output.
    std::string frame() {
        StreamCapture out;
        node->validate(true);
        node->request(node->x(), node->y(), node->r(), node->t(), Mask_RGBA, 1);
        node->open();
        return out.text();
    }

    std::unique_ptr<Shaderwick> node;
    std::unique_ptr<host::MemoryIop> small;
    // Filled at the end of SetUp, so it is valid in every test body.
    GpuLimits limits;
};

}  // namespace

// The 1024 is a lower bound and not the expected value. Reading again with the window must give
// the same texture size as the read without one.
TEST_F(SizeLimits, LlvmpipeLimitsAreReadOnceAndKept) {
    EXPECT_TRUE(contextLimitsKnown());
    EXPECT_GE(limits.maxTextureSize, 1024);
    EXPECT_GE(limits.maxViewportWidth, 1024);
    EXPECT_GE(limits.maxViewportHeight, 1024);
    GpuLimits again;
    ASSERT_TRUE(contextLimits(node->window, &again));
    EXPECT_EQ(again.maxTextureSize, limits.maxTextureSize);
}

TEST_F(SizeLimits, AnOutputFormatBeyondTheLimitIsRefusedBeforeAnyWorkAndTheNextFittingOneRenders) {
    // One more than the smallest of the three limits: if all were 16384, this would be 16385.
    const int over = std::min(limits.maxTextureSize, std::min(limits.maxViewportWidth, limits.maxViewportHeight)) + 1;
    const std::string side = std::to_string(over);
    // The knob takes "16385x1", while the message writes "16385 x 1". The other side is only 1 or
    // 2 pixels, so just one side is too large in each case.
    const struct {
        std::string format;
        std::string size;
    } cases[] = {{side + "x1", side + " x 1"}, {"2x" + side, "2 x " + side}};
    // Kept to show that a refused size does not replace the window.
    GLFWwindow* const window = node->window;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        set("format", c.format);
        const std::string out = frame();
        ASSERT_TRUE(node->hasError());
        const std::string message = node->errorMessage();
        EXPECT_EQ(message.rfind("output format " + c.size + " is larger than the OpenGL context renders: at most ", 0),
                  0u)
            << message;
        EXPECT_NE(message.find("GL_MAX_TEXTURE_SIZE " + std::to_string(limits.maxTextureSize)), std::string::npos);
        EXPECT_NE(message.find("GL_MAX_VIEWPORT_DIMS"), std::string::npos);
        EXPECT_EQ(message.find('\n'), std::string::npos);
        // Nothing captured or drawn; the context and buffers of the last size stay.
        EXPECT_EQ(out, "");
        EXPECT_EQ(node->window, window);
        EXPECT_EQ(node->outputBuffer->width, 4);
        EXPECT_EQ(node->outputBuffer->height, 4);
    }
    set("format", "4x4");
    // The error must not stick: going back to a fitting format renders again on the same node.
    frame();
    EXPECT_FALSE(node->hasError()) << node->errorMessage();
    EXPECT_EQ(host::pullImage(*node, 1)[0], 1.0f);  // the default text's opaque red
}

TEST_F(SizeLimits, AnOutputAtTheLimitRenders) {
    // The height is 1, so only the texture size and the viewport width can bind.
    const int most = std::min(limits.maxTextureSize, limits.maxViewportWidth);
    set("format", std::to_string(most) + "x1");
    set("fragment_shader_code", "void main() { gl_FragColor = vec4(gl_FragCoord.x, 0.0, 0.0, 1.0); }");
    frame();
    ASSERT_FALSE(node->hasError()) << node->errorMessage();
    Row row(0, most);
    node->get(0, 0, most, Mask_RGBA, row);
    // gl_FragCoord.x is the pixel's centre, so the last of 16384 pixels would hold 16383.5. A
    // float stores such a half exactly, and a row cut short or scaled would show another number.
    EXPECT_EQ(row[Chan_Red][most - 1], most - 0.5f);
}

TEST_F(SizeLimits, AnInputBeyondTheLargestTextureIsRefusedNamingItsNumberAndSize) {
    const int over = limits.maxTextureSize + 1;
    // Covers too wide, too high, and too wide with several rows: 16385 / 1024 gives 16 rows in
    // whole numbers. Inputs other than 0 are included because the message must carry the input's
    // number.
    const struct {
        int input;
        int width, height;
    } cases[] = {{0, over, 1}, {2, 1, over}, {3, over, over / 1024}};
    for (const auto& c : cases) {
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        SCOPED_TRACE("input " + std::to_string(c.input) + ": " + size);
        // Owned by this pass of the loop, while the node holds only the pointer, so the input is
        // changed back below before the image goes away.
        auto big = flatImage(c.width, c.height, 0.5f);
        node->set_input(c.input, big.get());
        const std::string out = frame();
        ASSERT_TRUE(node->hasError());
        EXPECT_EQ(node->errorMessage(), "input " + std::to_string(c.input) + " is " + size +
                                            ", larger than the OpenGL context's largest texture: " +
                                            std::to_string(limits.maxTextureSize) + " on a side (GL_MAX_TEXTURE_SIZE)");
        EXPECT_EQ(out, "");
        // Input 0 gets its 4 x 4 image back, the others become empty. The next frame must then
        // render without the error.
        node->set_input(c.input, c.input == 0 ? small.get() : nullptr);
        frame();
        EXPECT_FALSE(node->hasError()) << node->errorMessage();
    }
}

TEST_F(SizeLimits, AnInputAtTheLargestTextureIsSampledToItsLastPixel) {
    // Exactly the limit, so the size is still allowed: only one pixel more is refused.
    const int most = limits.maxTextureSize;
    auto wide = flatImage(most, 1, 0.75f);
    node->set_input(1, wide.get());
    set("fragment_shader_code",
        "uniform sampler2D iChannel1;\nuniform vec2 iResolution1;\n"
        "void main() { gl_FragColor = texture2D(iChannel1, vec2((iResolution1.x - 0.5) / iResolution1.x, 0.5)); }\n");
    frame();
    ASSERT_FALSE(node->hasError()) << node->errorMessage();
    // The shader samples at (width - 0.5) / width, the centre of the last pixel, for every output
    // pixel, so the first value is enough. 0.75 is exact in a float.
    EXPECT_EQ(host::pullImage(*node, 1)[0], 0.75f);
}

// The output takes its size from input 0, so one image breaks both limits. The message must speak
// of the output format and not of the input.
TEST_F(SizeLimits, WithInputZerosFormatTheOutputIsNamedFirst) {
    const int over = limits.maxTextureSize + 1;
    auto big = flatImage(over, 1, 0.5f);
    node->set_input(0, big.get());
    set("use_input0_format", "true");
    frame();
    ASSERT_TRUE(node->hasError());
    // The space after the 1 is part of the match, so a height such as 10 would not pass.
    EXPECT_EQ(node->errorMessage().rfind("output format " + std::to_string(over) + " x 1 ", 0), 0u)
        << node->errorMessage();
}
