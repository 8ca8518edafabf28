// The node driven through whole frames on a real context: validation, request, open, captures, the render
// and the pixel engine.
#include <DDImage/CameraOp.h>
#include <DDImage/Host.h>
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <thread>

#include "gl_harness.h"
#include "gpu/glfw_owner.h"
#include "node/shaderwick.h"
#include "support/box_compare.h"
#include "support/stream_capture.h"

using namespace DD::Image;

namespace {

bool contextIsCurrentNow() { return glfwGetCurrentContext() != nullptr; }

// A memory image of w x h whose channel c at column X, row y holds value(c, X, y).
std::unique_ptr<host::MemoryIop> rampImage(int w, int h, ChannelSet channels = Mask_RGBA) {
    std::unique_ptr<host::MemoryIop> image(new host::MemoryIop(Format(w, h), Box(0, 0, w, h), channels));
    for (Channel z : channels) {
        std::vector<float> plane(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) plane[static_cast<size_t>(y) * w + x] = 0.001f * x + 0.1f * y + 0.01f * z;
        image->setPlane(z, std::move(plane));
    }
    return image;
}

// An image operator that takes its format into its info only when it is validated, as a file reader does, counts
// its validations and the rows it gives, and may be slow to give them. Every value is `value`; `version` enters
// the hash.
class ProbeIop : public Iop {
public:
    ProbeIop(int w, int h) : Iop(nullptr), format_(w, h) {}
    const char* Class() const override { return "Probe"; }
    const char* node_help() const override { return "A probe image"; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }
    void setFormat(int w, int h) { format_ = Format(w, h); }
    void _validate(bool) override {
        ++validations;
        info_.format(format_);
        info_.full_size_format(format_);
        info_.set(format_.x(), format_.y(), format_.r(), format_.t());
        info_.channels(Mask_RGBA);
    }
    void append(Hash& hash) override { hash.append(version); }
    void engine(int, int x, int r, ChannelMask channels, Row& row) override {
        ++rows;
        if (rowDelay.count() > 0) std::this_thread::sleep_for(rowDelay);
        foreach (z, channels) std::fill(row.writable(z) + x, row.writable(z) + r, value);
    }

    int validations = 0;
    std::atomic<int> rows{0};
    std::uint64_t version = 0;
    float value = 0.5f;
    std::chrono::milliseconds rowDelay{0};

private:
    Format format_;
};

class CountingCamera : public CameraOp {
public:
    CountingCamera() : CameraOp(nullptr) {}
    void _validate(bool for_real) override {
        ++validations;
        CameraOp::_validate(for_real);
    }
    int validations = 0;
};

// The number after a label on the line that starts with it.
float valueAfter(const std::vector<std::string>& lines, const std::string& label) {
    for (const std::string& line : lines) {
        if (line.rfind(label, 0) == 0) return std::stof(line.substr(label.size()));
    }
    ADD_FAILURE() << "no line starts with " << label;
    return -1.0f;
}

class NodeFrame : public ::testing::Test {
protected:
    void SetUp() override {
        pinMesaDriverThroughAProbe();
        node = makeNode();
    }

    static std::unique_ptr<Shaderwick> makeNode() {
        std::unique_ptr<Shaderwick> n(new Shaderwick(nullptr));
        n->build_knobs();
        return n;
    }

    static void set(Op& op, const std::string& name, const std::string& value) {
        std::string error;
        ASSERT_TRUE(op.set_knob(name, value, &error)) << error;
    }

    static void frame(Shaderwick& n, double f = 1.0) {
        OutputContext context;
        context.setFrame(f);
        n.setOutputContext(context);
        n.validate(true);
        n.request(n.x(), n.y(), n.r(), n.t(), Mask_RGBA, 1);
        n.open();
        if (n.contextReady) pinMesaDriver();
    }

    // Quiet wrapper: the node's lines go to a capture.
    static std::string quietFrame(Shaderwick& n, double f = 1.0) {
        StreamCapture out;
        frame(n, f);
        return out.text();
    }

    std::unique_ptr<Shaderwick> node;
};

}  // namespace

TEST_F(NodeFrame, InputImagePassesThroughTextureSampling) {
    auto image = rampImage(13, 7);
    ASSERT_TRUE(node->set_input(0, image.get()));
    set(*node, "format", "13x7");
    set(*node, "fragment_shader_code",
        "uniform sampler2D iChannel0;\nuniform vec2 iResolution;\n"
        "void main() { gl_FragColor = texture2D(iChannel0, gl_FragCoord.xy / iResolution); }\n");
    quietFrame(*node);
    ASSERT_TRUE(node->contextReady);
    EXPECT_FALSE(node->hasError()) << node->errorMessage();
    EXPECT_FALSE(contextIsCurrentNow());
    const std::vector<float> out = host::pullImage(*node, 3);
    std::vector<float> expected = host::pullImage(*image, 1);
    EXPECT_EQ(out, expected);  // sampling at texel centres with linear filtering returns texel values exactly
}

TEST_F(NodeFrame, DefaultTextRendersOpaqueRedAndTheFirstRowIsTheBottom) {
    auto image = rampImage(4, 4);
    node->set_input(0, image.get());
    set(*node, "format", "6x5");
    quietFrame(*node);
    const std::vector<float> red = host::pullImage(*node, 2);
    ASSERT_EQ(red.size(), 6u * 5 * 4);
    for (size_t i = 0; i < red.size(); i += 4) {
        EXPECT_EQ(red[i], 1.0f);
        EXPECT_EQ(red[i + 1], 0.0f);
        EXPECT_EQ(red[i + 3], 1.0f);
    }
    set(*node, "fragment_shader_code", "void main() { gl_FragColor = vec4(gl_FragCoord.y, 0.0, 0.0, 1.0); }");
    quietFrame(*node);
    Row bottom(0, 6), top(0, 6);
    node->get(0, 0, 6, Mask_RGBA, bottom);
    node->get(4, 0, 6, Mask_RGBA, top);
    EXPECT_EQ(bottom[Chan_Red][0], 0.5f);
    EXPECT_EQ(top[Chan_Red][0], 4.5f);
}

