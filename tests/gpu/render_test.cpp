// The render pass on real Mesa: uniform values under every alias name, texture units, passes, targets, read-back.
// The targets are RGBA32F and gl_FragColor is not clamped for float targets, so shaders write the values under
// test straight into the image and the read-back compares them exactly unless a comment says otherwise.
#include "gpu/render.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/messages.h"
#include "gl_harness.h"
#include "gpu/context.h"
#include "gpu/uniform_names.h"
#include "shader/default_texts.h"
#include "shader/program.h"
#include "transfer/camera_params.h"
#include "transfer/framebuffer.h"

namespace {

using Rgba = std::array<float, 4>;
using uniform_names::AliasGroup;

// One node's GPU members, driven the way the node drives them.
struct GpuNode {
    GLFWwindow* window = nullptr;
    unsigned vertexArray = 0, vertexBuffer = 0;
    unsigned renderFbo = 0, finalFbo = 0, renderTexture = 0, finalTexture = 0;
    bool targetsReady = false;
    unsigned program = 0;
    Framebuffer output, feedback;
    bool withFeedback = true;
    std::vector<std::unique_ptr<Framebuffer>> inputs = std::vector<std::unique_ptr<Framebuffer>>(5);
    CameraParams camera = defaultCameraParams();
    int numIterations = 1;
    float frameRate = 24.0f;
    float mouse[2] = {0.0f, 0.0f};
    double frame = 0.0;
    bool debug = false;
    std::ostringstream out;
    std::string buildLog;

    ~GpuNode() { close(); }

    // Deletes the textures made in the context, then ends it, as the node does: a Framebuffer holding a texture
    // must not outlive the context.
    void close() {
        inputs = std::vector<std::unique_ptr<Framebuffer>>(5);
        output.deleteTexture();
        feedback.deleteTexture();
        endContext(window);
    }

    // A new context of w x h with output and feedback buffers, as validation leaves them.
    bool open(int w, int h) {
        close();
        std::ostringstream err;
        if (!createContext(w, h, window, vertexArray, vertexBuffer, err)) return false;
        pinMesaDriver();
        targetsReady = false;
        program = 0;
        for (Framebuffer* fb : {&output, &feedback}) {
            fb->setSize(w, h);
            fb->setWindow(window);
            fb->createTexture();
            fb->valid = true;
        }
        return true;
    }

    bool build(const std::string& fragment) {
        CurrentContext current(window);
        if (program) glDeleteProgram(program);
        std::ostringstream log;
        ProgramLogs logs;
        program = compileProgram(kVertexShaderText, fragment.c_str(), log, &logs);
        buildLog = fragment + "\n" + log.str();
        return program != 0 && logs.vertexCompiled && logs.fragmentCompiled && logs.linked;
    }

    RenderTargets targets() { return {renderFbo, finalFbo, renderTexture, finalTexture, targetsReady}; }

    bool render() {
        const UniformInputs u{
            numIterations, frameRate, {mouse[0], mouse[1]}, frame, camera, inputs, withFeedback ? &feedback : nullptr};
        return renderShader(window, program, vertexBuffer, targets(), output, u, debug, out);
    }

