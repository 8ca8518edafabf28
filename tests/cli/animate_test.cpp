// --animate through the executable: keyed controls read back per frame from the image, chunks against one run,
// the files' metadata, resuming and the errors of keys a control does not take.
#include <cmath>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli::CliTest;

// Column 0: gain, count, flag; column 1: tint; column 2: offset.
const char kKeyedShader[] =
    "#version 120\n"
    "uniform float gain = 0.0;\n"
    "uniform vec3 tint = vec3(0.0); // Tint, color\n"
    "uniform vec2 offset = vec2(0.0);\n"
    "uniform int count = 0;\n"
    "uniform bool flag = false;\n"
    "void main() {\n"
    "    if (gl_FragCoord.x < 1.0) gl_FragColor = vec4(gain, float(count), flag ? 1.0 : 0.0, 1.0);\n"
    "    else if (gl_FragCoord.x < 2.0) gl_FragColor = vec4(tint, 1.0);\n"
    "    else gl_FragColor = vec4(offset, 0.0, 1.0);\n"
    "}\n";

// Each test renders a picture three pixels wide and one high whose columns carry the controls'
// values, so reading a pixel back tells what value a control had on that frame.
class AnimateTest : public CliTest {
protected:
    // The base SetUp must come first: it makes the folder that writeText, through path, writes the
    // shader into.
    void SetUp() override {
        CliTest::SetUp();
        writeText("keyed.glsl", kKeyedShader);
    }
    // The extra arguments go after the common ones in the order given. ALaterSetOfTheNameWins
    // needs that order, since it tests which of two options comes last.
    std::vector<std::string> keyed(const std::string& output, std::vector<std::string> more) const {
        std::vector<std::string> args = {"--shader", path("keyed.glsl"), "--format", "3x1",
                                         "--quiet",  "--output",         output};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // Expects the #### of an output pattern to become the frame number padded to four digits: stem
    // "lin" and frame 3 give lin.0003.exr.
    std::string frameFile(const std::string& stem, int frame) const {
        char name[64];
        std::snprintf(name, sizeof name, "%s.%04d.exr", stem.c_str(), frame);
        return path(name);
    }
};

// A cubic Hermite span with its slopes, written out for the expectations.
double hermite(double v0, double v1, double m0, double m1, double h, double s) {
    // s runs from 0 at v0 to 1 at v1, and h is the span's length in frames; the slopes are per
    // frame, so each is multiplied by h. For the span from 0 to 4 with slopes 1 and 0.125 over 4
    // frames, s = 0.5 gives 0 + 0.5 + 2 - 0.0625 = 2.4375, the value expected at frame 4.
    return v0 * (1 + 2 * s) * (1 - s) * (1 - s) + m0 * h * s * (1 - s) * (1 - s) + v1 * s * s * (3 - 2 * s) -
           m1 * h * s * s * (1 - s);
}

TEST_F(AnimateTest, KeyedControlsChangeTheImageFrameByFrame) {
    const cli::RunResult r =
        render(keyed(path("lin.####.exr"),
                     {"--frames", "1-9", "--animate", "gain=1:0;9:2", "--animate", "tint=1:1,0,0;9:0,0,1", "--animate",
                      "offset=3:1 2;7:5 6", "--animate", "count=1:1;4:5;8:9", "--animate", "flag=1:off;5:on"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (int f = 1; f <= 9; ++f) {
        const cli::Picture p = cli::readPicture(frameFile("lin", f));
        // Keys at frames 1 and 9 lie eight steps apart: frame 3 gives s = 0.25 and so a gain of
        // 0.5, and frame 4 gives s = 0.375 and so a tint of 0.625 0 0.375. The metadata checks
        // after the loop use these same numbers.
        const double s = (f - 1) / 8.0;
        EXPECT_NEAR(p.at(0, 0, 0), 2 * s, 1e-6) << f;
        // An integer control is not interpolated; it holds a key's value until the next key's
        // frame. Count is 1 on frames 1 to 3, 5 on 4 to 7 and 9 from 8 on, whole numbers that a
        // float holds exactly, hence the exact comparison.
        EXPECT_EQ(p.at(0, 0, 1), f < 4 ? 1.0f : f < 8 ? 5.0f : 9.0f) << f;
        EXPECT_EQ(p.at(0, 0, 2), f < 5 ? 0.0f : 1.0f) << f;
        EXPECT_NEAR(p.at(1, 0, 0), 1 - s, 1e-6) << f;
        EXPECT_EQ(p.at(1, 0, 1), 0.0f) << f;
        EXPECT_NEAR(p.at(1, 0, 2), s, 1e-6) << f;
        // Held at the end keys' values before the first key and after the last.
        const double t = std::min(1.0, std::max(0.0, (f - 3) / 4.0));
        // With keys at 3 and 7, frame 5 has t = 0.5 and an offset of 3 4, while frames 1 and 9
        // clamp to 1 2 and 5 6.
        EXPECT_NEAR(p.at(2, 0, 0), 1 + 4 * t, 1e-6) << f;
        EXPECT_NEAR(p.at(2, 0, 1), 2 + 4 * t, 1e-6) << f;
    }
    // The animate attribute keeps the whole key text on each frame checked, while the control
    // attribute holds the value used on that one frame.
    EXPECT_EQ(cli::readPicture(frameFile("lin", 3)).header.get_string_attribute("shaderwick:animate:gain"), "1:0;9:2");
    EXPECT_EQ(cli::readPicture(frameFile("lin", 3)).header.get_string_attribute("shaderwick:control:gain"), "0.5");
    EXPECT_EQ(cli::readPicture(frameFile("lin", 4)).header.get_string_attribute("shaderwick:control:tint"),
              "0.625 0 0.375");
    EXPECT_EQ(cli::readPicture(frameFile("lin", 4)).header.get_string_attribute("shaderwick:control:count"), "5");
}

TEST_F(AnimateTest, SmoothKeysFollowACatmullRomCurve) {
    const cli::RunResult r =
        render(keyed(path("smooth.####.exr"), {"--frames", "1-12", "--animate", "gain=2:0;6:4;10:1;smooth"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Slopes: toward the neighbour at the ends (1, -0.75), through the neighbours at frame 6 ((1 - 0) / 8).
    const double m0 = 1.0, m1 = 0.125, m2 = -0.75;
    for (int f = 1; f <= 12; ++f) {
        // Covers the frames at or beyond the end keys; the last 0.0 is only a placeholder, as each
        // frame from 3 to 9 gets its value from one of the two spans below.
        double expected = f <= 2 ? 0.0 : f >= 10 ? 1.0 : 0.0;
        if (f > 2 && f < 6) expected = hermite(0, 4, m0, m1, 4, (f - 2) / 4.0);
        // The middle key belongs to this span: at frame 6, s is 0 and the result is exactly 4.
        if (f >= 6 && f < 10) expected = hermite(4, 1, m1, m2, 4, (f - 6) / 4.0);
        EXPECT_NEAR(cli::readPicture(frameFile("smooth", f)).at(0, 0, 0), expected, 1e-6) << f;
    }
}

TEST_F(AnimateTest, ChunksGiveTheBytesOfOneRunAndAResumeComparesTheKeys) {
    const std::vector<std::string> keys = {"--frames",  "1-6",          "--animate", "gain=1:0;6:1;smooth",
                                           "--animate", "count=1:1;4:2"};
    auto args = [&](const std::string& stem, std::vector<std::string> more) {
        std::vector<std::string> a = keyed(path(stem + ".####.exr"), keys);
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    ASSERT_EQ(render(args("all", {})).exitCode, 0);
    // The three chunks write under one stem, so together they must fill in all six frames compared
    // below.
    for (const char* chunk : {"0/3", "1/3", "2/3"}) {
        const cli::RunResult r = render(args("chunk", {"--chunk", chunk}));
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    for (int f = 1; f <= 6; ++f) {
        const std::string all = cli::slurp(frameFile("all", f));
        // slurp gives an empty string for a file it cannot read, so without this check two missing
        // files would compare as equal.
        ASSERT_FALSE(all.empty()) << f;
        // Compares whole files, not just pixels, so a header that differed between a chunk and the
        // full run would fail too.
        EXPECT_EQ(cli::slurp(frameFile("chunk", f)), all) << f;
    }
    // The same keys leave every frame alone; other keys render again and say why.
    const cli::RunResult same = render(args("all", {"--skip-existing"}));
    ASSERT_EQ(same.exitCode, 0) << same.err;
    EXPECT_NE(same.err.find("skipped 6 frames"), std::string::npos) << same.err;
    // Only the word smooth is missing from gain, and count keeps its keys, so the reason reported
    // must name gain alone.
    std::vector<std::string> other = keyed(path("all.####.exr"), {"--frames", "1-6", "--animate", "gain=1:0;6:1",
                                                                  "--animate", "count=1:1;4:2", "--skip-existing"});
    const cli::RunResult again = render(other);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find("(rendered again: made with other keys (gain))"), std::string::npos) << again.err;
}

TEST_F(AnimateTest, ALaterSetOfTheNameWins) {
    const cli::RunResult r =
        render(keyed(path("set.####.exr"), {"--frames", "1-2", "--animate", "gain=1:0;2:1", "--set", "gain=0.25"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (int f = 1; f <= 2; ++f) {
        const cli::Picture p = cli::readPicture(frameFile("set", f));
        // The keys alone would give 0 on frame 1 and 1 on frame 2, so 0.25 on both can only come
        // from --set.
        EXPECT_EQ(p.at(0, 0, 0), 0.25f) << f;
        // get_string_attribute returns an empty string for an attribute the file lacks, so this
        // expects no keys to be recorded once --set has replaced them.
        EXPECT_EQ(p.header.get_string_attribute("shaderwick:animate:gain"), "") << f;
    }
}

TEST_F(AnimateTest, KeysAControlDoesNotTakeAreCommandLineErrors) {
    struct Case {
        // The error is the complete standard error output, not a part of it: the check below
        // compares it with the full list of lines.
        std::string animate, error;
    };
    const std::vector<Case> cases = {
        {"count=1:1;5:2.5",
         "shaderwick: error: --animate count: frame 5: bad value '2.5' for control 'count': expected an integer"},
        {"tint=1:1,0",
         "shaderwick: error: --animate tint: frame 1: bad value '1,0' for control 'tint': expected three numbers, as "
         "\"R G B\" or \"R,G,B\""},
        {"gian=1:2",
         "shaderwick: error: --animate gian: unknown control 'gian'; the controls are: channels, "
         "format, use_input0_format, debug, autocleanup, shader_file, fragment_shader_code, "
         "recompile_shader, framerate, mouseposition, numiterations, profile, start_frame, filter0, wrap0, filter1, "
         "wrap1, filter2, wrap2, filter3, wrap3, gain, tint, offset, count, "
         "flag, maskChannelInput, invert_mask, mix"},
        {"shader_file=1:a.glsl",
         "shaderwick: error: --animate shader_file: the control 'shader_file' cannot be animated (set the shader with "
         "--shader, --code or --set)"},
    };
    for (const Case& c : cases) {
        const cli::RunResult r = render(keyed(path("bad.####.exr"), {"--frames", "1-5", "--animate", c.animate}));
        EXPECT_EQ(r.exitCode, 2) << c.animate;
        EXPECT_EQ(r.errLines(), std::vector<std::string>{c.error}) << c.animate;
    }
    // A rejected command line must leave nothing behind, neither a picture nor a temporary file;
    // only the shader from SetUp remains.
    EXPECT_EQ(files(), std::vector<std::string>{"keyed.glsl"});
}

}  // namespace