TEST_F(NodeFrame, ValidationTransitions) {
    auto image = rampImage(8, 6);
    node->set_input(0, image.get());
    set(*node, "format", "8x6");
    {
        StreamCapture out;
        node->validate(true);
    }
    ASSERT_NE(node->outputBuffer, nullptr);
    ASSERT_NE(node->feedbackBuffer, nullptr);
    ASSERT_TRUE(node->contextReady);
    GLFWwindow* first = node->window;
    int w = 0, h = 0;
    glfwGetWindowSize(first, &w, &h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 6);
    quietFrame(*node);
    ASSERT_EQ(node->inputBuffers.size(), 5u);
    ASSERT_NE(node->inputBuffers[0], nullptr);

    // Same size: nothing is created or torn down; the input buffers of the last open stay.
    node->validate(true);
    EXPECT_EQ(node->window, first);
    EXPECT_TRUE(node->programReady);
    EXPECT_TRUE(node->renderTargetsReady);
    EXPECT_NE(node->inputBuffers[0], nullptr);

    // New size: everything starts again in a new context of the new size.
    set(*node, "format", "16x4");
    node->validate(true);
    EXPECT_FALSE(node->renderTargetsReady);
    EXPECT_FALSE(node->programReady);
    EXPECT_TRUE(node->inputBuffers.empty());
    ASSERT_TRUE(node->contextReady);
    glfwGetWindowSize(node->window, &w, &h);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(node->outputBuffer->width, 16);
    EXPECT_EQ(node->feedbackBuffer->height, 4);
    glfwMakeContextCurrent(node->window);
    EXPECT_TRUE(glIsTexture(node->outputBuffer->texture));
    EXPECT_TRUE(glIsTexture(node->feedbackBuffer->texture));
    glfwMakeContextCurrent(nullptr);
}

TEST_F(NodeFrame, NoInputZeroCreatesBuffersButNoContext) {
    node->feedDefaultInputs(false);
    set(*node, "format", "8x6");
    node->validate(true);
    ASSERT_NE(node->outputBuffer, nullptr);
    EXPECT_EQ(node->outputBuffer->width, 1);
    EXPECT_FALSE(node->contextReady);
}

TEST_F(NodeFrame, OutputInfoFollowsTheFormatControlOrInputZero) {
    std::unique_ptr<host::MemoryIop> image(new host::MemoryIop(Format(20, 10), Box(2, 1, 18, 9), Mask_RGB));
    node->set_input(0, image.get());
    set(*node, "format", "12x6");
    quietFrame(*node);
    EXPECT_EQ(node->format().width(), 12);
    EXPECT_EQ(node->info().r(), 12);
    EXPECT_EQ(node->info().t(), 6);
    EXPECT_EQ(node->channels(), ChannelSet(Mask_RGBA));
    EXPECT_EQ(node->outputBuffer->width, 12);

    set(*node, "use_input0_format", "true");
    quietFrame(*node);
    EXPECT_EQ(node->format().width(), 20);
    EXPECT_EQ(node->info(), Box(2, 1, 18, 9));
    EXPECT_EQ(node->channels(), ChannelSet(Mask_RGB));
    EXPECT_EQ(node->outputBuffer->width, 20);
    EXPECT_EQ(node->outputBuffer->height, 10);
}

TEST_F(NodeFrame, RequestAsksEachImageInputForItsOwnBox) {
    std::unique_ptr<host::MemoryIop> plate(new host::MemoryIop(Format(2048, 1556), Box(0, 0, 2048, 1556), Mask_RGB));
    std::unique_ptr<host::MemoryIop> small(new host::MemoryIop(Format(64, 32), Box(4, 2, 60, 30), Mask_RGBA));
    CameraOp camera(nullptr);
    node->feedDefaultInputs(false);
    node->set_input(0, plate.get());
    node->set_input(2, small.get());
    ASSERT_TRUE(node->set_input(4, &camera));
    plate->validate(true);
    small->validate(true);
    node->_request(10, 10, 20, 20, Mask_Red, 3);
    EXPECT_EQ(plate->requestedBox(), Box(0, 0, 2048, 1556));
    EXPECT_EQ(plate->requestedChannels(), ChannelSet(Mask_RGBA));
    EXPECT_EQ(plate->requestedCount(), 3);
    EXPECT_EQ(small->requestedBox(), Box(4, 2, 60, 30));
}

TEST_F(NodeFrame, OpenPrintsOnlyItsLinesWithDebugOff) {
    auto image = rampImage(4, 4);
    node->set_input(0, image.get());
    set(*node, "format", "4x4");
    std::vector<std::string> lines;
    {
        StreamCapture out;
        frame(*node);
        lines = out.lines();
    }
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Dyn-cast returned null");
    EXPECT_EQ(lines[1].rfind("Inputs copy time: ", 0), 0u);
    EXPECT_EQ(lines[2], "OGL buffers created");
    EXPECT_EQ(lines[3].rfind("Compile-Bind-Draw time: ", 0), 0u);

    // A second open: no rebuild, no new targets.
    StreamCapture out;
    frame(*node);
    EXPECT_EQ(out.lines().size(), 3u) << out.text();
}

