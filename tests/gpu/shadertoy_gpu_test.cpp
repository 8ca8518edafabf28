// The "profile" control on real Mesa: texts pasted from Shadertoy render under "auto" and "shadertoy" with
// Shadertoy's values (written into the image and read back), "node" keeps the node's rules, and a text that
// builds by the node's rules renders the same under "auto" as under "node".
#include <DDImage/Host.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/messages.h"
#include "gl_harness.h"
#include "gpu/uniform_names.h"
#include "node/shaderwick.h"
#include "shader/default_texts.h"
#include "support/stream_capture.h"

using namespace DD::Image;

namespace {

using Rgba = std::array<float, 4>;

// Renders small GLSL texts on a real OpenGL context and checks the floats left in the node's
// output buffer against values worked out here. Each test hands a text, a profile and the settings
// to render(), which sets the knobs, runs validate, request and open in that order and returns
// what was printed. The tests then read the node's error state, its flags and its pixels. The
// inputs are ramps, so a sampled value tells which texel and channel it came from. One test
// renders on a second node with the same inputs, to compare two profiles side by side.
constexpr int kWidth = 6, kHeight = 4;

// Channel z of column X, row y of a ramp image.
float rampValue(int x, int y, int z) { return 0.001f * x + 0.1f * y + 0.01f * z; }

// Fills each channel with rampValue. With at most 8 columns the x part stays under 0.008, below
// the 0.01 step between channels and the 0.1 step between rows, so no two samples of an image
// share a value. Column 2, row 1, channel 3 holds 0.002 + 0.1 + 0.03 = 0.132.
std::unique_ptr<host::MemoryIop> rampImage(int w, int h) {
    std::unique_ptr<host::MemoryIop> image(new host::MemoryIop(Format(w, h), Box(0, 0, w, h), Mask_RGBA));
    for (Channel z : ChannelSet(Mask_RGBA)) {
        std::vector<float> plane(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) plane[static_cast<size_t>(y) * w + x] = rampValue(x, y, z);
        // The plane is moved into the image, so a new vector is made for each channel.
        image->setPlane(z, std::move(plane));
    }
    return image;
}

// What a frame is rendered with.
struct Settings {
    // The clock runs at 24 frames a second from frame 0, so frame 48 is 2 seconds.
    double frame = 1.0;
    // Knob text, two numbers parted by a space, passed to "mouseposition" unchanged.
    const char* mouse = "0 0";
    int iterations = 1;
};

// A node of 6 x 4 with an 8 x 4 ramp on input 0, a 5 x 3 ramp on input 1 and nothing on inputs 2 and 3 (the
// host's black stand-in).
class Profiles : public ::testing::Test {
protected:
    // A new node for each test, so no program or error carries over. The input images already
    // exist, as members are initialised before SetUp runs.
    void SetUp() override { node = makeNode(); }

    // Also called by the test that compares two nodes: both then read the same two images and
    // differ only in the knobs set later.
    std::unique_ptr<Shaderwick> makeNode() {
        std::unique_ptr<Shaderwick> n(new Shaderwick(nullptr));
        n->build_knobs();
        n->set_input(0, input0.get());
        n->set_input(1, input1.get());
        set(*n, "format", std::to_string(kWidth) + "x" + std::to_string(kHeight));
        // Shadertoy's clock counts from the start frame; at 0 iFrame is the frame (the start is tested with programs).
        set(*n, "start_frame", "0");
        return n;
    }

    // ASSERT_TRUE needs a function returning void, and on failure it leaves only set(). The caller
    // goes on, with the failure recorded.
    static void set(Op& op, const std::string& name, const std::string& value) {
        std::string error;
        ASSERT_TRUE(op.set_knob(name, value, &error)) << error;
    }

    // Renders one frame of `text` by `profile`; returns what the node printed.
    static std::string render(Shaderwick& n, const std::string& profile, const std::string& text,
                              const Settings& s = {}) {
        set(n, "profile", profile);
        set(n, "fragment_shader_code", text);
        set(n, "mouseposition", s.mouse);
        set(n, "numiterations", std::to_string(s.iterations));
        // The frame is given to the node before validate, so the whole pass sees it. The capture
        // starts after the knobs are set and holds only what validate, request and open print.
        OutputContext context;
        context.setFrame(s.frame);
        n.setOutputContext(context);
        StreamCapture out;
        n.validate(true);
        n.request(n.x(), n.y(), n.r(), n.t(), Mask_RGBA, 1);
        n.open();
        // Skipped while the node has no context, so a frame that failed earlier still returns its
        // text.
        if (n.contextReady) pinMesaDriver();
        return out.text();
    }