    Rgba pixel(int x, int y) const {
        const float* p = output.pixels() + (static_cast<std::size_t>(y) * output.width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    // Fills a buffer of w x h with colour(x, y) through layers, as the capture does (row 0 first).
    static void fill(Framebuffer& fb, int w, int h, const std::function<Rgba(int, int)>& colour) {
        fb.setSize(w, h);
        fb.resetLayers(4);
        for (int c = 0; c < 4; ++c) {
            auto layer = std::make_unique<FramebufferLayer>();
            layer->setChannel(c + 1);
            layer->allocate(w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) layer->data[y * w + x] = colour(x, y)[c];
            fb.setLayer(std::move(layer), c);
        }
        fb.uploadTexture();
    }

    void setInput(int i, int w, int h, const std::function<Rgba(int, int)>& colour, bool valid = true) {
        auto fb = std::make_unique<Framebuffer>();
        fb->setName("FB_" + std::to_string(i));
        fb->setWindow(window);
        fb->createTexture();
        fb->valid = valid;
        fill(*fb, w, h, colour);
        inputs[static_cast<std::size_t>(i)] = std::move(fb);
    }
};

void expectImage(const GpuNode& node, const std::function<Rgba(int, int)>& expected) {
    ASSERT_NE(node.output.pixels(), nullptr);
    ASSERT_EQ(node.output.heldPixels, node.output.pixelCount());
    for (int y = 0; y < node.output.height; ++y)
        for (int x = 0; x < node.output.width; ++x)
            EXPECT_EQ(node.pixel(x, y), expected(x, y)) << "pixel " << x << ", " << y;
}

void expectImage(const GpuNode& node, const Rgba& colour) {
    expectImage(node, [&](int, int) { return colour; });
}

std::string shader(const std::string& declarations, const std::string& body) {
    return "#version 120\n" + declarations + "void main(){\n" + body + "\n}\n";
}

// A shader that writes the value of one uniform: scalars and vectors into the first components (alpha 1),
// a mat4 column by column (column = pixel x).
std::string valueShader(const char* type, const std::string& name) {
    const std::string t = type;
    std::string body;
    if (t == "float")
        body = "gl_FragColor = vec4(" + name + ", 0.0, 0.0, 1.0);";
    else if (t == "vec2")
        body = "gl_FragColor = vec4(" + name + ", 0.0, 1.0);";
    else if (t == "vec3")
        body = "gl_FragColor = vec4(" + name + ", 1.0);";
    else
        body = "int c = int(gl_FragCoord.x);\ngl_FragColor = c == 0 ? " + name + "[0] : c == 1 ? " + name +
               "[1] : c == 2 ? " + name + "[2] : " + name + "[3];";
    return shader("uniform " + t + " " + name + ";\n", body);
}

Rgba valueColour(const float* v, int components) {
    switch (components) {
        case 1:
            return {v[0], 0.0f, 0.0f, 1.0f};
        case 2:
            return {v[0], v[1], 0.0f, 1.0f};
        default:
            return {v[0], v[1], v[2], 1.0f};
    }
}

class Render : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(node.open(4, 2)); }
    GpuNode node;
};

TEST_F(Render, defaultTextIsOpaqueRedAndTargetsAreCreatedOnce) {
    ASSERT_TRUE(node.build(kDefaultFragmentText)) << node.buildLog;
    ASSERT_TRUE(node.render());
    EXPECT_FALSE(contextIsCurrent());
    EXPECT_TRUE(node.targetsReady);
    expectImage(node, Rgba{1, 0, 0, 1});
    ASSERT_TRUE(node.render());
    EXPECT_EQ(node.out.str(), std::string(msg::kBuffersCreated) + "\n");
    expectImage(node, Rgba{1, 0, 0, 1});
}

struct AliasCase {
    const AliasGroup* group;
    const char* type;
    Rgba expected;
};

// Every name of each value group, with numIterations 3 so that the iteration names show the last pass.
TEST_F(Render, everyAliasNameReceivesItsValue) {
    node.numIterations = 3;
    node.frame = 48.0;
    node.frameRate = 24.0f;
    node.mouse[0] = 12.5f;
    node.mouse[1] = -3.0f;
    node.setInput(0, 7, 5, [](int, int) { return Rgba{0, 0, 0, 1}; });

    const AliasCase cases[] = {
        {&uniform_names::kIteration, "float", {2, 0, 0, 1}},
        {&uniform_names::kIterationCount, "float", {3, 0, 0, 1}},
        {&uniform_names::kFrame, "float", {48, 0, 0, 1}},
        {&uniform_names::kTime, "float", {2, 0, 0, 1}},
        {&uniform_names::kMouse, "vec2", {12.5f, -3, 0, 1}},
        {&uniform_names::kResolution, "vec2", {7, 5, 0, 1}},      // bare names describe input 0
        {&uniform_names::kResolutionSelf, "vec2", {4, 2, 0, 1}},  // the output's size
    };
    for (const AliasCase& c : cases) {
        for (const char* name : *c.group) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(node.build(valueShader(c.type, name))) << node.buildLog;
            ASSERT_TRUE(node.render());
            expectImage(node, c.expected);
        }
    }
}

struct TimeCase {
    double frame;
    float frameRate;
    float expected;  // iTime
};