TEST_F(NodeFrame, DebugOpenPrintsEachInputNumberBeforeItsLines) {
    auto image = rampImage(100, 4);
    node->set_input(0, image.get());
    node->feedDefaultInputs(true);
    set(*node, "format", "100x4");
    set(*node, "debug", "true");
    set(*node, "mouseposition", "10 2");
    const std::string text = quietFrame(*node);
    std::vector<std::string> lines;
    {
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    std::vector<size_t> at;
    for (int i = 0; i < 5; ++i) {
        auto it = std::find(lines.begin(), lines.end(), "Input number: " + std::to_string(i));
        ASSERT_NE(it, lines.end()) << i;
        at.push_back(static_cast<size_t>(it - lines.begin()));
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    EXPECT_EQ(lines[at[0] + 1], "Width: 100");
    EXPECT_EQ(lines[at[0] + 2], "Height: 4");
    EXPECT_EQ(lines[at[0] + 3].rfind("Hash: ", 0), 0u);
    // Index 210 is host row 2, column 10: 0.001 * 10 + 0.1 * 2 + 0.01 * c for channel c.
    std::ostringstream red;
    red << "Framebufferlayer value: " << (0.001f * 10 + 0.1f * 2 + 0.01f * 1);
    EXPECT_EQ(lines[at[0] + 4], red.str());
    // Input 1 is the host's black image: disconnected, nothing copied, no value lines.
    EXPECT_EQ(lines[at[1] + 4], "Input disconnected");
    EXPECT_EQ(at[2] - at[1], 5u);
    EXPECT_EQ(lines[at[4] + 1], "Dyn-cast returned null");

    // (10.7, 2.5): index 260, host row 2, column 60.
    set(*node, "mouseposition", "10.7 2.5");
    const std::string second = quietFrame(*node);
    std::ostringstream red260;
    red260 << "Framebufferlayer value: " << (0.001f * 60 + 0.1f * 2 + 0.01f * 1);
    EXPECT_NE(second.find(red260.str() + "\n"), std::string::npos) << second;
}

TEST_F(NodeFrame, CaptureFillsPresentInputsOnly) {
    auto zero = rampImage(6, 4);
    auto two = rampImage(5, 3, Mask_RGB);
    node->feedDefaultInputs(false);
    node->set_input(0, zero.get());
    node->set_input(2, two.get());
    set(*node, "format", "6x4");
    quietFrame(*node);
    ASSERT_EQ(node->inputBuffers.size(), 5u);
    EXPECT_EQ(node->inputBuffers[0]->name, "FB_0");
    EXPECT_EQ(node->inputBuffers[2]->name, "FB_2");
    for (int i : {1, 3, 4}) EXPECT_EQ(node->inputBuffers[i], nullptr) << i;
    // The buffer's image is its pixel block, RGBA per pixel; the channel the input lacks is 0.
    const Framebuffer& rgb = *node->inputBuffers[2];
    EXPECT_TRUE(rgb.valid);
    EXPECT_EQ(rgb.width, 5);
    ASSERT_EQ(rgb.heldPixels, 5 * 3);
    ASSERT_EQ(rgb.heldComponents, 4);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(rgb.pixels()[4 * (5 * 2 + 3) + c], 0.001f * 3 + 0.1f * 2 + 0.01f * (c + 1)) << c;
    for (int p = 0; p < 15; ++p) EXPECT_EQ(rgb.pixels()[4 * p + 3], 0.0f) << p;
}

TEST_F(NodeFrame, BlackInputGetsABufferWithoutAnImage) {
    auto image = rampImage(4, 4);
    node->set_input(0, image.get());
    set(*node, "format", "4x4");
    quietFrame(*node);
    const Framebuffer& black = *node->inputBuffers[1];
    EXPECT_TRUE(black.valid);
    EXPECT_NE(black.texture, 0u);
    glfwMakeContextCurrent(node->window);
    glBindTexture(GL_TEXTURE_2D, black.texture);
    GLint width = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glBindTexture(GL_TEXTURE_2D, 0);
    glfwMakeContextCurrent(nullptr);
    EXPECT_EQ(width, 0);
}

TEST_F(NodeFrame, CameraValuesReachTheNode) {
    auto image = rampImage(2, 2);
    node->set_input(0, image.get());
    set(*node, "format", "2x2");
    CameraOp camera(nullptr);
    ASSERT_TRUE(node->set_input(4, &camera));
    quietFrame(*node);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(node->camera.matrix[i], i % 5 == 0 ? 1.0f : 0.0f);
        EXPECT_EQ(node->camera.matrixInv[i], i % 5 == 0 ? 1.0f : 0.0f);
    }
    EXPECT_EQ(node->camera.position[0], 0.0f);

    camera.setMatrix(Matrix4::translation(1, 2, 3));
    camera.set_projection_mode(CameraOp::LENS_ORTHOGRAPHIC);
    camera.set_focal_length(35.0);
    camera.set_film_back(36.0, 24.0);
    camera.set_win_translate(0.25f, -0.5f);
    quietFrame(*node);
    EXPECT_EQ(node->camera.matrix[12], 1.0f);
    EXPECT_EQ(node->camera.matrix[13], 2.0f);
    EXPECT_EQ(node->camera.matrix[14], 3.0f);
    EXPECT_EQ(node->camera.position[0], -1.0f);
    EXPECT_EQ(node->camera.position[1], -2.0f);
    EXPECT_EQ(node->camera.position[2], -3.0f);
    EXPECT_EQ(node->camera.projectionMode, 1.0f);
    EXPECT_EQ(node->camera.projectionIsLinear, 1.0f);
    EXPECT_EQ(node->camera.focalLength, 35.0f);
    EXPECT_EQ(node->camera.filmBack[0], 36.0f);
    EXPECT_EQ(node->camera.winTranslate[1], -0.5f);
    EXPECT_EQ(std::memcmp(node->camera.projection, camera.projection(1).array(), sizeof(float) * 16), 0);

    // Without a camera the values of the last capture stay.
    node->set_input(4, nullptr);
    const std::string out = quietFrame(*node);
    EXPECT_NE(out.find("Dyn-cast returned null\n"), std::string::npos);
    EXPECT_EQ(node->camera.position[0], -1.0f);
}

TEST_F(NodeFrame, CompileErrorsAreReportedAtEveryOpenAndBuiltOnce) {
    auto image = rampImage(4, 4);
    node->set_input(0, image.get());
    set(*node, "format", "4x4");
    set(*node, "fragment_shader_code",
        "// a comment\n/* block\n   comment */\nvoid mainImage(out vec4 c, in vec2 p) {\n    c = "
        "vec4(undefinedName);\n}\n");
    const std::string first = quietFrame(*node);
    EXPECT_NE(first.find("Fragment shader errors:\n"), std::string::npos) << first;
    EXPECT_NE(node->program, 0u);
    EXPECT_TRUE(node->programReady);
    ASSERT_TRUE(node->hasError());
    EXPECT_NE(node->errorMessage().find("line 5"), std::string::npos) << node->errorMessage();

    const std::string second = quietFrame(*node);
    EXPECT_EQ(second.find("errors:"), std::string::npos) << "the program is not built again";
    EXPECT_TRUE(node->hasError());

    // A fixed text builds cleanly; the old program objects are gone.
    const unsigned failed = node->program;
    set(*node, "fragment_shader_code", "void main() { gl_FragColor = vec4(0.5); }");
    quietFrame(*node);
    EXPECT_FALSE(node->hasError()) << node->errorMessage();
    const unsigned good = node->program;
    set(*node, "recompile_shader", "");
    EXPECT_FALSE(contextIsCurrentNow());
    EXPECT_NE(node->program, good);
    quietFrame(*node);  // a program in use is freed once the next one replaces it
    glfwMakeContextCurrent(node->window);
    EXPECT_FALSE(glIsProgram(failed));
    EXPECT_FALSE(glIsProgram(good));
    EXPECT_TRUE(glIsProgram(node->program));
    glfwMakeContextCurrent(nullptr);
}

TEST_F(NodeFrame, OpenWithoutAContextPrintsTheCopyTimeAndFails) {
    // An input of no size asks for a window of no size, which cannot be opened.
    std::unique_ptr<host::MemoryIop> empty(new host::MemoryIop(Format(0, 0), Box(0, 0, 0, 0), Mask_RGBA));
    node->set_input(0, empty.get());
    set(*node, "use_input0_format", "true");
    std::vector<std::string> lines;
    {
        StreamCapture err(std::cerr);
        StreamCapture out;
        frame(*node);
        lines = out.lines();
        EXPECT_EQ(err.text(), "Failed to open GLFW window.\n");
    }
    EXPECT_FALSE(node->contextReady);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("Inputs copy time: ", 0), 0u);
    EXPECT_TRUE(node->hasError());
}

