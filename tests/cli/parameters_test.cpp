// A shader's own parameters through the executable: --list-controls, --set on parameters and the errors of
// names and values that do not fit.
#include <regex>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli::CliTest;

// Columns are two or more blanks apart; "a | b | c" compares them without the padding.
std::vector<std::string> columns(const std::string& out) {
    // A newline at the very end adds no empty entry, because the loop stops once start reaches the
    // size; an empty line in the middle is kept as an empty string.
    std::vector<std::string> lines;
    // Two blanks at least, so a label such as "Use format of input 0" stays in one piece. A value
    // that itself holds two blanks in a row would be split like a column gap.
    const std::regex gap(" {2,}");
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        // The last line may lack its newline; it then runs to the end of the text, and start = end
        // + 1 passes the size and ends the loop.
        if (end == std::string::npos) end = out.size();
        lines.push_back(std::regex_replace(out.substr(start, end - start), gap, " | "));
        start = end + 1;
    }
    return lines;
}

class ParametersTest : public CliTest {};

// The two --set values must show in the list as current values: count reads 12 and tint, given
// with commas, reads back with blanks. The shader's own controls stand between wrap3 and
// maskChannelInput.
TEST_F(ParametersTest, ListControlsOfTheExampleWithoutADisplay) {
    const std::string shader = example("stripes.glsl");
    // Listing creates no context, so it needs no display; it renders nothing and needs no --output.
    const cli::RunResult r = cli::runShaderwick(
        {"render", "--shader", shader, "--set", "count=12", "--set", "tint=0.25,0.5,1", "--list-controls"},
        {"DISPLAY"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The whole list is compared in order. Its first 21 entries, channels to wrap3, do not depend
    // on the shader and three more follow the shader's own, so the tests below find the first
    // parameter at index 21 and expect 24 lines plus one for each parameter. A control added to
    // the node shifts those numbers too.
    EXPECT_EQ(
        columns(r.out),
        (std::vector<std::string>{
            "channels | channels | all | \"channels\"",
            "format | format | \"1920 1080 0 0 1920 1080 1 HD_1080\" | \"\"",
            "use_input0_format | bool | false | \"Use format of input 0\"",
            "debug | bool | false | \"Debug logging\"",
            "autocleanup | bool | true | \"Auto-clean shader code\"",
            "shader_file | file | " + shader + " | \"Shader file\"",
            "fragment_shader_code | text | \"// Stripes across the image, wit...\" (15 lines) | \"Fragment Shader\"",
            "recompile_shader | button | - | \"Recompile Shader\"",
            "framerate | float | 24 | \"Frame rate\"",
            "mouseposition | xy | \"0 0\" | \"Mouse position\"",
            "numiterations | int | 1 | \"Number of iterations\"",
            "profile | enumeration | auto | \"Shader profile\" | auto|node|shadertoy",
            "start_frame | int | 1 | \"Start frame\"",
            "filter0 | enumeration | linear | \"Filter 0\" | nearest|linear|mipmap",
            "wrap0 | enumeration | clamp | \"Wrap 0\" | clamp|repeat|mirror",
            "filter1 | enumeration | linear | \"Filter 1\" | nearest|linear|mipmap",
            "wrap1 | enumeration | clamp | \"Wrap 1\" | clamp|repeat|mirror",
            "filter2 | enumeration | linear | \"Filter 2\" | nearest|linear|mipmap",
            "wrap2 | enumeration | clamp | \"Wrap 2\" | clamp|repeat|mirror",
            "filter3 | enumeration | linear | \"Filter 3\" | nearest|linear|mipmap",
            "wrap3 | enumeration | clamp | \"Wrap 3\" | clamp|repeat|mirror",
            "width | float | 0.5 | \"Stripe width\" | 0 to 1 | (share of each stripe that is coloured)",
            "count | int | 12 | \"Stripes\" | 1 to 64 | (how many across the image)",
            "tint | color | \"0.25 0.5 1\" | \"Tint\"",
            "maskChannelInput | channel | none | \"mask\"",
            "invert_mask | bool | false | \"invert\"",
            "mix | float | 1 | \"mix\" | 0 to 1",
        }));
    EXPECT_TRUE(files().empty());
}

// A faulty annotation is a warning, not an error: the run exits with 0 and the uniform still gets
// a control. While listing, the warning goes to standard error so that standard output holds the
// list alone.
TEST_F(ParametersTest, TheNodesLinesGoToStandardErrorWhileListing) {
    writeText("odd.glsl", "uniform float a; // A, min=1\nuniform vec4 b = vec4(1.0, 2.0, 3.0, 4.0);\nvoid main() {}\n");
    const cli::RunResult r = render({"--shader", path("odd.glsl"), "--list-controls"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.errLines(), std::vector<std::string>{
                                "Shaderwick: line 1: annotation ignored: a range needs both min and max: // A, min=1"});
    const std::vector<std::string> lines = columns(r.out);
    // 21 controls before the shader's, its two parameters and the three for mask and mix.
    ASSERT_EQ(lines.size(), 26u);
    // The annotation is dropped whole: the label falls back to the uniform's name instead of "A",
    // and no range is listed. Without an initializer the value is 0.
    EXPECT_EQ(lines[21], "a | float | 0 | \"a\"");
    EXPECT_EQ(lines[22], "b | array | \"1 2 3 4\" | \"b\"");

    // --quiet silences the node's warning but must leave the list unchanged to the byte.
    const cli::RunResult quiet = render({"--shader", path("odd.glsl"), "--list-controls", "--quiet"});
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, r.out);
}

// Values given by --set must reach the uniforms, whatever their order on the command line and
// whether blanks or commas separate the numbers. All values used are exact in binary, so the
// pixels are compared without a tolerance.
TEST_F(ParametersTest, SetChangesTheRenderedFile) {
    writeText("solid.glsl",
              "#version 120\nuniform vec3 colour = vec3(0.25); // Colour, color\nuniform float gain = 1.0;\n"
              "void main() { gl_FragColor = vec4(colour * gain, 1.0); }\n");
    // The list ends in --output, so the file name has to be the next argument added.
    const std::vector<std::string> base = {"--shader", path("solid.glsl"), "--format", "8x8", "--quiet", "--output"};
    // The lambda returns a picture, and googletest's ASSERT macros work only in functions
    // returning void. A failed run is therefore noted by EXPECT and the file is still read
    // afterwards.
    auto renderWith = [&](const std::string& name, std::vector<std::string> sets) {
        std::vector<std::string> args = base;
        args.push_back(path(name));
        args.insert(args.end(), sets.begin(), sets.end());
        const cli::RunResult r = render(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return cli::readPicture(path(name));
    };
    const cli::Picture plain = renderWith("plain.exr", {});
    // Colour times gain: 0.5 * 2 = 1, 0.25 * 2 = 0.5 and 1 * 2 = 2. The blue value above 1 also
    // shows that the float file is not clamped.
    const cli::Picture set = renderWith("set.exr", {"--set", "colour=0.5 0.25 1", "--set", "gain=2"});
    const cli::Picture commas = renderWith("commas.exr", {"--set", "gain=2", "--set", "colour=0.5,0.25,1"});
    ASSERT_EQ(plain.width(), 8);
    EXPECT_EQ(plain.at(3, 3, 0), 0.25f);
    EXPECT_EQ(plain.at(3, 3, 2), 0.25f);
    EXPECT_EQ(set.at(3, 3, 0), 1.0f);
    EXPECT_EQ(set.at(3, 3, 1), 0.5f);
    EXPECT_EQ(set.at(3, 3, 2), 2.0f);
    // The same settings in the other order and with commas must give the same picture in every
    // pixel.
    EXPECT_EQ(commas.pixels, set.pixels);
}

// A bad --set stops the run before it lists or renders, with the same single error line in both
// modes.
TEST_F(ParametersTest, UnknownNamesAndBadValuesAreErrors) {
    const std::string shader = example("stripes.glsl");
    struct Case {
        std::string set;
        std::string error;  // the whole error line
    };
    // One case each for a misspelt name, a fraction given to an integer control and two numbers
    // given to a colour. The first error recites all controls in list order, so it changes with
    // the node's controls and with those of stripes.glsl.
    const Case cases[] = {
        {"gian=3",
         "shaderwick: error: --set gian=3: unknown control 'gian'; the controls are: channels, format, "
         "use_input0_format, debug, autocleanup, shader_file, fragment_shader_code, recompile_shader, framerate, "
         "mouseposition, numiterations, profile, start_frame, filter0, wrap0, filter1, wrap1, filter2, wrap2, filter3, "
         "wrap3, width, count, tint, maskChannelInput, invert_mask, mix"},
        {"count=2.5", "shaderwick: error: --set count=2.5: bad value '2.5' for control 'count': expected an integer"},
        {"tint=1,2",
         "shaderwick: error: --set tint=1,2: bad value '1,2' for control 'tint': expected three numbers, as \"R G B\" "
         "or \"R,G,B\""},
    };
    for (const Case& c : cases) {
        for (const bool list : {false, true}) {
            std::vector<std::string> args = {"--shader", shader, "--set", c.set};
            // The render run gets --quiet so that lines of the node cannot fill standard output,
            // which is expected to be empty below.
            const std::vector<std::string> rest =
                list ? std::vector<std::string>{"--list-controls"}
                     : std::vector<std::string>{"--output", path("out.png"), "--quiet"};
            args.insert(args.end(), rest.begin(), rest.end());
            const cli::RunResult r = render(args);
            EXPECT_NE(r.exitCode, 0) << c.set;
            EXPECT_EQ(r.errLines(), std::vector<std::string>{c.error}) << c.set;
            // Empty in the listing run too: no part of the list is printed before the error.
            EXPECT_EQ(r.out, "") << c.set;
        }
    }
    // Checked once after all cases: none of the render runs left an out.png behind.
    EXPECT_TRUE(files().empty());
}

// The --set options apply in order, and shader_file among them swaps the shader and with it the
// parameters. A parameter value given earlier must survive that swap, or the run fails instead of
// going on silently with another value.
TEST_F(ParametersTest, ALaterShaderMustKeepTheValuesSetBeforeIt) {
    writeText("a.glsl",
              "uniform float gain = 1.0;\nuniform vec3 tint = vec3(1.0);\nuniform int n = 3;\nvoid main() {}\n");
    // gain a vec3 and n a float now, tint gone.
    writeText("b.glsl", "uniform vec3 gain;\nuniform float n = 3.0;\nvoid main() {}\n");
    // The same names and types, tint a colour, other defaults.
    writeText("c.glsl",
              "uniform float gain = 2.0;\nuniform vec3 tint = vec3(0.5); // Tint, color\nuniform int n = 3;\n"
              "void main() {}\n");
    // The errors quote the option that swapped the shader, path included, so these texts are built
    // from the test's own folder.
    const std::string b = "--set shader_file=" + path("b.glsl");
    const std::string c = "--set shader_file=" + path("c.glsl");
    struct Case {
        std::vector<std::string> sets;
        std::string error;  // the whole error line; empty: none
    };
    // Two messages are told apart: a control that still exists but holds another value brings the
    // advice to set it later, while one that is gone brings the list of controls. In the last case
    // c.glsl declares tint again, yet the error names b.glsl, because the value was already lost
    // at the first swap.
    const Case cases[] = {
        {{"gain=4", "shader_file=" + path("b.glsl")},
         "shaderwick: error: --set gain=4: " + b +
             " changed the shader and control 'gain' lost the value (it is now xyz '0 0 0'); give --set gain after " +
             b},
        {{"tint=0.5,0.5,0.5", "shader_file=" + path("b.glsl")},
         "shaderwick: error: --set tint=0.5,0.5,0.5: " + b +
             " changed the shader and control 'tint' is gone; the controls are: channels, format, use_input0_format, "
             "debug, autocleanup, shader_file, fragment_shader_code, recompile_shader, framerate, mouseposition, "
             "numiterations, profile, start_frame, filter0, wrap0, filter1, wrap1, filter2, wrap2, filter3, wrap3, "
             "gain, n, maskChannelInput, invert_mask, mix"},
        {{"n=5", "shader_file=" + path("b.glsl")},
         "shaderwick: error: --set n=5: " + b +
             " changed the shader and control 'n' lost the value (it is now float '3'); give --set n after " + b},
        // Set to the old default, so it takes the new one.
        {{"gain=1", "shader_file=" + path("c.glsl")},
         "shaderwick: error: --set gain=1: " + c +
             " changed the shader and control 'gain' lost the value (it is now float '2'); give --set gain after " + c},
        // The node's own controls may be changed by what follows, as before.
        {{"fragment_shader_code=uniform float x;", "shader_file=" + path("c.glsl")}, ""},
        {{"gain=4", "tint=0.25,0.5,1", "n=5", "shader_file=" + path("c.glsl"), "debug=true"}, ""},
        // Set again after the change: nothing is lost.
        {{"gain=4", "shader_file=" + path("b.glsl"), "gain=1,2,3"}, ""},
        {{"tint=0.5,0.5,0.5", "shader_file=" + path("b.glsl"), "shader_file=" + path("c.glsl")},
         "shaderwick: error: --set tint=0.5,0.5,0.5: " + b +
             " changed the shader and control 'tint' is gone; the controls are: channels, format, use_input0_format, "
             "debug, autocleanup, shader_file, fragment_shader_code, recompile_shader, framerate, mouseposition, "
             "numiterations, profile, start_frame, filter0, wrap0, filter1, wrap1, filter2, wrap2, filter3, wrap3, "
             "gain, n, maskChannelInput, invert_mask, mix"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = {"--shader", path("a.glsl"), "--list-controls"};
        // Each entry becomes its own --set, in the order of the case, since the order decides what
        // a swap can lose.
        for (const std::string& set : k.sets) args.insert(args.end(), {"--set", set});
        const cli::RunResult r = render(args);
        SCOPED_TRACE(k.sets.front() + " ... " + k.sets.back());
        // For cases without an error only the exit code is checked; the values themselves are
        // checked once, in the last run of this test.
        if (k.error.empty()) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.errLines(), std::vector<std::string>{k.error});
        EXPECT_EQ(r.out, "");
    }

    // Kept values are listed and recorded in the file as the node holds them.
    const cli::RunResult kept = render({"--shader", path("a.glsl"), "--set", "gain=4", "--set", "tint=0.25,0.5,1",
                                        "--set", "shader_file=" + path("c.glsl"), "--list-controls"});
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    const std::vector<std::string> lines = columns(kept.out);
    // 21 controls before the shader's, then gain, tint and n, then the last three.
    ASSERT_EQ(lines.size(), 27u);
    // c.glsl defaults gain to 2, so the 4 can only come from the value set under a.glsl.
    EXPECT_EQ(lines[21], "gain | float | 4 | \"gain\"");
    // Under a.glsl tint had no annotation and was no colour control; its three numbers outlive the
    // change of type as well as the new default of 0.5.
    EXPECT_EQ(lines[22], "tint | color | \"0.25 0.5 1\" | \"Tint\"");
}

// Text from a shader may hold escape sequences that would recolour or clear a terminal. Labels,
// tooltips, warnings and code previews must show such bytes as a backslash, x and two hex digits.
TEST_F(ParametersTest, ControlCharactersReachNoTerminalRaw) {
    // In these literals a single backslash makes the real control byte, while the doubled ones in
    // the expected texts are printable characters. A hex escape runs on through any hex digit
    // after it, so the character that follows must not be one.
    writeText("odd.glsl",
              "uniform float a; // G\x1b[31mA (t\x07ip), min=0, max=1\n"
              "uniform float b; // B\x1b[2J, min=1\n"
              "void main() {}\n");
    const cli::RunResult r = render({"--shader", path("odd.glsl"), "--list-controls"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.errLines(),
              std::vector<std::string>{
                  "Shaderwick: line 2: annotation ignored: a range needs both min and max: // B\\x1b[2J, min=1"});
    const std::vector<std::string> lines = columns(r.out);
    ASSERT_EQ(lines.size(), 26u);
    EXPECT_EQ(lines[21], "a | float | 0 | \"G\\x1b[31mA\" | 0 to 1 | (t\\x07ip)");
    // The exact comparisons above cover chosen lines; these two search the whole output for the
    // raw bytes.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find('\x07'), std::string::npos);

    // The same for code given on the command line, which reaches the list as the preview of its
    // control.
    const cli::RunResult code = render({"--code", "void main() {}\x1b]0;title\x07", "--list-controls"});
    ASSERT_EQ(code.exitCode, 0) << code.err;
    // Index 6 is fragment_shader_code. at() throws on a shorter list, where an index in brackets
    // would be undefined behaviour.
    EXPECT_EQ(columns(code.out).at(6),
              "fragment_shader_code | text | \"void main() {}\\x1b]0;title\\x07\" | \"Fragment Shader\"");
}

}  // namespace