TEST_F(Render, timeIsFrameOverFrameRateInSinglePrecision) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const TimeCase cases[] = {
        {48.0, 24.0f, 2.0f}, {1.0, 3.0f, 1.0f / 3.0f}, {100.7, 25.0f, static_cast<float>(100.7) / 25.0f},
        {48.0, 0.0f, inf},  // passed on unchanged
        {0.0, 0.0f, nan},
    };
    ASSERT_TRUE(node.build(
        shader("uniform float iTime;\nuniform float iFrame;\n", "gl_FragColor = vec4(iTime, iFrame, 0.0, 1.0);")))
        << node.buildLog;
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame << " / " << c.frameRate);
        node.frame = c.frame;
        node.frameRate = c.frameRate;
        ASSERT_TRUE(node.render());
        const Rgba p = node.pixel(1, 1);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(p[0])) << p[0];
        else
            EXPECT_EQ(p[0], c.expected);
        EXPECT_EQ(p[1], static_cast<float>(c.frame));
    }
}

// Each camera name carries its CameraParams field in stored order (a mat4 is not transposed), for the default
// camera (no camera connected) and for a captured one.
TEST_F(Render, cameraNamesCarryTheirFields) {
    CameraParams captured;
    float* values = reinterpret_cast<float*>(&captured);
    for (std::size_t i = 0; i < sizeof(CameraParams) / sizeof(float); ++i)
        values[i] = 0.5f * static_cast<float>(i) + 1.0f;

    for (const auto& uniform : uniform_names::kCamera) {
        SCOPED_TRACE(uniform.name);
        const int components = uniform_names::componentCount(uniform.type);
        const char* type = components == 1 ? "float" : components == 2 ? "vec2" : components == 3 ? "vec3" : "mat4";
        ASSERT_TRUE(node.build(valueShader(type, uniform.name))) << node.buildLog;
        for (const CameraParams& camera : {captured, defaultCameraParams()}) {
            node.camera = camera;
            ASSERT_TRUE(node.render());
            const float* v = uniform_names::cameraValue(camera, uniform);
            if (components == 16)
                expectImage(node, [&](int x, int) { return Rgba{v[x * 4], v[x * 4 + 1], v[x * 4 + 2], v[x * 4 + 3]}; });
            else
                expectImage(node, valueColour(v, components));
        }
    }
}

Rgba inputColour(int i) { return {static_cast<float>(i + 1), 10.0f * (i + 1), 0.25f, 1.0f}; }

// Inputs 0 to 3 on units 0 to 3 under the numbered names; the bare names are input 0.
TEST_F(Render, inputTexturesAndResolutionsUnderNumberedAndBareNames) {
    for (int i = 0; i < 4; ++i) node.setInput(i, 2 + i, 3 + 2 * i, [i](int, int) { return inputColour(i); });

    for (const char* base : uniform_names::kTexture) {
        for (int i = -1; i < 4; ++i) {
            const std::string name = i < 0 ? std::string(base) : base + std::to_string(i);
            SCOPED_TRACE(name);
            ASSERT_TRUE(node.build(
                shader("uniform sampler2D " + name + ";\n", "gl_FragColor = texture2D(" + name + ", vec2(0.5));")))
                << node.buildLog;
            ASSERT_TRUE(node.render());
            expectImage(node, inputColour(std::max(i, 0)));

            CurrentContext current(node.window);
            GLint unit = -1;
            glGetUniformiv(node.program, glGetUniformLocation(node.program, name.c_str()), &unit);
            EXPECT_EQ(unit, std::max(i, 0));
        }
    }
    for (const char* base : uniform_names::kResolution) {
        for (int i = -1; i < 4; ++i) {
            const std::string name = i < 0 ? std::string(base) : base + std::to_string(i);
            SCOPED_TRACE(name);
            ASSERT_TRUE(node.build(valueShader("vec2", name))) << node.buildLog;
            ASSERT_TRUE(node.render());
            const int at = std::max(i, 0);
            expectImage(node, Rgba{static_cast<float>(2 + at), static_cast<float>(3 + 2 * at), 0, 1});
        }
    }
}

// Empty and not-valid slots are skipped: input 2 alone still arrives on unit 2, and the bare names stay unset.
TEST_F(Render, onlyUsableInputsAreBound) {
    node.setInput(
        1, 3, 3, [](int, int) { return inputColour(1); }, /*valid=*/false);
    node.setInput(2, 6, 4, [](int, int) { return inputColour(2); });
    ASSERT_TRUE(node.build(
        shader("uniform sampler2D iChannel2;\nuniform vec2 iResolution;\nuniform vec2 iResolution1;\n",
               "vec4 c = texture2D(iChannel2, vec2(0.5));\n"
               "gl_FragColor = vec4(c.rg, iResolution.x + iResolution1.x, iResolution.y + iResolution1.y);")))
        << node.buildLog;
    ASSERT_TRUE(node.render());
    const Rgba in2 = inputColour(2);
    expectImage(node, Rgba{in2[0], in2[1], 0, 0});
}