TEST_F(NodeFrame, TwoNodesLiveSideBySideWhenOneIsRecreated) {
    auto image = rampImage(4, 4);
    auto other = makeNode();
    for (Shaderwick* n : {node.get(), other.get()}) {
        n->set_input(0, image.get());
        set(*n, "format", "4x4");
    }
    set(*other, "fragment_shader_code", "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }");
    quietFrame(*node);
    quietFrame(*other);
    set(*node, "format", "8x2");
    quietFrame(*node);
    quietFrame(*other);
    EXPECT_FALSE(other->hasError());
    const std::vector<float> blue = host::pullImage(*other, 1);
    ASSERT_EQ(blue.size(), 4u * 4 * 4);
    for (size_t i = 0; i < blue.size(); i += 4) {
        EXPECT_EQ(blue[i + 2], 1.0f);
        EXPECT_EQ(blue[i], 0.0f);
    }
    const std::vector<float> red = host::pullImage(*node, 1);
    ASSERT_EQ(red.size(), 8u * 2 * 4);
    EXPECT_EQ(red[0], 1.0f);
}

TEST_F(NodeFrame, OneByOneOutputRenders) {
    auto image = rampImage(1, 1);
    node->set_input(0, image.get());
    set(*node, "format", "1x1");
    quietFrame(*node);
    ASSERT_TRUE(node->contextReady);
    EXPECT_FALSE(node->hasError()) << node->errorMessage();
    EXPECT_EQ(host::pullImage(*node, 1), (std::vector<float>{1.0f, 0.0f, 0.0f, 1.0f}));
}

TEST_F(NodeFrame, CaptureOfABoxInsideItsFormatStaysInsideAndZeroFills) {
    // A format of 8 x 4 whose image area is columns 2..7, rows 1..3.
    std::unique_ptr<host::MemoryIop> image(new host::MemoryIop(Format(8, 4, 2, 1, 8, 4), Box(2, 1, 8, 4), Mask_RGBA));
    std::vector<float> red(6 * 3);
    for (int i = 0; i < 18; ++i) red[i] = 1.0f + i;
    image->setPlane(Chan_Red, red);
    node->set_input(0, image.get());
    set(*node, "format", "8x4");
    quietFrame(*node);
    const Framebuffer& buffer = *node->inputBuffers[0];
    ASSERT_EQ(buffer.heldPixels, 32);
    // Row n holds host row 1 + n, pixel k host column 2 + k: 6 values, then zeros; the last row is zero.
    for (int n = 0; n < 4; ++n) {
        for (int k = 0; k < 8; ++k) {
            const float expected = (n < 3 && k < 6) ? red[n * 6 + k] : 0.0f;
            EXPECT_EQ(buffer.pixels()[4 * (n * 8 + k)], expected) << "row " << n << " value " << k;
        }
    }
}

