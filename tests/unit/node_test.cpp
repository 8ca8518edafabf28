// The node without a GL context: registration through the plug-in, defaults, inputs, controls, the pixel
// engine and the hash.
#include <DDImage/CameraOp.h>
#include <DDImage/Host.h>
#include <DDImage/NukeWrapper.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "common/messages.h"
#include "node/shaderwick.h"
#include "shader/default_texts.h"
#include "shader/profile.h"
#include "support/stream_capture.h"

using namespace DD::Image;

namespace {

std::string pluginPath() { return std::string(SHADERWICK_BUILD_DIR) + "/Shaderwick.so"; }

// Declares no controls: tests that go through set_knob or knob() must call build_knobs()
// themselves. The node is the bare class, not the wrapper the host gets, so its members can be
// reached directly.
std::unique_ptr<Shaderwick> newNode() { return std::unique_ptr<Shaderwick>(new Shaderwick(nullptr)); }

// A Shaderwick with its output buffer holding a W x H read-back whose pixel p has components
// (p, p + 0.25, p + 0.5, p + 0.75).
std::unique_ptr<Shaderwick> nodeWithPixels(int w, int h) {
    // Fills the store by hand, so engine() can be tested as if a render had been read back, with
    // no GL call for the pixels.
    auto node = newNode();
    node->outputBuffer.reset(new Framebuffer());
    node->outputBuffer->setSize(w, h);
    // Four floats per pixel, row after row. In a 4 x 3 image, row 2 column 1 is pixel 9, starts at
    // float 36 and holds 9, 9.25, 9.5, 9.75. Each component differs, so a mixed-up channel or
    // pixel shows, and quarters are exact in float at these sizes.
    float* pixels = node->outputBuffer->allocatePixels(node->outputBuffer->pixelCount(), 4);
    for (int p = 0; p < w * h; ++p) {
        for (int c = 0; c < 4; ++c) pixels[4 * p + c] = static_cast<float>(p) + 0.25f * static_cast<float>(c);
    }
    return node;
}

}  // namespace

TEST(Registration, PluginRegistersTheClassAndBuildsAWrappedNode) {
    std::string error;
    // Loading the plug-in comes first because the class is looked up by name afterwards, and this
    // binary reaches the registered class through the shared library.
    ASSERT_TRUE(host::loadPlugin(pluginPath(), &error)) << error;
    const Op::Description* description = Op::Description::find("Shaderwick");
    ASSERT_NE(description, nullptr);
    EXPECT_STREQ(description->menu, "Image/Filter/Shaderwick");

    Node node("Shaderwick1");
    Op* op = host::createOp("Shaderwick", &node, &error);
    ASSERT_NE(op, nullptr) << error;
    // What the host gets is the wrapper, with the node inside it as wrapped_iop(). Calls such as
    // Class() and input_label() below are therefore made on the wrapper.
    auto* wrapper = dynamic_cast<NukeWrapper*>(op);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_NE(wrapper->wrapped_iop(), nullptr);
    EXPECT_STREQ(op->Class(), "Shaderwick");
    EXPECT_STREQ(op->displayName(), "Shaderwick");
    EXPECT_STREQ(op->node_help(), "Shaderwick shader execution node");
    EXPECT_EQ(op->minimum_inputs(), 1);
    // Four images and the camera take inputs 0 to 4, so the mask the wrapper adds is input 5.
    EXPECT_EQ(op->maximum_inputs(), 6) << "the node's five and the wrapper's mask";
    EXPECT_STREQ(op->input_label(5, nullptr), "mask");

    // Control defaults as the host reads them from the bound members.
    const std::pair<const char*, const char*> defaults[] = {
        {"use_input0_format", "false"},
        {"debug", "false"},
        {"autocleanup", "true"},
        {"shader_file", ""},
        {"framerate", "24"},
        {"mouseposition", "0 0"},
        {"numiterations", "1"},
        {"fragment_shader_code", kDefaultFragmentText},
    };
    // Compared as text because that is the form to_text() gives for each type: 24.0f reads as 24,
    // the two mouse coordinates as 0 0, and an unset file as an empty string.
    for (const auto& d : defaults) {
        Knob* k = op->knob(d.first);
        ASSERT_NE(k, nullptr) << d.first;
        EXPECT_EQ(k->to_text(), d.second) << d.first;
    }
    host::destroyOp(op);
}