// Row 0 of the read-back is the bottom of the image; an input arrives unflipped (layer row 0 is texture row 0).
TEST_F(Render, firstReadBackRowIsTheBottom) {
    ASSERT_TRUE(node.open(5, 3));
    ASSERT_TRUE(node.build(shader("", "gl_FragColor = vec4(gl_FragCoord.xy, 0.0, 1.0);"))) << node.buildLog;
    ASSERT_TRUE(node.render());
    expectImage(node, [](int x, int y) { return Rgba{x + 0.5f, y + 0.5f, 0, 1}; });

    const auto ramp = [](int x, int y) { return Rgba{static_cast<float>(x), static_cast<float>(10 * y), 0.5f, 1}; };
    node.setInput(0, 5, 3, ramp);
    ASSERT_TRUE(node.build(shader("uniform sampler2D iChannel0;\nuniform vec2 iResolutionSelf;\n",
                                  "gl_FragColor = texture2D(iChannel0, gl_FragCoord.xy / iResolutionSelf);")))
        << node.buildLog;
    ASSERT_TRUE(node.render());
    // Sampling at texel centres through GL_LINEAR weighs neighbours by rounding error only (about 1e-7 of a
    // difference of at most 20).
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(node.pixel(x, y)[c], ramp(x, y)[c], 1e-4) << x << ", " << y << " channel " << c;
}

struct PassCase {
    int numIterations;
    Rgba expected;  // passes drawn, iterations seen as base-10 digits, iteration count, alpha
};

// Each pass adds 1 to what the feedback names hold and appends its iteration number as a decimal digit: pass 1
// reads the feedback texture (no image: 0, 0, 0, 1), later passes the previous result. Two renders in a row see
// the same sequence.
TEST_F(Render, passesSeeIterationAndPreviousResult) {
    const PassCase cases[] = {
        {1, {1, 0, 1, 1}}, {4, {4, 123, 4, 1}}, {3, {3, 12, 3, 1}}, {0, {1, 0, 0, 1}}, {-2, {1, 0, -2, 1}},
    };
    for (std::size_t j = 0; j < 3; ++j) {
        const std::string iteration = uniform_names::kIteration.names[j];
        const std::string feedback = uniform_names::kFeedback.names[j];
        ASSERT_TRUE(
            node.build(shader("uniform float " + iteration + ";\nuniform float iIterationCount;\nuniform sampler2D " +
                                  feedback + ";\nuniform vec2 iResolutionSelf;\n",
                              "vec4 prev = texture2D(" + feedback +
                                  ", gl_FragCoord.xy / iResolutionSelf);\n"
                                  "gl_FragColor = vec4(prev.r + 1.0, prev.g * 10.0 + " +
                                  iteration + ", iIterationCount, prev.a);")))
            << node.buildLog;
        for (const PassCase& c : cases) {
            SCOPED_TRACE(testing::Message() << iteration << "/" << feedback << ", " << c.numIterations << " passes");
            node.numIterations = c.numIterations;
            for (int render = 0; render < 2; ++render) {
                ASSERT_TRUE(node.render());
                expectImage(node, c.expected);
            }
        }
    }
}