TEST_F(NodeFrame, MousePositionOutsideTheLayerPrintsNoValue) {
    auto image = rampImage(4, 4);
    node->feedDefaultInputs(false);
    node->set_input(0, image.get());
    set(*node, "format", "4x4");
    set(*node, "debug", "true");
    for (const char* mouse : {"0 4", "-2 0", "1e30 1e30", "-1e30 0"}) {
        set(*node, "mouseposition", mouse);
        const std::string out = quietFrame(*node);
        EXPECT_EQ(out.find("Framebufferlayer value: "), std::string::npos) << mouse;
    }
    set(*node, "mouseposition", "-0.5 0");  // truncated toward zero: index 0
    EXPECT_NE(quietFrame(*node).find("Framebufferlayer value: "), std::string::npos);
}

TEST_F(NodeFrame, FailedRecreationLeavesBuffersWithoutWindowAndOpensFail) {
    auto image = rampImage(4, 4);
    std::unique_ptr<host::MemoryIop> empty(new host::MemoryIop(Format(0, 0), Box(0, 0, 0, 0), Mask_RGBA));
    node->set_input(0, image.get());
    set(*node, "use_input0_format", "true");
    quietFrame(*node);
    ASSERT_TRUE(node->contextReady);
    const std::vector<float> before = host::pullImage(*node, 1);

    node->set_input(0, empty.get());
    {
        StreamCapture err(std::cerr);
        quietFrame(*node);
        EXPECT_EQ(err.text(), "Failed to open GLFW window.\n");
    }
    EXPECT_FALSE(node->contextReady);
    EXPECT_EQ(node->window, nullptr);
    for (const Framebuffer* b : {node->outputBuffer.get(), node->feedbackBuffer.get()}) {
        EXPECT_EQ(b->window, nullptr);
        EXPECT_EQ(b->texture, 0u);
    }
    EXPECT_TRUE(node->hasError());
    // The next open at the same size does not try again and builds nothing.
    StreamCapture err(std::cerr);
    const std::string out = quietFrame(*node);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(out.find("Compile-Bind-Draw time: "), std::string::npos);
    EXPECT_TRUE(node->hasError());
}

TEST_F(NodeFrame, RebuildListsTheCompiledTextWithDebugOn) {
    auto image = rampImage(2, 2);
    node->set_input(0, image.get());
    set(*node, "format", "2x2");
    quietFrame(*node);
    set(*node, "autocleanup", "false");
    set(*node, "debug", "true");
    StreamCapture out;
    set(*node, "recompile_shader", "");
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"(0): #version 120", "(1): uniform float iTime;",
                                                     "(2): uniform vec2 iResolution;", "(3): void main(){",
                                                     "(4):     gl_FragColor = vec4(1, 0, 0, 1);", "(5): };"}));
    EXPECT_FALSE(contextIsCurrentNow());
}

TEST_F(NodeFrame, ValidationValidatesInputsZeroToFourFirst) {
    std::vector<std::unique_ptr<ProbeIop>> probes;
    for (int i = 0; i < 4; ++i) probes.emplace_back(new ProbeIop(8, 4));
    CountingCamera camera;
    {
        StreamCapture quiet;
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(node->set_input(i, probes[i].get()));
        ASSERT_TRUE(node->set_input(4, &camera));
    }
    set(*node, "use_input0_format", "true");
    probes[0]->setFormat(12, 6);
    quietFrame(*node);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(probes[i]->validations, 1) << i;
    EXPECT_EQ(camera.validations, 1);
    EXPECT_EQ(node->format().width(), 12);

    // A format that input 0 takes only when validated reaches the node in the same validation.
    probes[0]->setFormat(20, 10);
    quietFrame(*node);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(probes[i]->validations, 2) << i;
    EXPECT_EQ(camera.validations, 2);
    EXPECT_EQ(node->format().width(), 20);
    EXPECT_EQ(node->info().t(), 10);
    EXPECT_EQ(node->outputBuffer->width, 20);
    EXPECT_EQ(node->outputBuffer->height, 10);
}

TEST_F(NodeFrame, TimingLinesAreInSeconds) {
    // 100 rows at no less than a millisecond each: the copy takes at least 0.1 s.
    ProbeIop slow(8, 100);
    slow.rowDelay = std::chrono::milliseconds(1);
    node->set_input(0, &slow);
    set(*node, "format", "8x8");
    std::vector<std::string> lines;
    const auto start = std::chrono::steady_clock::now();
    {
        StreamCapture out;
        frame(*node);
        lines = out.lines();
    }
    const float wall = std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(node->contextReady);
    // Both readings are whole milliseconds, so a value may exceed the true time by up to 1 ms.
    const float copy = valueAfter(lines, "Inputs copy time: ");
    EXPECT_GE(copy, 0.1f);
    EXPECT_LE(copy, wall + 0.002f);
    // This render builds the program, which takes more than a millisecond: in milliseconds it would exceed the
    // seconds the whole frame took.
    const float render = valueAfter(lines, "Compile-Bind-Draw time: ");
    EXPECT_GE(render, 0.0f);
    EXPECT_LE(render, wall + 0.002f);
}

