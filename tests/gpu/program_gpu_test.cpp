// Shadertoy programs on real Mesa: small programs whose every pixel is known, rendered by the node and read
// back; the order passes see each other's buffers in, state across frames and the pre-roll, samplers, and the
// errors that leave no image.
#include <DDImage/Host.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gl_harness.h"
#include "node/shaderwick.h"
#include "support/stream_capture.h"

using namespace DD::Image;
using nlohmann::json;

namespace {

using Rgba = std::array<float, 4>;

// Expected values below are worked out for this size: u = 0.3 falls at 1.2 columns of four, for
// example. A new size means new numbers.
constexpr int kWidth = 4, kHeight = 2;
constexpr int kImageId = 37;
// An input carrying a pass's output id reads that pass, so these ids are what links the passes
// together.
constexpr int kBufferA = 257, kBufferB = 258;

// A pass of the API's shape.
json pass(const char* type, int output, const std::string& code, json inputs = json::array()) {
    // The name is just the type. The errors expected below still say "Buffer A" and "Image", so
    // for these passes the messages do not print this field.
    json p = {{"type", type}, {"name", type}, {"code", code}, {"inputs", std::move(inputs)}, {"description", ""}};
    // An output of 0 leaves the key out, as Common needs: it is shared text and draws nothing.
    if (output != 0) p["outputs"] = json::array({json{{"id", output}, {"channel", 0}}});
    return p;
}

json input(int id, int channel, json sampler = json::object()) {
    json in = {{"id", id}, {"ctype", "buffer"}, {"channel", channel}, {"published", 1}};
    // Without a sampler the key is absent rather than an empty object.
    if (!sampler.empty()) in["sampler"] = std::move(sampler);
    return in;
}

json texture(int channel, const char* file) { return json{{"ctype", "texture"}, {"channel", channel}, {"src", file}}; }

std::string program(const std::vector<json>& passes) {
    return json{{"Shader", {{"ver", "0.1"}, {"info", {{"name", "test"}}}, {"renderpass", passes}}}}.dump();
}

std::string mainImage(const std::string& body) { return "void mainImage(out vec4 o, in vec2 p) {\n" + body + "\n}\n"; }

// The Image pass showing Buffer A's texel under each pixel.
json showA() {
    return pass("image", kImageId, mainImage("o = texelFetch(iChannel0, ivec2(p), 0);"), {input(kBufferA, 0)});
}

// A buffer counting its frames through itself: x counts, y is iFrame.
json counter() {
    // The buffer starts cleared to zero, so after n frames x is n and y is n - 1. The alpha of
    // 0.25 lets a test tell a buffer's alpha from the 1 of the Image pass.
    return pass("buffer", kBufferA,
                mainImage("o = vec4(texelFetch(iChannel0, ivec2(p), 0).x + 1.0, float(iFrame), 0.0, 0.25);"),
                json::array({input(kBufferA, 0)}));
}

// Owns one 4x2 node per test. Tests with a table of cases call SetUp() again for each case, which
// replaces the node, so no program, buffer or knob value carries over. The usual order is set(),
// render(), a check of hasError(), then image() or pixel(), which read the node's output buffer
// directly.
class Programs : public ::testing::Test {
protected:
    void SetUp() override {
        node.reset(new Shaderwick(nullptr));
        node->build_knobs();
        set("format", std::to_string(kWidth) + "x" + std::to_string(kHeight));
    }

    void set(const std::string& name, const std::string& value) {
        std::string error;
        ASSERT_TRUE(node->set_knob(name, value, &error)) << error;
    }

    // Renders one frame; returns what the node printed.
    std::string render(double frame) {
        OutputContext context;
        context.setFrame(frame);
        node->setOutputContext(context);
        StreamCapture out;
        node->validate(true);
        node->request(node->x(), node->y(), node->r(), node->t(), Mask_RGBA, 1);
        node->open();
        // The driver can be checked once open() has made a context; a program refused earlier may
        // leave none.
        if (node->contextReady) pinMesaDriver();
        return out.text();
    }