TEST(NodeDefaults, NewNodeHoldsEveryDefault) {
    auto node = newNode();
    EXPECT_TRUE(node->formats.format()->is_none());
    EXPECT_TRUE(node->formats.fullSizeFormat()->is_none());
    EXPECT_FALSE(node->useInput0Format);
    EXPECT_STREQ(node->shaderFile, "");
    EXPECT_TRUE(node->timeDependent);
    EXPECT_FALSE(node->debug);
    EXPECT_TRUE(node->autoCleanup);
    EXPECT_STREQ(node->vertexShaderSource, kVertexShaderText);
    EXPECT_STREQ(node->fragmentShaderCode, kDefaultFragmentText);
    // A new node can already be compiled: compileSource holds the default text although neither
    // shaderCode nor cleanedCode has been filled.
    EXPECT_STREQ(node->compileSource, kDefaultFragmentText);
    EXPECT_TRUE(node->shaderCode.empty());
    EXPECT_TRUE(node->cleanedCode.empty());
    EXPECT_EQ(node->frameRate, 24.0f);
    EXPECT_EQ(node->mousePosition[0], 0.0f);
    EXPECT_EQ(node->mousePosition[1], 0.0f);
    EXPECT_EQ(node->numIterations, 1);
    EXPECT_EQ(node->profile, 0) << "auto";
    EXPECT_FALSE(node->shadertoyInUse);
    // From here on the test checks that construction makes no buffers, window or program, so a
    // node can be created where no GL context exists.
    EXPECT_TRUE(node->inputBuffers.empty());
    EXPECT_EQ(node->outputBuffer, nullptr);
    EXPECT_EQ(node->feedbackBuffer, nullptr);
    EXPECT_EQ(node->window, nullptr);
    EXPECT_EQ(node->program, 0u);
    EXPECT_FALSE(node->contextReady);
    EXPECT_FALSE(node->programReady);
    EXPECT_FALSE(node->renderTargetsReady);
    // Camera values before the first capture: zeros and identity matrices.
    EXPECT_EQ(node->camera.focalLength, 0.0f);
    EXPECT_EQ(node->camera.position[2], 0.0f);
    for (const float* m : {node->camera.matrix, node->camera.matrixInv, node->camera.projection}) {
        // In a 4 x 4 matrix stored as 16 floats the diagonal is at 0, 5, 10 and 15, the multiples
        // of 5, so the check holds for row and column order alike.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;
    }
}

TEST(NodeInputs, LabelsAndDefaultInputs) {
    auto node = newNode();
    char buffer[32] = "unused";
    // The last two entries are for inputs 5 and 6, past the node's own five: they get the plain
    // label without a number.
    const char* labels[] = {"iTexture0", "iTexture1", "iTexture2", "iTexture3", "cam", "iTexture", "iTexture"};
    for (int n = 0; n < 7; ++n) EXPECT_STREQ(node->input_label(n, buffer), labels[n]) << n;
    EXPECT_EQ(node->default_input(4), nullptr);
    Op* black = node->default_input(0);
    ASSERT_NE(black, nullptr);
    EXPECT_NE(dynamic_cast<Black*>(black), nullptr);
}

// Input 4 takes a camera and refuses both an image and null; input 2 takes an image and refuses a
// camera. The lines are printed whether or not the input is admitted, and the second one only for
// input 4.
TEST(NodeInputs, TestInputAdmitsOnlyACameraOnInputFourAndPrintsItsLines) {
    auto node = newNode();
    CameraOp camera(nullptr);
    Black image(nullptr);
    struct Case {
        int n;
        Op* op;
        bool admitted;
        std::vector<std::string> lines;
    } cases[] = {
        {4, &image, false, {"tried to connect input: 4", "tried to connect cam input"}},
        {4, &camera, true, {"tried to connect input: 4", "tried to connect cam input"}},
        {4, nullptr, false, {"tried to connect input: 4", "tried to connect cam input"}},
        {2, &image, true, {"tried to connect input: 2"}},
        {2, &camera, false, {"tried to connect input: 2"}},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so the lines compared come from that one call.
        StreamCapture out;
        EXPECT_EQ(node->test_input(c.n, c.op), c.admitted) << c.n;
        EXPECT_EQ(out.lines(), c.lines);
    }
}