TEST_F(NodeFrame, DestroyingNodesReleasesTheirWindows) {
    const int before = glfw_owner::holders();
    auto image = rampImage(4, 4);
    auto other = makeNode();
    for (Shaderwick* n : {node.get(), other.get()}) {
        n->set_input(0, image.get());
        set(*n, "format", "4x4");
        quietFrame(*n);
        ASSERT_TRUE(n->contextReady);
    }
    EXPECT_EQ(glfw_owner::holders(), before + 2);
    other.reset();
    EXPECT_EQ(glfw_owner::holders(), before + 1);
    // The remaining node still renders.
    quietFrame(*node);
    EXPECT_FALSE(node->hasError()) << node->errorMessage();
    EXPECT_EQ(host::pullImage(*node, 1)[0], 1.0f);
    node.reset();
    EXPECT_EQ(glfw_owner::holders(), before);
}

// Frames with changing inputs and program rebuilds replace the node's GL objects without adding any: the textures
// of each frame's captures, the replaced programs.
TEST_F(NodeFrame, FramesAndRebuildsKeepTheLiveGlObjectsOfTheFirstFrame) {
    auto still = rampImage(8, 8);
    node->set_input(2, still.get());
    set(*node, "format", "8x8");
    GlObjectCount first;
    for (int f = 1; f <= 6; ++f) {
        std::unique_ptr<host::MemoryIop> changing(new host::MemoryIop(Format(8, 8), Box(0, 0, 8, 8), Mask_RGB));
        for (Channel z : ChannelSet(Mask_RGB)) changing->setPlane(z, std::vector<float>(64, 0.1f * f));
        changing->setHashValue(static_cast<std::uint64_t>(f));
        node->set_input(0, changing.get());
        if (f % 2 == 0) {
            set(*node, "fragment_shader_code",
                "void main() { gl_FragColor = vec4(" + std::to_string(f) + ".0 / 8.0, 0.0, 0.0, 1.0); }");
        }
        quietFrame(*node, f);
        ASSERT_TRUE(node->contextReady);
        ASSERT_FALSE(node->hasError()) << node->errorMessage();
        if (f == 1) first = liveGlObjects(node->window);
    }
    const GlObjectCount last = liveGlObjects(node->window);
    EXPECT_EQ(last.textures, first.textures);
    EXPECT_EQ(last.buffers, first.buffers);
    EXPECT_EQ(last.framebuffers, first.framebuffers);
    EXPECT_EQ(last.programs, first.programs);
    EXPECT_EQ(last.shaders, first.shaders);
    EXPECT_EQ(last.vertexArrays, first.vertexArrays);
    // Output, feedback, four inputs and two targets; the quad's buffer and vertex array; two framebuffers; one
    // program.
    EXPECT_EQ(last.textures, 8);
    EXPECT_EQ(last.total(), 13);
}

// An input captured in this context whose operator, hash, box, format and channels are unchanged keeps its buffer
// and texture: its rows are not fetched again. Any change captures it again, each row fetched once.
TEST_F(NodeFrame, OnlyChangedInputsAreCapturedAgain) {
    ProbeIop probe(8, 4);
    node->set_input(0, &probe);
    set(*node, "format", "8x4");
    set(*node, "fragment_shader_code",
        "uniform sampler2D iChannel0;\nuniform vec2 iResolution;\n"
        "void main() { gl_FragColor = texture2D(iChannel0, gl_FragCoord.xy / iResolution); }\n");
    const auto red = [&]() { return host::pullImage(*node, 1)[0]; };
    quietFrame(*node, 1);
    EXPECT_EQ(probe.rows, 4) << "each row once, with all four channels";
    EXPECT_EQ(red(), 0.5f);
    const Framebuffer* buffer = node->inputBuffers[0].get();
    const unsigned texture = buffer->texture;

    quietFrame(*node, 2);
    EXPECT_EQ(probe.rows, 4);
    EXPECT_EQ(node->inputBuffers[0].get(), buffer);
    EXPECT_EQ(red(), 0.5f);

    // A new hash: the new pixels reach the shader through the same buffer and texture.
    probe.version = 1;
    probe.value = 0.25f;
    quietFrame(*node, 3);
    EXPECT_EQ(probe.rows, 8);
    EXPECT_EQ(node->inputBuffers[0].get(), buffer);
    EXPECT_EQ(node->inputBuffers[0]->texture, texture);
    EXPECT_EQ(red(), 0.25f);

    // A new format under the same hash is captured again at its size.
    probe.setFormat(16, 4);
    probe.value = 0.75f;
    quietFrame(*node, 4);
    EXPECT_EQ(probe.rows, 12);
    EXPECT_EQ(node->inputBuffers[0]->width, 16);
    EXPECT_EQ(red(), 0.75f);

    // Another operator with the same hash and format is captured too.
    ProbeIop other(16, 4);
    other.version = 1;
    other.value = 0.125f;
    node->set_input(0, &other);
    quietFrame(*node, 5);
    EXPECT_EQ(other.rows, 4);
    EXPECT_EQ(red(), 0.125f);

    // A buffer made anew (released) captures again.
    node->releaseInputBuffers();
    quietFrame(*node, 6);
    EXPECT_EQ(other.rows, 8);
    EXPECT_EQ(red(), 0.125f);
}