    // Four floats a pixel, rows of kWidth pixels: pixel (2, 1) starts at float (1 * 6 + 2) * 4 =
    // 32. This holds only while the output is 6 pixels wide.
    static Rgba pixel(const Shaderwick& n, int x, int y) {
        const float* p = n.outputBuffer->pixels() + (static_cast<size_t>(y) * kWidth + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    // Copies everything the buffer holds, so the result stays as it is when the node renders
    // again.
    static std::vector<float> image(const Shaderwick& n) {
        const float* p = n.outputBuffer->pixels();
        return std::vector<float>(p, p + static_cast<size_t>(n.outputBuffer->heldPixels) * 4);
    }

    // The printed lines without the two timing lines, whose values vary.
    static std::vector<std::string> untimedLines(const std::string& text) {
        // rfind with position 0 can match only at the start of the line, so a timing text further
        // along a line does not remove it.
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(msg::kCopyTime, 0) != 0 && line.rfind(msg::kRenderTime, 0) != 0) lines.push_back(line);
        return lines;
    }

    // The search resumes one character after each hit, so overlapping matches would be counted
    // too.
    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    // The node gets plain pointers to these images, so the fixture owns them. They are declared
    // before the node because members are destroyed in reverse order: the node goes first.
    std::unique_ptr<host::MemoryIop> input0 = rampImage(8, 4);
    std::unique_ptr<host::MemoryIop> input1 = rampImage(5, 3);
    std::unique_ptr<Shaderwick> node;
};

std::string mainImage(const std::string& body, const std::string& above = "") {
    return above + "void mainImage( out vec4 fragColor, in vec2 fragCoord )\n{\n" + body + "\n}\n";
}

// The lambda holds its own copy of the value, so it can be stored in a case and called after the
// argument is gone.
std::function<Rgba(int, int)> constant(Rgba value) {
    return [value](int, int) { return value; };
}

// Each text is rendered three times on one node: under "auto" and "shadertoy" it must give the
// expected pixels, under "node" it must fail. So each text needs something the node's rules
// refuse. Where the subject itself would build, a term such as iFrame % 1 or iFrame / 100 is
// added: it needs an int iFrame and adds 0 at the frames used.
TEST_F(Profiles, PastedTextsGetShadertoysValuesUnderAutoAndShadertoyAndFailUnderNode) {
    const float time48 = 48.0f / 24.0f;
    // Expected values follow from the settings. Frame 7 gives 7 % 2 = 1 and 7 / 2 = 3 in whole
    // numbers. Frame 12 is 12 / 24 = 0.5 seconds on all channels, and frame 36 puts 1.5 seconds
    // into the last part of the date. Three feedback passes give 1, then 2, then 4. In the last
    // case iResolutionSelf is the 6 x 4 output, while resolution is the 8 x 4 of input 0.
    const struct Case {
        const char* name;
        std::string text;
        Settings settings;
        std::function<Rgba(int, int)> expected;
    } cases[] = {
        {"the viewport is the output",
         mainImage("fragColor = vec4(iResolution, 1.0);"),
         {},
         constant({6.0f, 4.0f, 1.0f, 1.0f})},
        {"time, its step and rate",
         mainImage("fragColor = vec4(iTime, iGlobalTime, iTimeDelta, iFrameRate);"),
         {48.0},
         constant({time48, time48, 1.0f / 24.0f, 24.0f})},
        {"the frame is an int",
         mainImage("fragColor = vec4(float(iFrame), float(iFrame % 2), float(iFrame / 2), 1.0);"),
         {7.0},
         constant({7.0f, 1.0f, 3.0f, 1.0f})},
        {"channel times",
         mainImage("fragColor = vec4(iChannelTime[0], iChannelTime[1], iChannelTime[2], iChannelTime[3]);"),
         {12.0},
         constant({0.5f, 0.5f, 0.5f, 0.5f})},
        {"channel resolutions",
         mainImage("fragColor = vec4(iChannelResolution[0].xy, iChannelResolution[1].xy);"),
         {},
         constant({8.0f, 4.0f, 5.0f, 3.0f})},
        {"an input without image has no resolution",
         mainImage("fragColor = vec4(iChannelResolution[0].z, iChannelResolution[1].z, "
                   "length(iChannelResolution[2]), length(iChannelResolution[3]));"),
         {},
         constant({1.0f, 1.0f, 0.0f, 0.0f})},
        {"a button held at the mouse position",
         mainImage("fragColor = iMouse;"),
         {1.0, "3 2"},
         constant({3.0f, 2.0f, 3.0f, 2.0f})},
        {"no mouse position, no button",
         mainImage("fragColor = iMouse + vec4(iMouse.z > 0.0 ? 1.0 : 0.5);"),
         {1.0, "0 0"},
         constant({0.5f, 0.5f, 0.5f, 0.5f})},
        {"a fixed date and the sample rate",
         mainImage("fragColor = iDate + vec4(0.0, iSampleRate, 0.0, 0.0);"),
         {36.0},
         constant({2000.0f, 44100.0f, 1.0f, 1.5f})},
        {"texture() samples input 0",
         mainImage("vec2 uv = (fragCoord + vec2(1.0, 0.0)) / iChannelResolution[0].xy;\n"
                   "fragColor = texture(iChannel0, uv);"),
         {},
         [](int x, int y) {
             // fragCoord lies at x + 0.5, so adding 1 and dividing by 8 hits the centre of texel x
             // + 1, where neighbours have no weight. The largest x, 5, reads column 6 and stays
             // inside the image. Channels count from 1, which is red.
             return Rgba{rampValue(x + 1, y, 1), rampValue(x + 1, y, 2), rampValue(x + 1, y, 3),
                         rampValue(x + 1, y, 4)};
         }},
        {"texelFetch reads input 1",
         mainImage("fragColor = texelFetch(iChannel1, ivec2(fragCoord) % ivec2(5, 3), 0);"),
         {},
         [](int x, int y) {
             // The 5 x 3 image is smaller than the output, so the modulo wraps it: output pixel
             // (5, 3) reads texel (0, 0).
             return Rgba{rampValue(x % 5, y % 3, 1), rampValue(x % 5, y % 3, 2), rampValue(x % 5, y % 3, 3),
                         rampValue(x % 5, y % 3, 4)};
         }},
        {"feedback passes as the node's",
         mainImage("fragColor = iIteration == 0.0 ? vec4(1.0)\n"
                   "    : texture(iFeedback, fragCoord / iResolution.xy) * 2.0 + vec4(float(iFrame % 1));"),
         {1.0, "0 0", 3},
         constant({4.0f, 4.0f, 4.0f, 4.0f})},
        {"the node's other names beside Shadertoy's",
         mainImage("fragColor = vec4(iResolutionSelf, resolution) + vec4(float(iFrame / 100));",
                   "uniform vec2 iResolutionSelf;\n"),
         {},
         constant({6.0f, 4.0f, 8.0f, 4.0f})},
    };
    // The "node" render comes last, on a node that has just run a Shadertoy build, so it also
    // shows that shadertoyInUse is cleared again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* profile : {"auto", "shadertoy"}) {
            SCOPED_TRACE(profile);
            const std::string out = render(*node, profile, c.text, c.settings);
            ASSERT_FALSE(node->hasError()) << node->errorMessage() << "\n" << out;
            EXPECT_TRUE(node->shadertoyInUse);
            EXPECT_EQ(count(out, msg::kShadertoyNotice), 1) << out;
            EXPECT_EQ(count(out, "errors:"), 0) << "only the build that is kept shows its logs\n" << out;
            // The floats are compared exactly. The ramp values come from the same rampValue that
            // filled the inputs, so both sides carry the same rounding.
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) EXPECT_EQ(pixel(*node, x, y), c.expected(x, y)) << x << ", " << y;
        }
        const std::string out = render(*node, "node", c.text, c.settings);
        EXPECT_TRUE(node->hasError()) << "the node's rules do not build a Shadertoy text";
        EXPECT_FALSE(node->shadertoyInUse);
        EXPECT_EQ(count(out, msg::kShadertoyNotice), 0);
        EXPECT_EQ(count(out, msg::kFragmentErrors), 1) << out;
    }
}