// Pass 1 samples the feedback buffer on unit 8 (given an image here, which the node never does) and input 0 on
// unit 0; from pass 2 on unit 0 holds the previous pass, under the input-0 names and the feedback names alike.
TEST_F(Render, feedbackOnUnit8ThenPreviousPassOnUnit0) {
    GpuNode::fill(node.feedback, 4, 2, [](int x, int y) { return Rgba{0.25f * x, 0.5f * y, 0, 1}; });
    node.setInput(0, 4, 2, [](int, int) { return Rgba{0.5f, 0, 0, 1}; });
    ASSERT_TRUE(
        node.build(shader("uniform sampler2D iFeedback;\nuniform sampler2D iChannel0;\nuniform sampler2D iTexture;\n"
                          "uniform vec2 iResolutionSelf;\n",
                          "vec2 uv = gl_FragCoord.xy / iResolutionSelf;\n"
                          "gl_FragColor = vec4(texture2D(iChannel0, uv).r + 1.0, texture2D(iFeedback, uv).rg,"
                          " texture2D(iTexture, uv).r);")))
        << node.buildLog;

    // The first render of the context creates the targets after the binding; every unit must keep its texture.
    ASSERT_TRUE(node.render());
    expectImage(node, [](int x, int y) { return Rgba{1.5f, 0.25f * x, 0.5f * y, 0.5f}; });
    {
        CurrentContext current(node.window);
        GLint unit = -1;
        glGetUniformiv(node.program, glGetUniformLocation(node.program, "iFeedback"), &unit);
        EXPECT_EQ(unit, 8);
    }

    // Pass 2 reads pass 1 (1.5, 0.25x, 0.5y, 0.5) through all three names; pass 3 reads pass 2.
    node.numIterations = 3;
    ASSERT_TRUE(node.render());
    expectImage(node, [](int x, int y) {
        const float p2r = 1.5f + 1.0f;
        return Rgba{p2r + 1.0f, p2r, p2r - 1.0f + 0.0f * (x + y), p2r};
    });
    {
        CurrentContext current(node.window);
        GLint unit = -1;
        glGetUniformiv(node.program, glGetUniformLocation(node.program, "iFeedback"), &unit);
        EXPECT_EQ(unit, 0);
    }
}

// Where the shader writes nothing the targets keep their clear: opaque green, from the first render of a context.
TEST_F(Render, discardingShaderYieldsOpaqueGreen) {
    ASSERT_TRUE(node.build(shader("", "discard;"))) << node.buildLog;
    for (int passes : {1, 3}) {
        SCOPED_TRACE(testing::Message() << passes << " passes");
        ASSERT_TRUE(node.open(4, 2));
        ASSERT_TRUE(node.build(shader("", "discard;"))) << node.buildLog;
        node.numIterations = passes;
        for (int render = 0; render < 2; ++render) {
            ASSERT_TRUE(node.render());
            expectImage(node, Rgba{0, 1, 0, 1});
        }
    }
}

// Every render starts by clearing the final target, which the previous render left bound: where a shader writes
// nothing after an earlier render it shows green, never the earlier frame.
TEST_F(Render, aDiscardingShaderAfterAnEarlierRenderShowsGreen) {
    for (int passes : {1, 3}) {
        SCOPED_TRACE(testing::Message() << passes << " passes");
        node.numIterations = passes;
        ASSERT_TRUE(node.build(kDefaultFragmentText)) << node.buildLog;
        ASSERT_TRUE(node.render());
        expectImage(node, Rgba{1, 0, 0, 1});
        ASSERT_TRUE(node.build(shader("", "discard;"))) << node.buildLog;
        ASSERT_TRUE(node.render());
        expectImage(node, Rgba{0, 1, 0, 1});
    }
}

// Before pass 2 the final target (pass 1's result) is copied into the render target, so what pass 2 leaves
// unwritten shows pass 1's result, not what the render target held from an earlier render.
TEST_F(Render, pixelsDiscardedInPassTwoShowPassOne) {
    node.numIterations = 2;
    ASSERT_TRUE(node.build(shader("", "gl_FragColor = vec4(5.0, 5.0, 5.0, 1.0);"))) << node.buildLog;
    ASSERT_TRUE(node.render());
    expectImage(node, Rgba{5, 5, 5, 1});
    // Pass 2 (iteration 1) writes only the right half of the 4 x 2 image.
    ASSERT_TRUE(node.build(shader("uniform float iIteration;\n",
                                  "if (iIteration > 0.5 && gl_FragCoord.x < 2.0) discard;\n"
                                  "gl_FragColor = vec4(iIteration + 1.0, 0.0, 0.0, 1.0);")))
        << node.buildLog;
    for (int render = 0; render < 2; ++render) {
        ASSERT_TRUE(node.render());
        expectImage(node, [](int x, int) { return x < 2 ? Rgba{1, 0, 0, 1} : Rgba{2, 0, 0, 1}; });
    }
}

struct IncompleteCase {
    bool renderTarget;  // else the final target
    bool debug;
    const char* message;
};

