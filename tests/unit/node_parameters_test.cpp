// The node's parameter controls without a GL context: controls from the text, values across edits, the hash,
// saving and restoring, and the lines discovery prints.
#include <DDImage/Host.h>
#include <DDImage/NukeWrapper.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "node/shaderwick.h"
#include "support/stream_capture.h"

using namespace DD::Image;

namespace {

// Nine uniforms, eight controls: iTime gets none. The text mixes declarations with and without
// initializers, with and without annotations, and a debug uniform whose name a fixed control
// already holds.
const char* const kShader =
    "#version 120\n"
    "uniform float gain = 1.5; // Gain (brightness multiplier), min=0, max=4\n"
    "uniform int steps = 3;\n"
    "uniform bool invert;\n"
    "uniform vec2 offset = vec2(0.5, -0.5);\n"
    "uniform vec3 tint = vec3(1.0, 0.5, 0.25); // Tint, color\n"
    "uniform vec4 weights; // Weights, min=-1, max=1\n"
    "uniform vec4 back = vec4(0.0, 0.0, 0.0, 1.0); // colour\n"
    "uniform float iTime;\n"
    "uniform float debug;\n"
    "void main() { gl_FragColor = vec4(gain); }\n";

// Declaring the controls is part of the setup because set_knob and knob() work on declared
// controls; the constructor alone does not give the tests a list to look through.
std::unique_ptr<Shaderwick> builtNode() {
    std::unique_ptr<Shaderwick> n(new Shaderwick(nullptr));
    n->build_knobs();
    return n;
}

// ASSERT_TRUE returns from this helper only, so after a refused value the calling test is marked
// failed but still runs its remaining lines.
void set(Op& op, const std::string& name, const std::string& value) {
    std::string error;
    ASSERT_TRUE(op.set_knob(name, value, &error)) << error;
}

// Goes through set() because the gtest ASSERT macros need a function returning void. The capture
// lasts until return, so the result holds just what this one change printed.
std::string quietSet(Op& op, const std::string& name, const std::string& value) {
    StreamCapture out;
    set(op, name, value);
    return out.text();
}

// The controls after the last fixed one ("wrap3"): name, type code, value, label, range and tooltip.
std::vector<std::string> parameterControls(const Op& op) {
    std::vector<std::string> out;
    bool after = false;
    for (const auto& k : op.knob_list()) {
        if (after) {
            std::string line =
                k->name() + " " + std::to_string(k->type()) + " " + k->to_text() + " \"" + k->label() + "\"";
            // std::to_string writes six decimals, which is why a range of 0 to 4 is expected as
            // 0.000000..4.000000 while the value itself, from to_text(), stays short.
            if (k->has_range()) line += " " + std::to_string(k->range_min()) + ".." + std::to_string(k->range_max());
            if (!k->tooltip().empty()) line += " (" + k->tooltip() + ")";
            out.push_back(line);
        }
        // Updated after the test above, so wrap3 itself is left out. If wrap3 were renamed or no
        // longer the last fixed control, the lists in these tests would come out empty or with
        // fixed controls in them.
        after = after || k->is("wrap3");
    }
    return out;
}

}  // namespace

TEST(NodeParameters, EachParameterBecomesAControlAfterTheFixedOnes) {
    auto node = builtNode();
    EXPECT_TRUE(parameterControls(*node).empty()) << "the default text has no parameters";
    const std::size_t fixed = node->knob_list().size();

    quietSet(*node, "fragment_shader_code", kShader);
    // The number after each name is the control type: a vec3 or vec4 marked as a colour gets 18 or
    // 19, while the unmarked vec4 gets 9. Without an initializer the value is zero or false. The
    // debug uniform keeps its label but becomes u_debug, since the fixed control owns the plain
    // name.
    EXPECT_EQ(parameterControls(*node), (std::vector<std::string>{
                                            "gain 8 1.5 \"Gain\" 0.000000..4.000000 (brightness multiplier)",
                                            "steps 3 3 \"steps\"",
                                            "invert 6 false \"invert\"",
                                            "offset 12 0.5 -0.5 \"offset\"",
                                            "tint 18 1 0.5 0.25 \"Tint\"",
                                            "weights 9 0 0 0 0 \"Weights\" -1.000000..1.000000",
                                            "back 19 0 0 0 1 \"back\"",
                                            "u_debug 8 0 \"debug\"",
                                        }));
    EXPECT_EQ(node->knob_list().size(), fixed + 8);
    EXPECT_EQ(node->parameterControlCount, 8);
    EXPECT_EQ(node->knob("debug")->type(), BOOL_KNOB) << "the fixed control keeps its name";

    // Declaring the controls again (as a host may) gives the same list.
    node->build_knobs();
    // Eight again, not sixteen: a second declaration must replace the parameter controls and their
    // count, not add to them.
    EXPECT_EQ(parameterControls(*node).size(), 8u);
    EXPECT_EQ(node->parameterControlCount, 8);
}