// An unchanged input renders the same image at every frame, and again after the context was re-created (a new
// context captures its inputs anew).
TEST_F(NodeFrame, AnUnchangedInputRendersIdenticallyOverFramesAndContexts) {
    ProbeIop probe(16, 8);
    auto image = rampImage(16, 8);
    node->set_input(0, image.get());
    node->set_input(1, &probe);
    set(*node, "format", "16x8");
    set(*node, "fragment_shader_code",
        "uniform sampler2D iChannel0;\nuniform sampler2D iChannel1;\nuniform vec2 iResolution;\n"
        "void main() {\n    vec2 uv = gl_FragCoord.xy / iResolution;\n"
        "    gl_FragColor = texture2D(iChannel0, uv) + vec4(0.0, 0.0, 0.0, texture2D(iChannel1, uv).r);\n}\n");
    quietFrame(*node, 1);
    const std::vector<float> first = host::pullImage(*node, 1);
    std::vector<float> expected = host::pullImage(*image, 1);
    for (size_t i = 3; i < expected.size(); i += 4) expected[i] += 0.5f;
    ASSERT_EQ(first, expected);
    for (int f = 2; f <= 24; ++f) {
        quietFrame(*node, f);
        ASSERT_EQ(host::pullImage(*node, 2), first) << "frame " << f;
    }
    EXPECT_EQ(probe.rows, 8);

    for (const char* format : {"8x4", "16x8"}) {
        set(*node, "format", format);
        quietFrame(*node, 25);
        ASSERT_TRUE(node->contextReady);
        EXPECT_FALSE(node->hasError()) << node->errorMessage();
    }
    EXPECT_EQ(probe.rows, 24) << "each new context captures again";
    EXPECT_EQ(host::pullImage(*node, 1), first);
    quietFrame(*node, 26);
    EXPECT_EQ(probe.rows, 24);
    EXPECT_EQ(host::pullImage(*node, 1), first);
}

// With "debug" on, an unchanged input prints the lines its capture printed, values at the mouse included.
TEST_F(NodeFrame, AnUnchangedInputPrintsTheLinesOfItsCapture) {
    auto image = rampImage(16, 8);
    node->set_input(0, image.get());
    set(*node, "format", "16x8");
    set(*node, "debug", "true");
    set(*node, "mouseposition", "3 2");
    quietFrame(*node, 1);
    // Timing lines aside, lines of a frame that captures input 0 (its hash moved on) and of the next, which does
    // not.
    const auto linesOf = [&](int f) {
        std::vector<std::string> kept;
        StreamCapture out;
        frame(*node, f);
        for (const std::string& l : out.lines()) {
            if (l.rfind("Inputs copy time: ", 0) != 0 && l.rfind("Compile-Bind-Draw time: ", 0) != 0) kept.push_back(l);
        }
        return kept;
    };
    image->setHashValue(42);
    const std::vector<std::string> captured = linesOf(2);
    const unsigned texture = node->inputBuffers[0]->texture;
    const std::vector<std::string> kept = linesOf(3);
    EXPECT_EQ(kept, captured);
    EXPECT_EQ(node->inputBuffers[0]->texture, texture);
    std::ostringstream value;
    value << "Framebufferlayer value: " << (0.001f * 3 + 0.1f * 2 + 0.01f * 4);
    EXPECT_NE(std::find(kept.begin(), kept.end(), value.str()), kept.end()) << ::testing::PrintToString(kept);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), std::string("Input disconnected")), 3);
}

// An input that was connected and is then fed the host's black image again has a texture without an image, as
// at its first capture.
TEST_F(NodeFrame, AnInputDisconnectedAfterACaptureLosesItsImage) {
    auto image = rampImage(4, 4);
    auto plate = rampImage(4, 4);
    node->set_input(0, image.get());
    node->set_input(1, plate.get());
    set(*node, "format", "4x4");
    quietFrame(*node, 1);
    EXPECT_EQ(node->inputBuffers[1]->textureWidth, 4);
    node->set_input(1, nullptr);
    quietFrame(*node, 2);
    const Framebuffer& black = *node->inputBuffers[1];
    EXPECT_TRUE(black.valid);
    EXPECT_EQ(black.textureWidth, -1);
    glfwMakeContextCurrent(node->window);
    glBindTexture(GL_TEXTURE_2D, black.texture);
    GLint width = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glBindTexture(GL_TEXTURE_2D, 0);
    glfwMakeContextCurrent(nullptr);
    EXPECT_EQ(width, 0);
}

namespace {

// A frame-dependent, multi-pass text with an input and a parameter of its own.
const char* const kFrameShader =
    "uniform sampler2D iChannel0;\nuniform vec2 iResolution;\nuniform float iTime;\nuniform int iFrame;\n"
    "uniform float iIteration;\nuniform float gain;\n"
    "void main() {\n    vec2 uv = gl_FragCoord.xy / iResolution;\n"
    "    gl_FragColor = texture2D(iChannel0, uv) * gain + vec4(iTime, float(iFrame) * 0.01, iIteration, 1.0);\n}\n";

}  // namespace

