// shaderwick render failures: each gives a non-zero exit, one line on standard error (after a compiler's
// diagnostics, for a shader that does not build) and no output file.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli::CliTest;

// The planted files make each run fail for the reason its row names. Their names are recorded
// once, and the tests compare the folder with that record after a run.
class FailureTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        writeText("ok.glsl", "void main(){ gl_FragColor = vec4(1.0); }\n");
        writeText("cam.chan", "1 0 0 0 0 0 0\n");
        writeText("bad.chan", "1 0 0 0 0 0\n");
        writeText("broken.exr", "not an image\n");
        std::filesystem::create_directory(path("plugins"));
        writeText("plugins/Shaderwick.so", "not a library\n");
        // 2 x 2 pixels of 3 channels take 12 floats. Only frames 1 and 2 exist, so a run over 1-3
        // first lacks in.0003.exr.
        cli::writePicture(path("in.0001.exr"), cli::pictureSpec(2, 2, {"R", "G", "B"}), std::vector<float>(12, 1.0f));
        cli::writePicture(path("in.0002.exr"), cli::pictureSpec(2, 2, {"R", "G", "B"}), std::vector<float>(12, 1.0f));
        // Taken last, so that the files planted above count as already there and only what a run
        // adds makes a difference.
        before_ = files();
    }
    std::vector<std::string> before_;
};

// The rows share one folder that is not emptied between them, so a file left behind by one row
// also fails the rows after it.
TEST_F(FailureTest, EveryFailureIsOneLineAndLeavesNoFile) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* says;  // a part of the line
        // Empty by default; only the row without a display removes variables from the program's
        // environment.
        std::vector<std::string> unset = {};
    };
    const std::string out = path("out.####.exr");
    const Case cases[] = {
        {"unknown control", {"--set", "no_such_control=1"}, "no_such_control"},
        {"bad int value", {"--set", "numiterations=many"}, "numiterations"},
        {"bad XY value", {"--set", "mouseposition=1 2 3"}, "mouseposition"},
        {"bad bool value", {"--set", "debug=maybe"}, "debug"},
        {"bad format", {"--format", "wide"}, "wide"},
        {"unreadable shader file", {"--shader", path("missing.glsl")}, "missing.glsl"},
        {"shader file is a folder", {"--shader", dir_}, "shader file"},
        {"unreadable image file", {"--input", "0=" + path("missing.exr")}, "missing.exr"},
        {"image file that is not an image", {"--input", "1=" + path("broken.exr")}, "broken.exr"},
        {"missing frame of a sequence", {"--input", "0=" + path("in.####.exr"), "--frames", "1-3"}, "in.0003.exr"},
        {"camera file missing", {"--camera", path("none.chan")}, "none.chan"},
        {"camera file without the frame", {"--camera", path("cam.chan"), "--frames", "1-2"}, "frame 2"},
        {"camera file with a bad line", {"--camera", path("bad.chan")}, "line 1"},
        {"output folder missing", {"--output", path("no/such/folder/out.exr")}, "does not exist"},
        {"output type unknown", {"--output", path("out.bmp")}, "out.bmp"},
        {"several frames into one file", {"--frames", "1-2", "--output", path("out.exr")}, "frame token"},
        {"shader that does not compile", {"--code", "void main(){ gl_FragColor = nonsense; }"}, "frame 1"},
        {"shader that does not link",
         {"--code", "void f();\nvoid main(){ f(); gl_FragColor = vec4(1.0); }"},
         "frame 1"},
        {"no display",
         {"--shader", path("ok.glsl")},
         "no display: run under xvfb-run -a, or set DISPLAY",
         {"DISPLAY", "WAYLAND_DISPLAY"}},
        {"plug-in that does not load", {"--plugin-path", path("plugins")}, "plugins/Shaderwick.so'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render", "--format", "4x4"};
        // The default output is added only when the row brings none, so rows about the output
        // itself pass a single --output.
        if (std::find(c.args.begin(), c.args.end(), "--output") == c.args.end()) {
            args.insert(args.end(), {"--output", out});
        }
        // The row's arguments come last. The bad format row therefore gives --format twice, 4x4
        // and then wide, and expects the error to name wide.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const cli::RunResult r = cli::runShaderwick(args, c.unset);
        EXPECT_NE(r.exitCode, 0) << c.what;
        // The default path "<code>" fits here, as the rows whose shader does not build pass it
        // with --code.
        const std::vector<std::string> lines = r.errLinesAfterDiagnostics();
        // Must stop the test rather than go on, since lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u) << c.what << ":\n" << r.err;
        // rfind from position 0 can match only at the start, so this checks the prefix.
        EXPECT_EQ(lines[0].rfind("shaderwick: error: ", 0), 0u) << c.what << ": " << lines[0];
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << c.what << ": " << lines[0];
        EXPECT_EQ(files(), before_) << c.what;
    }
}

TEST_F(FailureTest, FramesBeforeAFailingFrameStayAndTheFailingFrameLeavesNoFile) {
    // Frame 2's image is unreadable. A file from an earlier run at frame 2 is not this run's to remove: it
    // stays as it was, and the failing frame adds nothing.
    writeText("seq.0001.exr", "");
    // Frame 1 has to be readable for the run to reach frame 2. The image is 2 x 2 while the run
    // asks for 4x4, so the width of 4 checked below comes from --format, not from the input.
    cli::writePicture(path("seq.0001.exr"), cli::pictureSpec(2, 2, {"R", "G", "B"}), std::vector<float>(12, 1.0f));
    writeText("seq.0002.exr", "truncated");
    writeText("out.0002.exr", "stale");
    const cli::RunResult r = render({"--input", "0=" + path("seq.####.exr"), "--frames", "1-2", "--format", "4x4",
                                     "--output", path("out.####.exr")});
    EXPECT_NE(r.exitCode, 0);
    // The log line of frame 1, then the one error line.
    ASSERT_EQ(r.errLines().size(), 2u) << r.err;
    EXPECT_EQ(r.errLines()[0].rfind("shaderwick: frame 1 (1 of 2): wrote ", 0), 0u) << r.err;
    EXPECT_EQ(r.errLines()[1].rfind("shaderwick: error: frame 2", 0), 0u) << r.err;
    std::vector<std::string> expected = before_;
    // before_ was recorded before this test planted its files, so they are added here along with
    // the one new output, out.0001.exr. files() returns sorted names, hence the sort: the out
    // files belong before "plugins".
    expected.insert(expected.end(), {"out.0001.exr", "out.0002.exr", "seq.0001.exr", "seq.0002.exr"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files(), expected);
    EXPECT_EQ(cli::readPicture(path("out.0001.exr")).width(), 4);
    // The list of names cannot tell a kept file from one overwritten, so the text is read back
    // too.
    std::ifstream stale(path("out.0002.exr"));
    std::string text;
    std::getline(stale, text);
    EXPECT_EQ(text, "stale");
}

}  // namespace