TEST(NodeParameters, AParameterChangeRerendersWithoutARebuild) {
    auto node = builtNode();
    quietSet(*node, "fragment_shader_code", kShader);
    // Set by hand because there is no context to build in, and the text edit just above clears the
    // flag.
    node->programReady = true;  // as after a build
    const Hash before = node->hash();
    set(*node, "gain", "2.5");
    // Parameters keep the order of the text, so index 0 is gain. 2.5 has an exact float value, so
    // plain equality is enough.
    EXPECT_EQ(node->parameters[0]->floats[0], 2.5f);
    EXPECT_TRUE(node->programReady) << "a parameter is a uniform's value, not the program";
    EXPECT_NE(node->hash(), before) << "the host must ask for the image again";
    const Hash gain = node->hash();
    set(*node, "tint", "0 1 0");
    EXPECT_NE(node->hash(), gain);
    set(*node, "tint", "1 0.5 0.25");
    set(*node, "gain", "1.5");
    // With gain back at 1.5 and tint at 1 0.5 0.25 the hash must return to its first value: it
    // depends on the current values, not on how many edits led there.
    EXPECT_EQ(node->hash(), before);

    std::string error;
    // An int control refuses a fraction instead of rounding it, and the three-part tint below
    // refuses two numbers.
    EXPECT_FALSE(node->set_knob("steps", "2.5", &error));
    EXPECT_EQ(error, "bad value '2.5' for control 'steps': expected an integer");
    EXPECT_FALSE(node->set_knob("tint", "1 0", &error));
}

TEST(NodeParameters, ValuesSurviveEditsThatKeepNameAndType) {
    auto node = builtNode();
    quietSet(*node, "fragment_shader_code", kShader);
    set(*node, "gain", "3");
    set(*node, "steps", "7");
    set(*node, "tint", "0.1 0.2 0.3");
    set(*node, "offset", "2 2");
    set(*node, "invert", "true");

    // gain moves and loses its annotation, steps becomes a float, offset stays at a new default, tint goes,
    // invert stays, a new parameter arrives.
    quietSet(*node, "fragment_shader_code",
             "uniform vec2 offset = vec2(9.0, 9.0);\n"
             "uniform float fresh = 0.75;\n"
             "uniform float steps;\n"
             "uniform bool invert;\n"
             "uniform float gain = 1.0;\n"
             "uniform vec2 untouched = vec2(4.0);\n"
             "void main() { gl_FragColor = vec4(gain); }\n");
    // offset keeps 2 2 against the new default 9 9, and gain keeps 3 against 1.0. steps held 7 as
    // an int, but the name now belongs to a float, so it starts again at 0. vec2(4.0) fills both
    // components.
    EXPECT_EQ(parameterControls(*node), (std::vector<std::string>{
                                            "offset 12 2 2 \"offset\"",
                                            "fresh 8 0.75 \"fresh\"",
                                            "steps 8 0 \"steps\"",
                                            "invert 6 true \"invert\"",
                                            "gain 8 3 \"gain\"",
                                            "untouched 12 4 4 \"untouched\"",
                                        }));
    EXPECT_EQ(node->knob("tint"), nullptr);

    // A value still at its default follows the text's new default; one the user set stays.
    quietSet(*node, "fragment_shader_code",
             "uniform vec2 untouched = vec2(5.0);\nuniform float gain = 2.0;\nvoid main() {}\n");
    // untouched was 4 4, equal to its old default, so it moves to 5 5. gain was 3 against an old
    // default of 1.0, so it counts as set and ignores the new 2.0.
    EXPECT_EQ(parameterControls(*node),
              (std::vector<std::string>{"untouched 12 5 5 \"untouched\"", "gain 8 3 \"gain\""}));

    // Clearing the text removes every parameter control.
    quietSet(*node, "fragment_shader_code", "void main() {}\n");
    EXPECT_TRUE(parameterControls(*node).empty());
    EXPECT_EQ(node->parameterControlCount, 0);
}