// Returns the whole file with its line breaks. A file that cannot be opened gives an empty text.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes the value of one of the node's names, declared as the node declares it.
std::string nodeValueText(const std::string& type, const std::string& name) {
    // Each type is widened to a vec4 so that its value lands in the pixel. A mat4 shows one column
    // per pixel: x 0 to 3 give columns 0 to 3, and x 4 and 5 repeat the first two. The last branch
    // takes vec3.
    std::string value;
    if (type == "sampler2D")
        value = "texture2D(" + name + ", gl_FragCoord.xy / vec2(6.0, 4.0))";
    else if (type == "mat4")
        value = name + "[int(gl_FragCoord.x) % 4]";
    else if (type == "float")
        value = "vec4(" + name + ", 0.0, 0.0, 1.0)";
    else if (type == "vec2")
        value = "vec4(" + name + ", 0.0, 1.0)";
    else
        value = "vec4(" + name + ", 1.0)";
    return "#version 120\nuniform " + type + " " + name + ";\nvoid main(){\n    gl_FragColor = " + value + ";\n}\n";
}

// Under "auto" these texts must leave no trace of the Shadertoy rules: the same printed lines,
// error, cleaned code and pixels as a second node set to "node".
TEST_F(Profiles, TextsThatBuildByTheNodesRulesRenderIdenticallyUnderAutoAndNode) {
    std::vector<std::pair<std::string, std::string>> texts;  // name, text
    for (const char* example : {"camera_sphere.glsl", "crossfade.glsl", "feedback_blur.glsl", "gradient.glsl",
                                "plasma.glsl", "sandbox_rings.glsl", "vignette.glsl"})
        texts.emplace_back(example, readFile(std::string(SHADERWICK_SOURCE_DIR) + "/examples/" + example));
    texts.emplace_back("default text", kDefaultFragmentText);
    // Every name the node feeds, bare and numbered, and the camera names, each declared as the node does.
    const std::pair<const uniform_names::AliasGroup*, const char*> groups[] = {
        {&uniform_names::kIteration, "float"},    {&uniform_names::kIterationCount, "float"},
        {&uniform_names::kFrame, "float"},        {&uniform_names::kTime, "float"},
        {&uniform_names::kMouse, "vec2"},         {&uniform_names::kResolution, "vec2"},
        {&uniform_names::kTexture, "sampler2D"},  {&uniform_names::kResolutionSelf, "vec2"},
        {&uniform_names::kFeedback, "sampler2D"},
    };
    // The group's address tells which group it is: texture and resolution names are also tried
    // with an input number, such as a name followed by 0, 1 or 2.
    for (const auto& [group, type] : groups) {
        for (const char* name : *group) {
            texts.emplace_back(name, nodeValueText(type, name));
            if (group == &uniform_names::kTexture || group == &uniform_names::kResolution)
                for (const char* k : {"0", "1", "2"})
                    texts.emplace_back(name + std::string(k), nodeValueText(type, name + std::string(k)));
        }
    }
    for (const auto& camera : uniform_names::kCamera) {
        const char* type = camera.type == uniform_names::UniformType::Float  ? "float"
                           : camera.type == uniform_names::UniformType::Vec2 ? "vec2"
                           : camera.type == uniform_names::UniformType::Vec3 ? "vec3"
                                                                             : "mat4";
        texts.emplace_back(camera.name, nodeValueText(type, camera.name));
    }
    // A mainImage text the node's rules build, and a failing text that is not Shadertoy's.
    texts.emplace_back("mainImage by the node's rules",
                       mainImage("fragColor = vec4(iResolution / 10.0, iMouse.x, iFrame / 10.0);"));
    // Here both nodes must fail with the same message and the same log.
    texts.emplace_back("failing", "void main() { gl_FragColor = vec4(undefinedName); }\n");

    // A node of its own keeps its program, feedback and buffers apart from those of the node under
    // test. Both go through the texts in the same order, so what one text leaves behind is the
    // same on either side.
    std::unique_ptr<Shaderwick> byNode = makeNode();
    set(*byNode, "debug", "true");
    set(*node, "debug", "true");
    // Two iterations, so that the second pass can read the first through the feedback names.
    const Settings settings{5.0, "0.3 0.6", 2};
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        const std::string expectedOut = render(*byNode, "node", text, settings);
        const std::string out = render(*node, "auto", text, settings);
        EXPECT_EQ(untimedLines(out), untimedLines(expectedOut));
        EXPECT_EQ(node->hasError(), byNode->hasError());
        EXPECT_EQ(node->errorMessage(), byNode->errorMessage());
        EXPECT_EQ(node->cleanedCode, byNode->cleanedCode);
        EXPECT_FALSE(node->shadertoyInUse);
        const std::vector<float> expected = image(*byNode), got = image(*node);
        // Must be fatal: memcmp reads got.size() floats from both vectors.
        ASSERT_EQ(got.size(), expected.size());
        // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 differ, while equal NaN
        // patterns match.
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0) << "not byte-identical";
    }
}

