// The shader's own parameters on a real context: every type reaches the shader, a change renders again without
// a rebuild, and values outlive an edit of the text.
#include <DDImage/Host.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl_harness.h"
#include "node/shaderwick.h"
#include "support/stream_capture.h"

using namespace DD::Image;

namespace {

// Five pixels in a row, each showing some parameters.
const char* const kShader =
    "#version 120\n"
    "uniform float f = 0.625; // F, min=0, max=1\n"
    "uniform int i = 2;\n"
    "uniform bool b;\n"
    "uniform vec2 v2 = vec2(0.25, 0.5);\n"
    "uniform vec3 v3; // Tint, color\n"
    "uniform vec4 v4;\n"
    "uniform vec4 c4 = vec4(0.5); // colour\n"
    "uniform float debug;\n"
    "uniform float unused = 3.0;\n"
    "void main() {\n"
    "    int x = int(gl_FragCoord.x);\n"
    "    if (x == 0) gl_FragColor = vec4(f, float(i), b ? 1.0 : 0.0, v2.x);\n"
    "    else if (x == 1) gl_FragColor = vec4(v2.y, v3);\n"
    "    else if (x == 2) gl_FragColor = v4;\n"
    "    else if (x == 3) gl_FragColor = c4;\n"
    "    else gl_FragColor = vec4(debug, 0.0, 0.0, 1.0);\n"
    "}\n";

// Each test starts from a new 5x1 node holding kShader, with a black input connected. A test sets
// knobs, calls render() and compares floats laid out four to a pixel, so component c of pixel x is
// at index 4 * x + c.
class NodeParameters : public ::testing::Test {
protected:
    void SetUp() override {
        node.reset(new Shaderwick(nullptr));
        node->build_knobs();
        set("format", "5x1");
        set("fragment_shader_code", kShader);
        StreamCapture out;
        ASSERT_TRUE(node->set_input(0, &black));
    }

    // A failed ASSERT ends just this helper, not the test body that called it; during SetUp() it
    // does keep the body from running.
    void set(const std::string& name, const std::string& value) {
        StreamCapture out;
        std::string error;
        ASSERT_TRUE(node->set_knob(name, value, &error)) << error;
    }

    std::vector<float> render() {
        {
            StreamCapture out;
            OutputContext context;
            context.setFrame(1);
            node->setOutputContext(context);
            node->validate(true);
            // The box is read after validate(), which is what fills it in.
            node->request(node->x(), node->y(), node->r(), node->t(), Mask_RGBA, 1);
            node->open();
        }
        if (node->contextReady) pinMesaDriver();
        EXPECT_TRUE(node->contextReady);
        EXPECT_FALSE(node->hasError()) << node->errorMessage();
        return host::pullImage(*node, 1);
    }

    // Declared before node, so it is destroyed after it and the node's input pointer stays good
    // for the node's whole life.
    host::MemoryIop black{Format(5, 1), Box(0, 0, 5, 1), Mask_RGBA};
    std::unique_ptr<Shaderwick> node;
};

}  // namespace

TEST_F(NodeParameters, EveryTypeReachesTheShader) {
    EXPECT_EQ(render(),
              (std::vector<float>{0.625f, 2, 0, 0.25f, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 1}))
        << "the defaults come from the initializers";

    set("f", "0.375");
    set("i", "-3");
    set("b", "true");
    set("v2", "0.75 0.125");
    set("v3", "1 2 3");
    set("v4", "4,5,6,7");
    set("c4", "0.1 0.2 0.3 0.4");
    set("u_debug", "0.5");
    set("unused", "9");  // the compiler removed it: nothing to set, nothing goes wrong
    EXPECT_EQ(render(), (std::vector<float>{0.375f, -3, 1,    0.75f, 0.125f, 1,    2,    3, 4, 5,
                                            6,      7,  0.1f, 0.2f,  0.3f,   0.4f, 0.5f, 0, 0, 1}));
}

TEST_F(NodeParameters, AChangeRendersAgainWithTheSameProgram) {
    render();
    const unsigned program = node->program;
    // Two zero ids would compare equal below and prove nothing.
    ASSERT_NE(program, 0u);
    ASSERT_TRUE(node->programReady);

    set("f", "0.25");
    set("v3", "0.5 0.5 0.5");
    EXPECT_TRUE(node->programReady) << "the next open must not rebuild";
    const std::vector<float> out = render();
    // GL may give a deleted program's id out again, so this counts together with programReady
    // staying true above.
    EXPECT_EQ(node->program, program);
    EXPECT_EQ(out[0], 0.25f);
    // Index 5 is pixel 1's green, where the shader writes v3.x.
    EXPECT_EQ(out[5], 0.5f);
}

TEST_F(NodeParameters, ValuesOutliveAnEditThatKeepsThem) {
    set("f", "0.375");
    set("v4", "1 2 3 4");
    render();
    std::string edited = kShader;
    // 18 is the length of the text searched for, and 7 that of the next one; both must change if
    // the searched text does.
    edited.replace(edited.find("gl_FragColor = v4;"), 18, "gl_FragColor = v4 * 2.0;");
    edited.replace(edited.find("vec4(f,"), 7, "vec4(f * 2.0,");
    set("fragment_shader_code", edited);
    EXPECT_FALSE(node->programReady);
    const std::vector<float> out = render();
    // 0.375 * 2; a fall back to the initializer 0.625 would give 1.25.
    EXPECT_EQ(out[0], 0.75f);
    EXPECT_EQ(std::vector<float>(out.begin() + 8, out.begin() + 12), (std::vector<float>{2, 4, 6, 8}));
}