TEST(NodeParameters, ShaderFileAndOtherTriggersReadTheText) {
    const std::string path = ::testing::TempDir() + "node_parameters_shader.glsl";
    {
        // The inner scope closes the stream, so the text is flushed to disk before the node opens
        // the file.
        std::ofstream file(path);
        file << "uniform float amount = 0.25; // Amount, min=0, max=1\nvoid main() {}\n";
    }
    auto node = builtNode();
    quietSet(*node, "shader_file", path);
    EXPECT_EQ(parameterControls(*node), (std::vector<std::string>{"amount 8 0.25 \"Amount\" 0.000000..1.000000"}));
    set(*node, "amount", "0.5");
    // Switching auto-cleaning or the profile reads the same text: the control and its value stay.
    const Knob* amount = node->knob("amount");
    quietSet(*node, "autocleanup", "false");
    quietSet(*node, "profile", "shadertoy");
    // Compares addresses, not values: a control that was destroyed and made again with 0.5 copied
    // over would pass the next check but fail this one, and would leave the host with a dangling
    // pointer.
    EXPECT_EQ(node->knob("amount"), amount) << "unchanged parameters keep their controls";
    EXPECT_EQ(node->knob("amount")->to_text(), "0.5");
    std::remove(path.c_str());
}

TEST(NodeParameters, DiscoveryNoticesArePrintedOncePerText) {
    auto node = builtNode();
    const std::string text = "uniform float a; // A, min=2, max=1\nuniform float b = 2.0 * 3.0;\nvoid main() {}\n";
    const std::string out = quietSet(*node, "fragment_shader_code", text);
    EXPECT_EQ(out,
              "Shaderwick: line 1: annotation ignored: min must be below max: // A, min=2, max=1\n"
              "Shaderwick: line 2: \"b\" is not offered as a control: its initializer is not a plain value, so the "
              "shader keeps its own\n");
    // A bad range discards the whole annotation, label included, so the control is called a and
    // has no range. b has no control at all because 2.0 * 3.0 is an expression.
    EXPECT_EQ(parameterControls(*node), (std::vector<std::string>{"a 8 0 \"a\""}));
    // Changing autocleanup reads the text again, so the notices must be tied to the text and not
    // to each reading.
    EXPECT_EQ(quietSet(*node, "autocleanup", "false"), "") << "the same text again says nothing";
}

TEST(NodeParameters, SavedControlsRestoreEveryParameterThroughTheWrapper) {
    std::string error;
    ASSERT_TRUE(host::loadPlugin(std::string(SHADERWICK_BUILD_DIR) + "/Shaderwick.so", &error)) << error;
    Node name1("Shaderwick1"), name2("Shaderwick2");
    Op* saved = host::createOp("Shaderwick", &name1, &error);
    ASSERT_NE(saved, nullptr) << error;
    // The text goes in first, since gain and the other parameter controls exist only after it has
    // been read.
    quietSet(*saved, "fragment_shader_code", kShader);
    set(*saved, "gain", "0.125");
    set(*saved, "steps", "-4");
    set(*saved, "invert", "on");
    set(*saved, "weights", "1,2,3,4");
    set(*saved, "u_debug", "6");
    const host::ControlValues values = host::saveControls(*saved);

    Op* restored = host::createOp("Shaderwick", &name2, &error);
    ASSERT_NE(restored, nullptr) << error;
    {
        StreamCapture out;
        ASSERT_TRUE(host::restoreControls(*restored, values, &error)) << error;
    }
    // A new node starts from the default text, which has no parameters, so this holds only if
    // restoring the text creates the controls before their values arrive.
    EXPECT_EQ(host::saveControls(*restored), values);
    EXPECT_EQ(parameterControls(*restored), parameterControls(*saved));
    // The value was entered with commas; to_text() writes the same four numbers separated by
    // spaces.
    EXPECT_EQ(restored->knob("weights")->to_text(), "1 2 3 4");
    // The two ops sit on nodes with different names, so the hash must not depend on the node's
    // name.
    EXPECT_EQ(restored->hash(), saved->hash());
    host::destroyOp(saved);
    host::destroyOp(restored);
}
