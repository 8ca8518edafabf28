// shaderwick render --list-controls: the option, and the listing of an operator's controls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DDImage/Iop.h"
#include "DDImage/Knobs.h"
#include "app/controls.h"
#include "app/options.h"

using namespace DD::Image;

namespace {

// Puts the program and subcommand names in front, so tests give only the options. The size is read
// after the insertion and so counts both.
app::ParseResult parse(std::vector<const char*> args) {
    args.insert(args.begin(), {"shaderwick", "render"});
    return app::parseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(ListControlsOption, NeedsNoOutputButRenderingStillDoes) {
    // Listing is still a Render action with a flag set. It accepts --set, whose text is split at
    // the equals sign into a name and a value.
    const app::ParseResult listed = parse({"--code", "void main() {}", "--set", "gain=2", "--list-controls"});
    ASSERT_EQ(listed.action, app::ParseResult::Action::Render) << listed.text;
    EXPECT_TRUE(listed.options.listControls);
    EXPECT_EQ(listed.options.sets, (std::vector<std::pair<std::string, std::string>>{{"gain", "2"}}));

    const app::ParseResult rendered = parse({"--shader", "a.glsl", "--output", "a.exr"});
    ASSERT_EQ(rendered.action, app::ParseResult::Action::Render);
    EXPECT_FALSE(rendered.options.listControls);

    // The same kind of command without --list-controls: only that option lifts the need for
    // --output.
    const app::ParseResult missing = parse({"--shader", "a.glsl"});
    ASSERT_EQ(missing.action, app::ParseResult::Action::Fail);
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.text, "shaderwick: error: --output is required (see 'shaderwick render --help')");

    // Other options are still checked when listing.
    const app::ParseResult bad = parse({"--list-controls", "--format", "huge"});
    EXPECT_EQ(bad.action, app::ParseResult::Action::Fail);
}

// Declares one knob for each listing case and renders nothing, which is why engine() is empty. The
// order of the calls in knobs() is the order of the listed lines.
class ListedOp : public Iop {
public:
    ListedOp() : Iop(nullptr) {}
    const char* Class() const override { return "ListedOp"; }
    const char* node_help() const override { return "listed"; }
    void engine(int, int, int, ChannelMask, Row&) override {}
    void knobs(Knob_Callback f) override {
        f(FILE_KNOB, StringPtr, &file, "file", "File", nullptr);
        f(TEXT_KNOB, Custom, nullptr, nullptr, nullptr, nullptr);  // a divider is not listed
        f(MULTILINE_STRING_KNOB, StringPtr, &code, "code", "Code", nullptr);
        f(SCRIPT_KNOB, Custom, nullptr, "press", "Press", nullptr);
        f(FLOAT_KNOB, FloatPtr, &gain, "gain", "Gain", nullptr);
        // SetRange and Tooltip apply to the knob declared just before them, so moving either line
        // would attach it to another control.
        SetRange(f, -0.5, 4.0);
        Tooltip(f, "how bright");
        f(XYZ_KNOB, FloatPtr, xyz, "xyz", "Position", nullptr);
        // Without a label, the listing shows an empty pair of quotes to keep the column in place.
        f(INT_KNOB, IntPtr, &steps, "steps", nullptr, nullptr);
        Tooltip(f, "a \"quoted\" tip");
    }
    const char* file = "";
    // Tests three things at once: quotes that need escaping, a first line too long to show in
    // full, and a final newline that must not count as a third line.
    const char* code = "line one with \"quotes\" and more text\nline two\n";
    float gain = 1.25f;
    float xyz[3] = {1, -2, 1e-7f};
    int steps = 3;
};

TEST(ListControls, AlignedColumnsOneLinePerNamedControl) {
    ListedOp op;
    // Runs knobs() to create the controls; the listing below reads them from the operator.
    op.build_knobs();
    // The columns are name, type, value, label, range and tooltip, padded to the widest entry,
    // with no trailing spaces where the last ones are absent. The 36-character first line of code
    // is cut to 32 characters plus dots. A button has no value and shows a dash. Quotes are
    // escaped inside values but not inside tooltips.
    EXPECT_EQ(
        app::listControls(op),
        "file   file    \"\"                                                 \"File\"\n"
        "code   text    \"line one with \\\"quotes\\\" and more ...\" (2 lines)  \"Code\"\n"
        "press  button  -                                                  \"Press\"\n"
        "gain   float   1.25                                               \"Gain\"      -0.5 to 4  (how bright)\n"
        "xyz    xyz     \"1 -2 1e-07\"                                       \"Position\"\n"
        "steps  int     3                                                  \"\"          (a \"quoted\" tip)\n");
    // The names come in the same order, and the unnamed divider is left out here too.
    EXPECT_EQ(app::controlNames(op), "file, code, press, gain, xyz, steps");
}

}  // namespace