TEST(NodeControls, DeclaresTheControlsInOrder) {
    // One declared control. The pointer is the address of the member the control is bound to, so a
    // control bound to the wrong member fails even when its name and type are right.
    struct Recorded {
        int type, store;
        void* pointer;
        std::string name, label;
        std::intptr_t extra;
        std::uint64_t flags;
        bool operator==(const Recorded& o) const {
            return type == o.type && store == o.store && pointer == o.pointer && name == o.name && label == o.label &&
                   extra == o.extra && flags == o.flags;
        }
    };
    // Takes the place of the host's closure: knobs() calls it once per control, and it writes down
    // the arguments instead of making anything.
    struct Recorder : Knob_Closure {
        std::vector<Recorded> calls;
        Knob* operator()(int type, StoreType store, void* p, const char* name, const char* label,
                         const void* extra) override {
            calls.push_back({type, store, p, name ? name : "<none>", label ? label : "<none>",
                             reinterpret_cast<std::intptr_t>(extra), 0});
            // No Knob exists here, so knobs() has to work when the closure hands back null.
            return nullptr;
        }
        // Flags arrive in a separate call after the control they belong to, so they are added to
        // the latest entry. A flag set before the first control would find calls empty.
        void setFlags(Knob::FlagMask f) override { calls.back().flags |= f; }
    } recorder;

    auto node = newNode();
    node->knobs(recorder);
    Shaderwick& n = *node;
    // The order is part of the check, since entries are compared by position. A new control needs
    // a row here at its place, and parameterControls() in the parameter tests relies on wrap3
    // coming last.
    const std::vector<Recorded> expected = {
        {17, 9, &n.formats, "format", "<none>", 0, 0},
        {6, 5, &n.useInput0Format, "use_input0_format", "Use format of input 0", 0, 0},
        {6, 5, &n.debug, "debug", "Debug logging", 0, 0x1000},
        {6, 5, &n.autoCleanup, "autocleanup", "Auto-clean shader code", 0, 0},
        {2, 2, &n.shaderFile, "shader_file", "Shader file", 0, 0x1000},
        {26, 18, nullptr, "<none>", "<none>", 0, 0},
        {28, 2, &n.fragmentShaderCode, "fragment_shader_code", "Fragment Shader", 100, 0x100},
        {32, 18, nullptr, "recompile_shader", "Recompile Shader", 0, 0x1000},
        {26, 18, nullptr, "<none>", "<none>", 0, 0},
        {8, 1, &n.frameRate, "framerate", "Frame rate", 0, 0},
        {12, 1, n.mousePosition, "mouseposition", "Mouse position", 0, 0},
        {3, 3, &n.numIterations, "numiterations", "Number of iterations", 0, 0},
        {4, 3, &n.profile, "profile", "Shader profile", reinterpret_cast<std::intptr_t>(kProfileNames), 0},
        {3, 3, &n.startFrame, "start_frame", "Start frame", 0, 0},
        {4, 3, &n.inputFilter[0], "filter0", "Filter 0", reinterpret_cast<std::intptr_t>(kFilterNames), 0},
        {4, 3, &n.inputWrap[0], "wrap0", "Wrap 0", reinterpret_cast<std::intptr_t>(kWrapNames), 0},
        {4, 3, &n.inputFilter[1], "filter1", "Filter 1", reinterpret_cast<std::intptr_t>(kFilterNames), 0},
        {4, 3, &n.inputWrap[1], "wrap1", "Wrap 1", reinterpret_cast<std::intptr_t>(kWrapNames), 0},
        {4, 3, &n.inputFilter[2], "filter2", "Filter 2", reinterpret_cast<std::intptr_t>(kFilterNames), 0},
        {4, 3, &n.inputWrap[2], "wrap2", "Wrap 2", reinterpret_cast<std::intptr_t>(kWrapNames), 0},
        {4, 3, &n.inputFilter[3], "filter3", "Filter 3", reinterpret_cast<std::intptr_t>(kFilterNames), 0},
        {4, 3, &n.inputWrap[3], "wrap3", "Wrap 3", reinterpret_cast<std::intptr_t>(kWrapNames), 0},
    };
    // A fatal check, because the loop below indexes both lists and would run past the end of the
    // shorter one.
    ASSERT_EQ(recorder.calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(recorder.calls[i] == expected[i]) << "control " << i + 1;

    // The names a parameter's control may not take are exactly the fixed controls declared.
    std::vector<std::string> declared;
    for (const Recorded& call : recorder.calls)
        if (call.name != "<none>") declared.push_back(call.name);
    // A control added to knobs() but not to fixedControlNames() fails here. Without that match, a
    // uniform of the same name could claim a second control under it, where debug now becomes
    // u_debug.
    EXPECT_EQ(n.fixedControlNames(), declared);
}

TEST(NodeControls, KnobChangedReactsInOrderWithoutAContext) {
    Node hostNode("n");
    std::string error;
    ASSERT_TRUE(host::loadPlugin(pluginPath(), &error)) << error;
    // Driven through a node of our own so its members are visible; controls declared as the host does.
    auto node = newNode();
    node->build_knobs();
    struct Case {
        const char* name;
        const char* value;
        bool clearsProgramReady;
    } cases[] = {
        {"fragment_shader_code", "void main(){}", true},
        {"autocleanup", "false", true},
        {"recompile_shader", "", true},
        {"format", "640x480", true},
        {"use_input0_format", "true", true},
        {"debug", "true", false},
        {"framerate", "25", false},
        {"mouseposition", "3 4", false},
        {"numiterations", "3", false},
        {"profile", "shadertoy", true},
    };
    for (const Case& c : cases) {
        // Set to true again before each case, so a cleared flag can only come from the control
        // being changed and not from an earlier one.
        node->programReady = true;
        ASSERT_TRUE(node->set_knob(c.name, c.value, &error)) << c.name << ": " << error;
        // Text, cleaning, profile and format changes need a new build. Frame rate, mouse,
        // iterations and debug must leave the program alone, or each small edit would cost a
        // compile.
        EXPECT_EQ(node->programReady, !c.clearsProgramReady) << c.name;
    }
    EXPECT_EQ(node->frameRate, 25.0f);
    EXPECT_EQ(node->mousePosition[1], 4.0f);
    EXPECT_EQ(node->numIterations, 3);
    // The member stores the index into auto, node, shadertoy, so shadertoy is 2; to_text() turns
    // it back into the name.
    EXPECT_EQ(node->profile, 2);
    EXPECT_EQ(node->knob("profile")->to_text(), "shadertoy");
    EXPECT_FALSE(node->set_knob("profile", "toy", &error));
    EXPECT_EQ(error,
              "bad value 'toy' for control 'profile': expected one of auto, node, shadertoy (or an index from 0 to 2)");
    EXPECT_EQ(node->formats.format()->width(), 640);
    EXPECT_EQ(node->window, nullptr) << "the recompile button without a context only clears programReady";
}

TEST(NodeControls, KnobChangedAnswersOneForTheControlsItHandles) {
    // 1 tells the host that the node handled the change; other controls get the base class's answer.
    auto node = newNode();
    node->build_knobs();
    // Keeps anything written to standard error out of the test log; its text is not checked here.
    StreamCapture quiet(std::cerr);
    for (const char* name :
         {"shader_file", "fragment_shader_code", "autocleanup", "recompile_shader", "format", "use_input0_format"}) {
        Knob* knob = node->knob(name);
        ASSERT_NE(knob, nullptr) << name;
        EXPECT_EQ(node->knob_changed(knob), 1) << name;
    }
    for (const char* name : {"debug", "framerate", "mouseposition", "numiterations"}) {
        Knob* knob = node->knob(name);
        ASSERT_NE(knob, nullptr) << name;
        // The qualified call bypasses the override and asks the base class itself, so the test
        // needs no fixed number for its answer.
        EXPECT_EQ(node->knob_changed(knob), node->Iop::knob_changed(knob)) << name;
    }
}

TEST(NodeControls, ShaderFileReplacesTheTextOnceAndAnUnreadableFileKeepsIt) {
    auto node = newNode();
    node->build_knobs();
    const std::string path = testing::TempDir() + "/node_test_shader.glsl";
    // Without a final newline, the comparison below also shows that loading adds nothing to the
    // text.
    const std::string text = "void mainImage(out vec4 c, in vec2 p) { c = vec4(1.0); }";  // no final newline
    std::string error;
    {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    node->programReady = true;
    ASSERT_TRUE(node->set_knob("shader_file", path, &error)) << error;
    EXPECT_EQ(std::string(node->fragmentShaderCode), text);
    // Setting the file has the same effect as editing the text: the program has to be built again.
    EXPECT_FALSE(node->programReady);

    // Later edits of the file on disk do not reach the node until the control is set again.
    {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("changed", f);
        std::fclose(f);
    }
    EXPECT_EQ(std::string(node->fragmentShaderCode), text);

    // A missing file leaves the text as it was and names the file on standard error.
    StreamCapture err(std::cerr);
    // The change itself still succeeds, because the path is a valid value for the control; the
    // failed read shows only on standard error.
    ASSERT_TRUE(node->set_knob("shader_file", path + ".missing", &error)) << error;
    EXPECT_EQ(std::string(node->fragmentShaderCode), text);
    EXPECT_NE(err.text().find(path + ".missing"), std::string::npos);
    EXPECT_EQ(err.lines().size(), 1u);

    // An existing empty file empties the text.
    {
        // Opening with "w" and closing at once leaves the file there with length zero. This must
        // be told apart from a missing file: here the text becomes empty, there it is kept.
        FILE* f = std::fopen(path.c_str(), "w");
        std::fclose(f);
    }
    ASSERT_TRUE(node->set_knob("shader_file", path, &error)) << error;
    EXPECT_STREQ(node->fragmentShaderCode, "");
    std::remove(path.c_str());
}

TEST(NodeLog, LogMessagePrintsOnlyWithDebug) {
    auto node = newNode();
    {
        StreamCapture out;
        node->logMessage("hello");
        node->logMessage("");
        EXPECT_EQ(out.text(), "");
    }
    node->debug = true;
    StreamCapture out;
    node->logMessage("hello");
    node->logMessage("");
    // With debug on, an empty message still ends its line, which gives the second newline.
    EXPECT_EQ(out.text(), "hello\n\n");
}

TEST(Engine, RowsFromTheReadBackStore) {
    struct Case {
        const char* what;
        int y, x, r;
        std::vector<int> pixels;  // the pixel each column x..r-1 reads, -1 for 0 in every channel
    };
    // W = 4, H = 3. Columns and rows outside the image read 0, never a neighbouring row's pixels: an input's
    // data window may be larger than its format (overscan), and the node's box is then that window.
    const Case cases[] = {
        {"row 0", 0, 0, 4, {0, 1, 2, 3}},
        {"row 2", 2, 1, 4, {9, 10, 11}},
        {"columns at W and past it on row 1 read 0, not row 2", 1, 2, 6, {6, 7, -1, -1}},
        {"row H reads 0", 3, 0, 4, {-1, -1, -1, -1}},
        {"row H - 1 at column W reads 0", 2, 3, 5, {11, -1}},
        {"negative row reads 0", -1, 0, 2, {-1, -1}},
        {"negative columns on row 1 read 0, not row 0", 1, -2, 1, {-1, -1, 4}},
        {"overscan on both sides", 0, -4, 8, {-1, -1, -1, -1, 0, 1, 2, 3, -1, -1, -1, -1}},
        {"x equal to r writes nothing", 1, 2, 2, {}},
        {"x above r writes nothing", 1, 3, 1, {}},
    };
    auto node = nodeWithPixels(4, 3);
    for (const Case& c : cases) {
        Row row(-4, 8);
        // writable() is indexed by column, so the row's memory starts at -4. The -1 marks
        // untouched floats, as neither the pixels nor the 0 used outside the image can equal it.
        for (Channel z : ChannelSet(Mask_RGBA)) std::fill(row.writable(z) - 4, row.writable(z) + 8, -1.0f);
        node->engine(c.y, c.x, c.r, Mask_RGBA, row);
        for (int X = -4; X < 8; ++X) {
            // The span runs from x up to but not including r; columns beyond it must still hold
            // the -1 mark.
            const bool inSpan = X >= c.x && X < c.r;
            const int p = inSpan ? c.pixels[X - c.x] : 0;
            for (int k = 0; k < 4; ++k) {
                const float expected = !inSpan ? -1.0f : p < 0 ? 0.0f : static_cast<float>(p) + 0.25f * k;
                // Channels are numbered from 1, so component k = 0 is read back from channel 1,
                // which is red.
                EXPECT_EQ(row[static_cast<Channel>(k + 1)][X], expected)
                    << c.what << " column " << X << " channel " << k;
            }
        }
    }

    // A reversed span writes nothing also before any read-back.
    {
        // This node has no output buffer, the case that otherwise fills with 0.18. The span from 3
        // to 1 must stay untouched, so the fill has to respect x and r too.
        auto fresh = newNode();
        Row row(0, 4);
        float* red = row.writable(Chan_Red);
        std::fill(red, red + 4, -1.0f);
        fresh->engine(0, 3, 1, Mask_RGBA, row);
        for (int X = 0; X < 4; ++X) EXPECT_EQ(row[Chan_Red][X], -1.0f) << X;
    }

    // No output buffer, and an output buffer without read-back: every requested channel reads 0.18,
    // channels above 4 included.
    auto fresh = newNode();
    auto validated = newNode();
    // A buffer that exists but never had allocatePixels() called: engine() must look for the
    // pixels, not just for the buffer.
    validated->outputBuffer.reset(new Framebuffer());
    for (Shaderwick* n : {fresh.get(), validated.get()}) {
        ChannelSet channels(Mask_RGBA);
        // Channel 7 lies outside RGBA. It gets the 0.18 here, though with a read-back in place the
        // last check below expects it to be left alone.
        channels += static_cast<Channel>(7);
        Row row(0, 3);
        n->engine(5, 0, 3, channels, row);
        for (Channel z : channels)
            for (int X = 0; X < 3; ++X) EXPECT_EQ(row[z][X], 0.18f) << "channel " << z;
    }

    // Only channels above 4: the row is left unwritten.
    Row row(0, 2);
    float* seven = row.writable(static_cast<Channel>(7));
    seven[0] = seven[1] = -1.0f;
    // Uses the node that has pixels: the store has four components, so there is nothing for
    // channel 7 and its marks must survive.
    node->engine(0, 0, 2, ChannelSet(static_cast<Channel>(7)), row);
    EXPECT_EQ(row[static_cast<Channel>(7)][0], -1.0f);
    EXPECT_EQ(row[static_cast<Channel>(7)][1], -1.0f);
}

TEST(Engine, PixelPositionsAreSixtyFourBit) {
    // A 4096-wide image at row 2^20: the position y x W is 2^32, which wraps to 0 in 32 bits and would read row 0
    // of the store. The store holds only that row, so every column of row 2^20 lies beyond it and reads 0.
    auto node = nodeWithPixels(4096, 1);
    // Only the height is raised; the store still has the 4096 pixels of row 0. Row 2^20 thus
    // passes a check against the height, and only a comparison of the full position with the
    // store's size keeps the read inside it.
    node->outputBuffer->height = (1 << 20) + 1;
    Row row(0, 8);
    node->engine(1 << 20, 0, 8, Mask_RGBA, row);
    for (int X = 0; X < 8; ++X) {
        EXPECT_EQ(row[Chan_Red][X], 0.0f) << X;
        EXPECT_EQ(row[Chan_Alpha][X], 0.0f) << X;
    }
    Row first(4094, 4096);
    node->engine(0, 4094, 4096, Mask_RGBA, first);  // row 0 itself is there
    // Column 4095 is the last pixel in the store, so the bound must not cut off one pixel too
    // many.
    EXPECT_EQ(first[Chan_Red][4095], 4095.0f);
}

TEST(Engine, RowsFromFourThreadsEqualRowsFromOne) {
    // 61 rows do not divide evenly by four: thread 0 takes 16 rows and the others 15 each.
    const int w = 97, h = 61;
    auto node = nodeWithPixels(w, h);
    // Thread t pulls rows t, t + threads and so on, as a host calls engine() on one node from
    // several threads at once. Each thread has its own Row and writes separate rows of image, so
    // the test needs no lock and engine() must only read the node.
    auto pull = [&](int threads) {
        std::vector<float> image(static_cast<size_t>(w) * h * 4);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value, because the loop changes it while earlier threads are still
            // running.
            pool.emplace_back([&, t] {
                for (int y = t; y < h; y += threads) {
                    Row row(0, w);
                    node->engine(y, 0, w, Mask_RGBA, row);
                    for (int X = 0; X < w; ++X)
                        for (int c = 0; c < 4; ++c)
                            image[(static_cast<size_t>(y) * w + X) * 4 + c] = row[static_cast<Channel>(c + 1)][X];
                }
            });
        }
        // All threads must finish before image is returned, since they write into it by reference.
        for (auto& t : pool) t.join();
        return image;
    };
    EXPECT_EQ(pull(4), pull(1));
}

TEST(Hash, FrameEntersOnlyWhenTimeDependent) {
    auto node = newNode();
    OutputContext context;
    context.setFrame(12.0);
    node->setOutputContext(context);

    Hash built;
    // Starts from a hash that already has content, so the test also shows that append() adds to
    // what is there and does not start over.
    built.append(std::string("host"));
    Hash h = built;
    node->timeDependent = false;
    node->append(h);
    EXPECT_EQ(h, built);

    node->timeDependent = true;
    node->append(h);
    Hash expected = built;
    // The frame goes in as a double, with nothing before or after it; h still equals built at this
    // point, so one append has to account for the whole difference.
    expected.append(12.0);
    EXPECT_EQ(h, expected);
}

TEST(NodeCleaning, AutoCleanOffCompilesTheTextAsGivenAndOnPrintsTheNotice) {
    auto node = newNode();
    const std::string text = "// note\nvoid mainImage(out vec4 c, in vec2 p) { c = vec4(time); }\n";
    node->autoCleanup = false;
    node->timeDependent = true;
    // A marker: with cleaning off, cleanedCode must not be touched, so it has to read the same
    // afterwards.
    node->cleanedCode = "previous";
    {
        StreamCapture out;
        node->cleanShaderSource(text.c_str());
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_EQ(std::string(node->compileSource), text);
    // Compares pointers: compileSource must point into the node's own copy, not at the caller's
    // text, which may be gone by the time of the build.
    EXPECT_EQ(node->compileSource, node->shaderCode.c_str());
    EXPECT_EQ(node->cleanedCode, "previous");
    EXPECT_TRUE(node->timeDependent);

    node->autoCleanup = true;
    StreamCapture out;
    node->cleanShaderSource(text.c_str());
    EXPECT_EQ(out.text(), "Main function not found, appended wrapper for mainImage.\n");
    // The pointer now leads into cleanedCode, so assigning to that string later without setting
    // compileSource again could leave it dangling.
    EXPECT_EQ(node->compileSource, node->cleanedCode.c_str());
    EXPECT_FALSE(node->timeDependent) << "time is only declared by auto-cleaning, not by the text";
    EXPECT_NE(node->cleanedCode.find("uniform float time;\n"), std::string::npos);
}