// An incomplete target stops the render: no pass, no read-back, the previous image stays, the context is released.
TEST_F(Render, incompleteTargetKeepsThePreviousImage) {
    const IncompleteCase cases[] = {
        {true, true, msg::kRenderFboError},
        {true, false, ""},
        {false, true, msg::kFinalFboError},
        {false, false, ""},
    };
    for (const IncompleteCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.renderTarget ? "render" : "final") << (c.debug ? ", debug" : ""));
        ASSERT_TRUE(node.open(4, 2));
        ASSERT_TRUE(node.build(kDefaultFragmentText)) << node.buildLog;
        ASSERT_TRUE(node.render());
        const float* before = node.output.pixels();

        unsigned empty = 0;
        {
            CurrentContext current(node.window);
            glGenFramebuffers(1, &empty);
        }
        (c.renderTarget ? node.renderFbo : node.finalFbo) = empty;  // a framebuffer without attachment
        ASSERT_TRUE(node.build(shader("", "gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0);"))) << node.buildLog;
        node.debug = c.debug;
        node.out.str("");
        EXPECT_FALSE(node.render());
        EXPECT_FALSE(contextIsCurrent());
        EXPECT_EQ(node.out.str(), *c.message ? std::string(c.message) + "\n" : "");
        EXPECT_EQ(node.output.pixels(), before);
        expectImage(node, Rgba{1, 0, 0, 1});
        EXPECT_TRUE(node.targetsReady);
    }
}

// Two nodes in one process: ending and re-creating one at a new size leaves the other rendering correctly.
// The render asks whether to stop before each further pass and before the read-back; stopped, it keeps the image
// read back before.
TEST_F(Render, aStopBeforeAPassOrTheReadBackKeepsThePreviousImage) {
    ASSERT_TRUE(node.build(kDefaultFragmentText)) << node.buildLog;
    ASSERT_TRUE(node.render());
    ASSERT_TRUE(node.build(shader("", "gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0);"))) << node.buildLog;
    node.numIterations = 3;
    struct Case {
        int stopAtAsk;  // 0: never
        bool rendered;
        int asks;
        Rgba image;
    };
    const Case cases[] = {
        {1, false, 1, {1, 0, 0, 1}},  // before pass 2
        {2, false, 2, {1, 0, 0, 1}},  // before pass 3
        {3, false, 3, {1, 0, 0, 1}},  // before the read-back
        {0, true, 3, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopAtAsk);
        int asks = 0;
        const UniformInputs u{node.numIterations, node.frameRate, {0.0f, 0.0f},  node.frame,
                              node.camera,        node.inputs,    &node.feedback};
        EXPECT_EQ(renderShader(node.window, node.program, node.vertexBuffer, node.targets(), node.output, u, false,
                               node.out, [&] { return ++asks == c.stopAtAsk; }),
                  c.rendered);
        EXPECT_EQ(asks, c.asks);
        EXPECT_FALSE(contextIsCurrent());
        expectImage(node, c.image);
    }
}

TEST(RenderNodes, twoNodesRenderWhileOneIsRecreated) {
    GpuNode a, b;
    ASSERT_TRUE(a.open(8, 4));
    ASSERT_TRUE(b.open(6, 6));
    const std::string coordinates = shader("", "gl_FragColor = vec4(gl_FragCoord.xy, 0.0, 1.0);");
    const auto coordinateImage = [](int x, int y) { return Rgba{x + 0.5f, y + 0.5f, 0, 1}; };
    ASSERT_TRUE(a.build(kDefaultFragmentText)) << a.buildLog;
    ASSERT_TRUE(b.build(coordinates)) << b.buildLog;
    ASSERT_TRUE(a.render());
    ASSERT_TRUE(b.render());

    ASSERT_TRUE(a.open(5, 3));  // ends a's window first
    ASSERT_TRUE(a.build(coordinates)) << a.buildLog;
    ASSERT_TRUE(b.render());
    ASSERT_TRUE(a.render());
    expectImage(a, coordinateImage);
    expectImage(b, coordinateImage);
    EXPECT_EQ(a.out.str(), std::string(msg::kBuffersCreated) + "\n" + msg::kBuffersCreated + "\n");

    b.close();
    ASSERT_TRUE(a.render());
    expectImage(a, coordinateImage);
    EXPECT_FALSE(contextIsCurrent());
}

}  // namespace