// Unlike the pasted texts above, these build under "node" as well, so the profiles can be told
// apart only by the values.
TEST_F(Profiles, TextsDeclaringIResolutionOrIMouseThemselvesBuildUnderEveryProfile) {
    // "auto" is not one fixed choice. With mainImage and a vec2 iResolution it keeps the node's
    // value, 8 x 4 from input 0. With mainImage and a vec4 iMouse it gives Shadertoy's, although
    // "node" also builds that text and shows zeros. With main and the same vec4 iMouse it stays
    // with the node's. Under "shadertoy" the last case adds the mouse (3, 2, 3, 2) to the 6 x 4
    // viewport: (9, 6, 3, 2).
    const struct {
        const char* name;
        std::string text;
        Rgba node, autoProfile, shadertoy;
    } cases[] = {
        // The node's own declaration: its rules build it, so "auto" keeps them; Shadertoy's viewport otherwise.
        {"vec2 iResolution, mainImage",
         mainImage("fragColor = vec4(iResolution, 0.0, 1.0);", "uniform vec2 iResolution;\n"),
         {8.0f, 4.0f, 0.0f, 1.0f},
         {8.0f, 4.0f, 0.0f, 1.0f},
         {6.0f, 4.0f, 0.0f, 1.0f}},
        // The node's vec2 value does not reach a vec4.
        {"vec4 iMouse, mainImage",
         mainImage("fragColor = iMouse;", "uniform vec4 iMouse;\n"),
         {0.0f, 0.0f, 0.0f, 0.0f},
         {3.0f, 2.0f, 3.0f, 2.0f},
         {3.0f, 2.0f, 3.0f, 2.0f}},
        {"both, with main",
         "uniform vec4 iMouse;\nuniform vec2 iResolution;\n"
         "void main() { gl_FragColor = iMouse + vec4(iResolution, 0.0, 0.0); }\n",
         {8.0f, 4.0f, 0.0f, 0.0f},
         {8.0f, 4.0f, 0.0f, 0.0f},
         {9.0f, 6.0f, 3.0f, 2.0f}},
    };
    const Settings settings{1.0, "3 2", 1};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // make_pair turns the literals of different lengths into const char*, so the three pairs
        // share one type and can stand in one braced list.
        for (const auto& [profile, expected] : {std::make_pair("node", c.node), std::make_pair("auto", c.autoProfile),
                                                std::make_pair("shadertoy", c.shadertoy)}) {
            SCOPED_TRACE(profile);
            const std::string out = render(*node, profile, c.text, settings);
            ASSERT_FALSE(node->hasError()) << node->errorMessage() << "\n" << out;
            EXPECT_EQ(count(out, "errors:"), 0) << out;
            // The texts paint one colour everywhere, so a single pixel is enough.
            EXPECT_EQ(pixel(*node, 2, 1), expected);
        }
    }
}