    std::vector<float> image() const {
        const float* p = node->outputBuffer->pixels();
        // An empty vector stands for no image, which the error tests rely on. Otherwise the result
        // is a copy, so it can be compared after later renders.
        if (!p || node->outputBuffer->heldPixels <= 0) return {};
        return std::vector<float>(p, p + node->outputBuffer->heldPixels * 4);
    }

    Rgba pixel(int x, int y) const {
        // Rows follow each other from y = 0: pixel (2, 1) starts at float (1 * 4 + 2) * 4 = 24.
        // Nothing is checked here, so the caller must know that an image of the full size is held.
        const float* p = node->outputBuffer->pixels() + (static_cast<size_t>(y) * kWidth + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    // Every pixel is `expected`, within `tolerance`.
    void expectEveryPixel(const Rgba& expected, float tolerance = 0.0f) const {
        // This guards the pixel() reads below: 4 * 2 pixels of four floats make 32. When there is
        // no image, the node's own error is shown instead.
        ASSERT_EQ(image().size(), static_cast<size_t>(kWidth * kHeight * 4)) << node->errorMessage();
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 4; ++c)
                    EXPECT_NEAR(pixel(x, y)[static_cast<size_t>(c)], expected[static_cast<size_t>(c)], tolerance)
                        << "pixel " << x << "," << y << " component " << c;
    }

    std::unique_ptr<Shaderwick> node;
};

TEST_F(Programs, SmallProgramsGiveTheirKnownPixels) {
    const std::string common =
        "#define MAIN void mainImage(out vec4 o, in vec2 p)\n"
        "float twice(float x) { return 2.0 * x; }\n"
        "vec4 channel0(vec2 p) { return texelFetch(iChannel0, ivec2(p), 0); }\n";
    // The counter's values follow from the frames run. Frame 4 from start 1 is the fourth run with
    // iFrame 3, giving 4 and 3; frame 7 from start -3 is the eleventh, giving 11 and 10; frame 5
    // from start 5 is the first, giving 1 and 0.
    const struct {
        const char* what;
        std::vector<json> passes;
        int startFrame;
        // The one frame asked for. When it lies after startFrame, the node has to run the frames
        // between by itself within the single render() call.
        int frame;
        // For A and B at frame 3, iFrame is 2: A writes 3 and sees the 2 that B copied a frame
        // earlier, while B copies the current 3. In the Common case A doubles its last value plus
        // one: 2 * (0 + 1) = 2, then 2 * (2 + 1) = 6. Where a vec4 ends in a height of 2, the
        // Image pass's alpha of 1 replaces it.
        Rgba expected;
    } cases[] = {
        {"a buffer counting frames through itself", {counter(), showA()}, 1, 4, {4.0f, 3.0f, 0.0f, 1.0f}},
        {"the clear at start_frame and iFrame from 0", {counter(), showA()}, 5, 5, {1.0f, 0.0f, 0.0f, 1.0f}},
        {"a frame far from start_frame", {counter(), showA()}, -3, 7, {11.0f, 10.0f, 0.0f, 1.0f}},
        // A (first) reads B's previous frame; B (second) reads A's current one.
        {"A reading B sees the previous frame, B reading A the current",
         {pass("buffer", kBufferA,
               mainImage("o = vec4(float(iFrame) + 1.0, texelFetch(iChannel1, ivec2(p), 0).x, 0.0, 1.0);"),
               {input(kBufferB, 1)}),
          pass("buffer", kBufferB, mainImage("o = vec4(texelFetch(iChannel0, ivec2(p), 0).x, 0.0, 0.0, 1.0);"),
               {input(kBufferA, 0)}),
          pass("image", kImageId,
               mainImage("vec4 a = texelFetch(iChannel0, ivec2(p), 0), b = texelFetch(iChannel1, ivec2(p), 0);\n"
                         "o = vec4(a.x, a.y, b.x, 0.0);"),
               {input(kBufferA, 0), input(kBufferB, 1)})},
         1,
         3,
         {3.0f, 2.0f, 3.0f, 1.0f}},
        // Buffers keep the alpha they write; Image's is 1 whatever it writes.
        {"alpha kept in buffers and 1 in Image",
         {counter(), pass("image", kImageId, mainImage("o = vec4(texelFetch(iChannel0, ivec2(p), 0).w, 0, 0, 0);"),
                          {input(kBufferA, 0)})},
         1,
         2,
         {0.25f, 0.0f, 0.0f, 1.0f}},
        // Common's macro holds mainImage, its function reads iChannel0, and a pass defines its macro again alike.
        {"Common code used by two passes",
         {pass("common", 0, common),
          pass("buffer", kBufferA,
               "#define MAIN void mainImage(out vec4 o, in vec2 p)\nMAIN { o = vec4(twice(channel0(p).x + 1.0)); }\n",
               {input(kBufferA, 0)}),
          pass("image", kImageId, "MAIN { o = vec4(channel0(p).x, twice(1.5), iResolution.xy); }",
               {input(kBufferA, 0)})},
         1,
         2,
         {6.0f, 3.0f, 4.0f, 1.0f}},
        {"iResolution and iChannelResolution of a buffer are the output's size",
         {counter(), pass("image", kImageId, mainImage("o = vec4(iResolution.xy, iChannelResolution[0].xy);"),
                          {input(kBufferA, 0)})},
         1,
         1,
         {4.0f, 2.0f, 4.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        set("start_frame", std::to_string(c.startFrame));
        set("fragment_shader_code", program(c.passes));
        render(c.frame);
        ASSERT_FALSE(node->hasError()) << node->errorMessage();
        // No tolerance is needed, as these small whole numbers and 0.25 are exact in a float.
        expectEveryPixel(c.expected);
    }
}

TEST_F(Programs, SamplersOfBufferInputs) {
    // Buffer A holds each column's index; Image samples it between columns 0 and 1 (u = 0.3) and left of the
    // image (u = -0.05), where clamp and repeat differ.
    const json a = pass("buffer", kBufferA, mainImage("o = vec4(floor(p.x));"));
    // In texels, u = 0.3 is 1.2: nearest takes column 1, and linear, measuring from texel centres,
    // is 0.7 of the way from column 0 to 1. u = -0.05 is -0.2: linear weighs column -1 by 0.7 and
    // column 0 by 0.3. Repeat makes column -1 column 3, so 3 * 0.7 = 2.1; clamp makes it column 0.
    // The height 0.5 lies between the two rows, which hold the same values.
    const std::string image =
        mainImage("o = vec4(texture(iChannel0, vec2(0.3, 0.5)).x, texture(iChannel0, vec2(-0.05, 0.5)).x, 0.0, 1.0);");
    const struct {
        const char* filter;
        const char* wrap;
        // Mipmap expects the linear result: the coordinates are constant across pixels, so no
        // smaller level is chosen.
        Rgba expected;
    } cases[] = {
        {"linear", "clamp", {0.7f, 0.0f, 0.0f, 1.0f}},  {"nearest", "clamp", {1.0f, 0.0f, 0.0f, 1.0f}},
        {"linear", "repeat", {0.7f, 2.1f, 0.0f, 1.0f}}, {"nearest", "repeat", {1.0f, 3.0f, 0.0f, 1.0f}},
        {"mipmap", "clamp", {0.7f, 0.0f, 0.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + c.wrap);
        SetUp();
        set("fragment_shader_code",
            program({a, pass("image", kImageId, image,
                             {input(kBufferA, 0, {{"filter", c.filter}, {"wrap", c.wrap}, {"vflip", "true"}})})}));
        render(1);
        ASSERT_FALSE(node->hasError()) << node->errorMessage();
        // Linear filtering weighs texels with the driver's fixed-point fractions.
        expectEveryPixel(c.expected, 0.02f);
    }
}

TEST_F(Programs, BothJsonShapesGiveIdenticalImages) {
    const std::string api = program({counter(), showA()});
    // The site's shape is made from the API's by taking off the outer object and then renaming
    // fields, so both describe the same passes.
    json site = json::parse(api)["Shader"];
    for (json& p : site["renderpass"]) {
        for (json& in : p["inputs"]) {
            // Copied before the erase, which would otherwise lose the value.
            in["type"] = in["ctype"];
            in.erase("ctype");
            // One id serves for each input because they all read Buffer A; the buffer's output
            // gets the same id below, which keeps the link.
            in["id"] = "4dXGR8";
        }
        p["outputs"][0]["id"] = p["type"] == "image" ? "4dfGRr" : "4dXGR8";
    }
    std::vector<std::vector<float>> images;
    // In turn: the API's wrapped object, a list of one shader object, and the shader object alone.
    for (const std::string& text : {api, json::array({site}).dump(), site.dump()}) {
        SetUp();
        set("fragment_shader_code", text);
        render(3);
        ASSERT_FALSE(node->hasError()) << node->errorMessage();
        images.push_back(image());
    }
    EXPECT_EQ(images[0], images[1]);
    EXPECT_EQ(images[0], images[2]);
    // Three counted frames, which shows that the equal images hold the program's result and not
    // just the same blank.
    EXPECT_EQ(images[0][0], 3.0f);
}

TEST_F(Programs, PassesReadFromFilesBesideTheJson) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char folder[] = "/tmp/sw_program_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the node reads it.
    std::ofstream(dir + "/image.glsl") << mainImage("o = vec4(0.5, 0.25, 0.125, 0.0);");
    json image = pass("image", kImageId, "");
    image.erase("code");
    // A bare file name, which has to be looked up in the folder of prog.json.
    image["filename"] = "image.glsl";
    std::ofstream(dir + "/prog.json") << program({image});
    set("shader_file", dir + "/prog.json");
    render(1);
    ASSERT_FALSE(node->hasError()) << node->errorMessage();
    expectEveryPixel({0.5f, 0.25f, 0.125f, 1.0f});

    // A changed pass file is built again at the next frame.
    std::ofstream(dir + "/image.glsl") << mainImage("o = vec4(0.75);");
    // No knob was set since the last render, so the new image can come just from noticing that the
    // file changed.
    render(2);
    ASSERT_FALSE(node->hasError()) << node->errorMessage();
    expectEveryPixel({0.75f, 0.75f, 0.75f, 1.0f});
    std::remove((dir + "/image.glsl").c_str());
    // Both files go first, since rmdir removes nothing but an empty folder.
    std::remove((dir + "/prog.json").c_str());
    rmdir(folder);
}

TEST_F(Programs, ErrorsGiveOneMessageAndNoImage) {
    const std::string white = mainImage("o = vec4(1.0);");
    const struct {
        const char* what;
        std::string text;
        // Knobs set before the program text, for errors that depend on a control as well as on the
        // program.
        std::vector<std::pair<std::string, std::string>> settings;
        double frame;
        std::string error;
    } cases[] = {
        {"unknown shape",
         R"({"shader": {}})",
         {},
         1,
         "not a Shadertoy program: expected {\"Shader\": {...}}, or a shader object with \"renderpass\" (alone or as "
         "the one element of a list)"},
        {"Cube A",
         program({json{{"type", "cubemap"}, {"name", "Cube A"}, {"code", ""}}, pass("image", kImageId, white)}),
         {},
         1,
         "Cube A: passes of type \"cubemap\" are not supported (only image, buffer and common)"},
        {"webcam",
         program({pass("image", kImageId, white, json::array({json{{"id", 1}, {"ctype", "webcam"}, {"channel", 3}}}))}),
         {},
         1,
         "Image: channel 3: webcam inputs are not supported (only buffer, texture and keyboard)"},
        {"five textures",
         program({pass("buffer", kBufferA, white, json::array({texture(0, "a"), texture(1, "b")})),
                  pass("image", kImageId, white, json::array({texture(0, "c"), texture(1, "d"), texture(2, "e")}))}),
         {},
         1,
         "the program reads 5 textures; the node has four image inputs"},
        {"numiterations",
         program({counter(), showA()}),
         {{"numiterations", "2"}},
         1,
         "numiterations must be 1 for a Shadertoy program (its buffers carry state from frame to frame)"},
        {"a frame before start_frame",
         program({counter(), showA()}),
         {{"start_frame", "1001"}},
         1000,
         "the program starts at frame 1001 (start_frame); frame 1000 is before it"},
        {"a compile error in a buffer",
         program({pass("common", 0, "float one() { return 1.0; }\n"),
                  pass("buffer", kBufferA, mainImage("o = vec4(one());\no = undeclared;")), showA()}),
         {},
         1,
         "fragment shader does not compile: Buffer A: line 3: error: `undeclared' undeclared"},
        {"a compile error in Common",
         program({pass("common", 0, "float one() { return 1.0; }\nfloat two() { return nothing; }\n"), showA()}),
         {},
         1,
         "fragment shader does not compile: Common: line 2: error: `nothing' undeclared"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        for (const auto& s : c.settings) set(s.first, s.second);
        set("fragment_shader_code", c.text);
        render(c.frame);
        ASSERT_TRUE(node->hasError());
        EXPECT_EQ(node->errorMessage(), c.error);
        // An error has to leave no pixels behind, not merely a message beside an image.
        EXPECT_TRUE(image().empty());
    }
}

// A buffer whose every frame depends on all frames before it, in a way a lost or repeated frame shows.
std::string feedbackProgram() {
    // iFrame 0 seeds each pixel from its position; later frames mix the last value, the frame
    // number and the mouse, and fract keeps the result below 1. At pixel (0, 0) red starts at 0.5
    // / 4 = 0.125 and, with the mouse at 0, becomes 0.125 * 1.37 + 0.11 = 0.28125.
    return program(
        {pass("buffer", kBufferA,
              mainImage("vec4 last = texelFetch(iChannel0, ivec2(p), 0);\n"
                        "o = iFrame == 0 ? vec4(p.x / 4.0, p.y / 2.0, 0.5, 1.0)\n"
                        "    : fract(last * 1.37 + vec4(0.11, 0.07, 0.03, 0.0) * float(iFrame) + iMouse.x);"),
              {input(kBufferA, 0)}),
         showA()});
}

TEST_F(Programs, AFrameIsTheSameWhicheverWayItWasReached) {
    set("fragment_shader_code", feedbackProgram());
    // The reference for the rest of the test: frame n is at index n - 1.
    std::vector<std::vector<float>> inOrder;
    for (int frame = 1; frame <= 10; ++frame) {
        const std::string printed = render(frame);
        // Each frame directly follows the last one rendered, so the buffers are already in the
        // right state and nothing has to be run first.
        EXPECT_EQ(printed.find("simulating"), std::string::npos) << printed;
        inOrder.push_back(image());
    }
    // If neighbouring frames looked alike, the comparisons below could not show an image that is
    // one frame off.
    EXPECT_NE(inOrder[8], inOrder[9]);

    SetUp();
    set("fragment_shader_code", feedbackProgram());
    // A new node has no state, so frames 1 to 9 must run before frame 10 can.
    EXPECT_NE(render(10).find("Shaderwick: program: simulating 9 frames (1 to 9) before frame 10"), std::string::npos);
    EXPECT_EQ(image(), inOrder[9]);

    SetUp();
    set("fragment_shader_code", feedbackProgram());
    render(5);
    EXPECT_EQ(image(), inOrder[4]);
    // Buffers hold the state after frame 5 and cannot be stepped back, so the node clears them and
    // runs frames 1 and 2 again.
    EXPECT_NE(render(3).find("simulating 2 frames (1 to 2) before frame 3"), std::string::npos);
    EXPECT_EQ(image(), inOrder[2]);
    render(3);  // the same frame again starts over too
    EXPECT_EQ(image(), inOrder[2]);
    render(4);
    // Frame 4 continues from the second render of frame 3, so that restart must also have left the
    // right state in the buffers.
    EXPECT_EQ(image(), inOrder[3]);

    // A control's change starts the simulation again; changing it back gives the first images back.
    set("mouseposition", "1 0");
    // Frame 5 would follow frame 4 without simulation; the four simulated frames are due to the
    // mouse alone.
    EXPECT_NE(render(5).find("simulating 4 frames (1 to 4) before frame 5"), std::string::npos);
    EXPECT_NE(image(), inOrder[4]);
    set("mouseposition", "0 0");
    render(6);
    // Frame 5 was made with the other mouse position. Continuing from its buffers would carry that
    // into frame 6, so a match shows that the simulation started over.
    EXPECT_EQ(image(), inOrder[5]);
}

TEST_F(Programs, EveryObjectOfAProgramIsDeletedWhenTheTextIsNoLongerOne) {
    const std::string plain = "void main() { gl_FragColor = vec4(0.5); }";
    set("fragment_shader_code", plain);
    render(1);
    ASSERT_TRUE(node->contextReady);
    // Counted after a plain shader has rendered, so whatever the node keeps for such a text is
    // already in the baseline.
    const GlObjectCount before = liveGlObjects(node->window);

    set("fragment_shader_code", feedbackProgram());
    render(2);
    ASSERT_FALSE(node->hasError()) << node->errorMessage();
    const GlObjectCount during = liveGlObjects(node->window);
    // Two programs, two textures with a framebuffer each for Buffer A, and the keyboard's texture.
    EXPECT_EQ(during.programs, before.programs + 1);
    // Buffer A reads itself, so it needs one texture to read the last frame from while it writes
    // the other. The program count rises by just one because the plain shader's program is gone.
    EXPECT_EQ(during.textures, before.textures + 3);
    EXPECT_EQ(during.framebuffers, before.framebuffers + 2);

    set("fragment_shader_code", plain);
    render(3);
    const GlObjectCount after = liveGlObjects(node->window);
    // The same plain text is back, so a higher total would be an object the program left behind.
    EXPECT_EQ(after.total(), before.total());
    EXPECT_EQ(after.programs, before.programs);
}

// A w x h image on a node input whose channel z at (x, y) is x + 10 y + 100 z.
std::unique_ptr<host::MemoryIop> indexImage(int w, int h) {
    std::unique_ptr<host::MemoryIop> image(new host::MemoryIop(Format(w, h), Box(0, 0, w, h), Mask_RGBA));
    // Counts channels in the set's order, red 0 to alpha 3. At (2, 1) blue is 2 + 10 + 200 = 212,
    // so a value tells its column, row and channel while the width and height stay at ten or less.
    int z = 0;
    for (Channel channel : ChannelSet(Mask_RGBA)) {
        std::vector<float> plane(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                plane[static_cast<size_t>(y) * w + x] = static_cast<float>(x + 10 * y + 100 * z);
        image->setPlane(channel, std::move(plane));
        ++z;
    }
    return image;
}

TEST_F(Programs, TextureInputsAreTheNodesInputsAndTheKeyboardIsZeros) {
    const std::unique_ptr<host::MemoryIop> plate = indexImage(kWidth, kHeight);
    const json keyboard = {{"id", 33}, {"ctype", "keyboard"}, {"channel", 1}};
    // The plate is on channel 2 yet must arrive from node input 0: the first texture of a program
    // takes the first input, whatever its channel.
    const auto plateInput = [](const char* vflip) {
        return json{{"id", 17},
                    {"ctype", "texture"},
                    {"channel", 2},
                    {"src", "/media/a/plate.png"},
                    {"sampler", {{"filter", "nearest"}, {"wrap", "clamp"}, {"vflip", vflip}}}};
    };
    const struct {
        const char* vflip;
        // With vflip "true" the shader's row y is the input's row y; with "false" the rows are
        // turned over.
        bool flipped;
    } cases[] = {{"true", false}, {"false", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vflip);
        SetUp();
        // Connected after SetUp(), which has just made a new node.
        node->set_input(0, plate.get());
        set("fragment_shader_code",
            program({pass(
                "image", kImageId,
                mainImage("vec4 t = texelFetch(iChannel2, ivec2(p), 0);\n"
                          "vec4 k = texture(iChannel1, vec2(0.5));\n"
                          "o = vec4(t.x, t.z + k.x + k.w, iChannelResolution[1].x + iChannelResolution[2].x, 0.0);"),
                json::array({keyboard, plateInput(c.vflip)}))}));
        const std::string printed = render(1);
        EXPECT_NE(printed.find("Shaderwick: program: input 0 stands for '/media/a/plate.png'"), std::string::npos)
            << printed;
        ASSERT_FALSE(node->hasError()) << node->errorMessage();
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // Of two rows, y = 0 reads row 1 when flipped, so column 2 expects 12 instead of
                // 2.
                const int row = c.flipped ? kHeight - 1 - y : y;
                // Green is the plate's blue plus the keyboard's red and alpha, so a keyboard texel
                // with alpha 1 would show as one too many. The third value adds the keyboard's
                // width of 256 to the plate's 4.
                const Rgba expected = {static_cast<float>(x + 10 * row), static_cast<float>(x + 10 * row + 200),
                                       256.0f + kWidth, 1.0f};
                EXPECT_EQ(pixel(x, y), expected) << x << "," << y;
            }
        }
    }
}

TEST_F(Programs, ShadertoysClockStartsAtStartFrameForEveryTextBuiltByItsRules) {
    const std::string shadertoy = mainImage("o = vec4(float(iFrame), iTime, iChannelTime[1], iDate.w);");
    const std::string nodeRules = "void main() { gl_FragColor = vec4(iFrame, iTime, 0.0, 1.0); }";
    const std::string programText = program({pass("image", kImageId, shadertoy)});
    const struct {
        const char* what;
        std::string profile;
        std::string text;
        int startFrame;
        double frame;
        // From start 1001, frame 1049 is iFrame 48, and 48 / 24 frames a second is 2 seconds, also
        // for iChannelTime and iDate.w. The program has 1 in alpha because its Image pass does not
        // keep the 2 it writes. Its profile is "node", yet its clock starts at start_frame.
        Rgba expected;
    } cases[] = {
        {"Shadertoy's rules", "shadertoy", shadertoy, 1001, 1049, {48.0f, 2.0f, 2.0f, 2.0f}},
        {"Shadertoy's rules by auto", "auto", shadertoy, 1001, 1001, {0.0f, 0.0f, 0.0f, 0.0f}},
        {"start_frame 0 gives the frame back", "shadertoy", shadertoy, 0, 12, {12.0f, 0.5f, 0.5f, 0.5f}},
        {"a program", "node", programText, 1001, 1049, {48.0f, 2.0f, 2.0f, 1.0f}},
        {"the node's rules keep the frame", "node", nodeRules, 1001, 1049, {1049.0f, 1049.0f / 24.0f, 0.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        set("profile", c.profile);
        set("start_frame", std::to_string(c.startFrame));
        set("fragment_shader_code", c.text);
        render(c.frame);
        ASSERT_FALSE(node->hasError()) << node->errorMessage();
        // 1049 / 24 has no exact float, so a small difference is allowed.
        expectEveryPixel(c.expected, 1e-4f);
    }
}

TEST_F(Programs, AnInputWithoutAlphaIsOpaqueUnderShadertoysRules) {
    std::unique_ptr<host::MemoryIop> rgb(
        new host::MemoryIop(Format(kWidth, kHeight), Box(0, 0, kWidth, kHeight), Mask_RGB));
    // Red, green and blue are filled and alpha has no plane, so the value the shader reads for it
    // is the node's choice.
    for (Channel z : ChannelSet(Mask_RGB)) rgb->setPlane(z, std::vector<float>(kWidth * kHeight, 0.5f));
    const std::string shadertoy = mainImage("o = vec4(texture(iChannel0, vec2(0.5)).a);");
    const json input0 = {{"id", 5}, {"ctype", "texture"}, {"channel", 0}, {"src", "plate.jpg"}};
    const struct {
        const char* what;
        std::string profile;
        std::string text;
        // What the shader reads as the input's alpha: 1 under Shadertoy's rules and in a program,
        // 0 under the node's own.
        float alpha;
    } cases[] = {
        {"Shadertoy's rules", "shadertoy", shadertoy, 1.0f},
        {"a program", "node", program({pass("image", kImageId, shadertoy, json::array({input0}))}), 1.0f},
        {"the node's rules", "node", "void main() { gl_FragColor = vec4(texture2D(iChannel0, vec2(0.5)).a); }", 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        node->set_input(0, rgb.get());
        set("profile", c.profile);
        set("fragment_shader_code", c.text);
        render(1);
        ASSERT_FALSE(node->hasError()) << node->errorMessage();
        // The shader copies the alpha it read into red as well, and red is checked because a
        // program's output alpha is 1 in any case. One pixel is enough, as the sample point is
        // constant.
        EXPECT_EQ(pixel(1, 1)[0], c.alpha);
    }
}

TEST_F(Programs, FilterAndWrapControlsSampleTheInputs) {
    // Input 0 holds x + 10 y in red; sampled between columns 0 and 1 (u = 0.3) and left of the image (u = -0.05),
    // on the centre of row 0.
    const std::unique_ptr<host::MemoryIop> plate = indexImage(kWidth, kHeight);
    // With two rows, v = 0.25 is exactly the centre of row 0, so linear filtering mixes in nothing
    // of row 1 and its added 10.
    const std::string text =
        "uniform sampler2D iChannel0;\n"
        "void main() { gl_FragColor = vec4(texture2D(iChannel0, vec2(0.3, 0.25)).x, "
        "texture2D(iChannel0, vec2(-0.05, 0.25)).x, 0.0, 1.0); }";
    const struct {
        const char* filter;
        const char* wrap;
        // Linear gives 0.7 between columns 0 and 1. To the left, repeat brings in column 3 as 3 *
        // 0.7 = 2.1, while clamp and mirror both find column 0 there and give 0.
        float between, left;
    } cases[] = {
        {"linear", "clamp", 0.7f, 0.0f},   {"nearest", "clamp", 1.0f, 0.0f}, {"linear", "repeat", 0.7f, 2.1f},
        {"nearest", "repeat", 1.0f, 3.0f}, {"mipmap", "mirror", 0.7f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + c.wrap);
        SetUp();
        node->set_input(0, plate.get());
        set("filter0", c.filter);
        set("wrap0", c.wrap);
        set("fragment_shader_code", text);
        render(1);
        ASSERT_FALSE(node->hasError()) << node->errorMessage();
        expectEveryPixel({c.between, c.left, 0.0f, 1.0f}, 0.02f);
    }
}

}  // namespace