// The host may make two operators for one node (two frames at once): each keeps its own context, program and
// buffers, so alternating frames between them gives what one operator gives frame after frame.
TEST_F(NodeFrame, TwoOpsOfOneNodeAlternatingOverFramesGiveTheImagesOfOne) {
    auto image = rampImage(12, 6);
    Node shared("Shaderwick1");
    std::unique_ptr<Shaderwick> ops[2];
    for (auto& op : ops) {
        op.reset(new Shaderwick(&shared));
        op->build_knobs();
        ASSERT_TRUE(op->set_input(0, image.get()));
    }
    set(*node, "format", "12x6");
    set(*node, "numiterations", "2");
    {
        StreamCapture out;
        set(*node, "fragment_shader_code", kFrameShader);
    }
    set(*node, "gain", "0.25");
    ASSERT_TRUE(node->set_input(0, image.get()));
    // Both take the node's values as the host stores them into each of its operators.
    std::string error;
    for (auto& op : ops) {
        StreamCapture out;
        ASSERT_TRUE(host::restoreControls(*op, host::saveControls(*node), &error)) << error;
    }
    ASSERT_NE(ops[1]->knob("gain"), nullptr);

    std::vector<std::vector<float>> single;
    for (int f = 1; f <= 6; ++f) {
        quietFrame(*node, f);
        ASSERT_FALSE(node->hasError()) << node->errorMessage();
        single.push_back(host::pullImage(*node, 2));
    }
    EXPECT_NE(single[0], single[1]) << "the text depends on the frame";
    for (int f = 1; f <= 6; ++f) {
        Shaderwick& op = *ops[f % 2];
        quietFrame(op, f);
        ASSERT_FALSE(op.hasError()) << op.errorMessage();
        EXPECT_EQ(host::pullImage(op, 2), single[static_cast<std::size_t>(f - 1)]) << "frame " << f;
    }
    EXPECT_NE(ops[0]->window, ops[1]->window);
}

namespace {

// An input that, once a row is asked for, aborts the operator reading it itself (armed) or waits until someone else
// has (waitForAbort): either way the abort lands while the node copies its inputs, before anything is drawn.
class AbortingIop : public ProbeIop {
public:
    AbortingIop(int w, int h, const Op* reader) : ProbeIop(w, h), reader_(reader) {}
    void engine(int y, int x, int r, ChannelMask channels, Row& row) override {
        started = true;
        if (armed) reader_->abort();
        for (int i = 0; waitForAbort && i < 10000 && !reader_->aborted(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ProbeIop::engine(y, x, r, channels, row);
    }
    std::atomic<bool> armed{false};
    std::atomic<bool> waitForAbort{false};
    std::atomic<bool> started{false};

private:
    const Op* reader_;
};

}  // namespace

// An aborted render leaves no image that the engine gives as the frame's, reports no error, and the next render
// of the same frame gives the image a render without the abort gives.
TEST_F(NodeFrame, AnAbortedRenderGivesNoImageAndTheNextRendersWhole) {
    auto reference = makeNode();
    AbortingIop aborting(8, 4, node.get());
    for (Shaderwick* n : {node.get(), reference.get()}) {
        set(*n, "format", "8x4");
        ASSERT_TRUE(n->set_input(0, &aborting));
    }
    quietFrame(*reference, 3);
    const std::vector<float> expected = host::pullImage(*reference, 1);

    quietFrame(*node, 2);  // a good frame before: its image must not pass for the aborted one
    ASSERT_FALSE(node->hasError()) << node->errorMessage();
    aborting.armed = true;
    aborting.version = 1;  // a changed input, so the node copies it again
    quietFrame(*node, 3);
    EXPECT_TRUE(node->aborted());
    EXPECT_FALSE(node->hasError()) << "an abort is not an error";
    EXPECT_EQ(node->outputBuffer->heldPixels, 0);
    const std::vector<float> afterAbort = host::pullImage(*node, 1);
    EXPECT_NE(afterAbort, expected);

    aborting.armed = false;
    quietFrame(*node, 3);
    EXPECT_FALSE(node->aborted()) << "validation starts a new render";
    EXPECT_EQ(host::pullImage(*node, 1), expected);

    // Aborted before open: nothing is copied or drawn.
    node->validate(true);
    node->abort();
    const int rows = aborting.rows;
    aborting.version = 2;
    {
        StreamCapture out;
        node->open();
    }
    EXPECT_EQ(node->outputBuffer->heldPixels, 0);
    EXPECT_GT(aborting.rows, rows) << "the copy is where the abort is first checked";
}

// close() lets go of the input copies and the read-back block; the node renders the same frame again afterwards.
TEST_F(NodeFrame, CloseReleasesInputCopiesAndTheReadBackBlock) {
    auto image = rampImage(8, 4);
    ASSERT_TRUE(node->set_input(0, image.get()));
    set(*node, "format", "8x4");
    set(*node, "fragment_shader_code",
        "uniform sampler2D iChannel0;\nuniform vec2 iResolution;\n"
        "void main() { gl_FragColor = texture2D(iChannel0, gl_FragCoord.xy / iResolution).gbra; }\n");
    quietFrame(*node, 1);
    const std::vector<float> first = host::pullImage(*node, 1);
    ASSERT_NE(node->outputBuffer->pixels(), nullptr);
    ASSERT_FALSE(node->inputBuffers.empty());

    node->close();
    EXPECT_TRUE(node->inputBuffers.empty());
    EXPECT_EQ(node->outputBuffer->pixels(), nullptr);
    EXPECT_EQ(node->outputBuffer->heldPixels, 0);
    EXPECT_TRUE(node->contextReady) << "the context stays for the next frame";

    quietFrame(*node, 1);
    EXPECT_EQ(host::pullImage(*node, 1), first);
}

// The host aborts from another thread while the node works on its own: the node stops and gives no image.
TEST_F(NodeFrame, AbortFromAnotherThreadStopsTheOpen) {
    AbortingIop input(8, 4, node.get());
    input.waitForAbort = true;
    ASSERT_TRUE(node->set_input(0, &input));
    set(*node, "format", "8x4");
    std::thread host([&] {
        while (!input.started) std::this_thread::yield();
        node->abort();
    });
    quietFrame(*node, 1);
    host.join();
    EXPECT_TRUE(node->aborted());
    EXPECT_FALSE(node->hasError());
    EXPECT_EQ(node->outputBuffer->heldPixels, 0);
}