TEST_F(Profiles, CompileErrorNamesTheUsersLineAndOnlyTheKeptBuildIsReported) {
    const std::string text =
        "// Pasted from Shadertoy\n"
        "/* two lines\n"
        "   of notes */\n"
        "void mainImage( out vec4 fragColor, in vec2 fragCoord )\n"
        "{\n"
        "    vec2 uv = fragCoord / iResolution.xy;\n"
        "    fragColor = vec4(uv, undefinedThing, iMouse.z);\n"
        "}\n";
    for (const char* profile : {"auto", "shadertoy"}) {
        SCOPED_TRACE(profile);
        const std::string out = render(*node, profile, text);
        ASSERT_TRUE(node->hasError());
        // rfind at position 0 returning 0 means the message starts with this text.
        EXPECT_EQ(node->errorMessage().rfind("fragment shader does not compile: line 7: ", 0), 0u)
            << node->errorMessage();
        EXPECT_NE(node->errorMessage().find("undefinedThing"), std::string::npos) << node->errorMessage();
        // The Shadertoy build's log only: the node's rules would also have refused iMouse.z.
        EXPECT_EQ(count(out, msg::kFragmentErrors), 1) << out;
        EXPECT_EQ(count(out, "swizzle"), 0) << out;
        EXPECT_EQ(count(out, msg::kShadertoyNotice), 1) << out;
        EXPECT_TRUE(node->shadertoyInUse);
    }
    render(*node, "node", text);
    ASSERT_TRUE(node->hasError());
    EXPECT_EQ(node->errorMessage().rfind("fragment shader does not compile: line 7: ", 0), 0u) << node->errorMessage();
}

// The three bytes of the UTF-8 mark stand before the first character, which in the second case is
// the # of #version. A compiler given them would meet characters outside GLSL.
TEST_F(Profiles, TextWithAByteOrderMarkBuildsByEveryRule) {
    const std::string bom = "\xEF\xBB\xBF";
    // The pasted text leaves out "node" because iFrame % 1 needs an int iFrame. The second case
    // turns "autocleanup" off and brings its own #version line.
    const struct {
        const char* name;
        std::string text;
        const char* autocleanup;
        std::vector<const char*> profiles;
    } cases[] = {
        {"the node's text",
         bom + "void main() { gl_FragColor = vec4(0.25); }\n",
         "true",
         {"node", "auto", "shadertoy"}},
        {"as written",
         bom + "#version 120\nvoid main() { gl_FragColor = vec4(0.25); }\n",
         "false",
         {"node", "auto", "shadertoy"}},
        {"a pasted text",
         bom + mainImage("fragColor = vec4(0.25) + vec4(float(iFrame % 1));"),
         "true",
         {"auto", "shadertoy"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set(*node, "autocleanup", c.autocleanup);
        for (const char* profile : c.profiles) {
            SCOPED_TRACE(profile);
            const std::string out = render(*node, profile, c.text);
            ASSERT_FALSE(node->hasError()) << node->errorMessage() << "\n" << out;
            // 0.25 is exact in binary, so equality holds without a tolerance.
            EXPECT_EQ(pixel(*node, 0, 0), (Rgba{0.25f, 0.25f, 0.25f, 0.25f}));
        }
    }
}

// Covers both directions: a new frame or mouse position must not build the program again, while a
// new profile must mark it for building.
TEST_F(Profiles, ChangingTheProfileRebuildsAndAPastedTextIsRebuiltOnce) {
    const std::string text = mainImage("fragColor = vec4(float(iFrame % 100));");
    std::string out = render(*node, "auto", text, {3.0});
    EXPECT_EQ(pixel(*node, 0, 0), (Rgba{3.0f, 3.0f, 3.0f, 3.0f}));
    EXPECT_EQ(count(out, msg::kShadertoyNotice), 1);
    // Frames after the first render with the program as built: no second notice, the frame still counts.
    set(*node, "mouseposition", "1 1");
    // Done by hand instead of through render(), which would set the profile and the text again.
    OutputContext context;
    context.setFrame(4.0);
    node->setOutputContext(context);
    {
        // The block ends the capture before the checks below run.
        StreamCapture capture;
        node->validate(true);
        node->open();
        out = capture.text();
    }
    EXPECT_EQ(count(out, msg::kShadertoyNotice), 0);
    EXPECT_EQ(pixel(*node, 0, 0), (Rgba{4.0f, 4.0f, 4.0f, 4.0f}));
    // The profile's control marks the program for rebuilding.
    node->programReady = true;
    set(*node, "profile", "node");
    // The flag was set to true by hand just above, so only the change from "auto" to "node" can
    // have cleared it.
    EXPECT_FALSE(node->programReady);
}

}  // namespace
