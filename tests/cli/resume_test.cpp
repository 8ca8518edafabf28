// Resuming with --skip-existing and --list-missing, and the provenance a file records for it: paths made
// absolute, a still input's size and modification time, long control names in PNG.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli::CliTest;
using cli::slurp;

// Renders a few frames, then damages them, changes what they were made from or moves to another
// folder, and checks how later runs judge the files. The fixture writes a shader, plates and
// camera files for each test; base turns them into one argument list and plus appends what a case
// changes. Results are read from the per-frame lines on standard error, the listing on standard
// output, and the bytes and header attributes of the files. The shader reads a control, input 0,
// the camera and the frame number.
const char* const kShader =
    "#version 120\n"
    "uniform float gain = 0.5;\n"
    "uniform vec2 iResolutionSelf;\n"
    "void main(){ vec2 uv = gl_FragCoord.xy / iResolutionSelf;\n"
    "  gl_FragColor = vec4(uv * gain, texture2D(iChannel0, uv).r + camMatrix[3].z * 0.01 + iFrame * 0.1, 1.0); }\n";

class ResumeTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        writeText("s.glsl", kShader);
        // The added GLSL comment changes the text but not the picture, so only a comparison of the
        // shader text can tell the two apart.
        writeText("other.glsl", std::string(kShader) + "// another text\n");
        writeText("cam.chan", "1 0 0 5 0 0 0\n2 0 0 5 0 0 0\n3 0 0 5 0 0 0\n4 0 0 5 0 0 0\n");
        // Differs from cam.chan only in the third value after the frame number, 6 instead of 5,
        // for each of the frames 1 to 4.
        writeText("cam2.chan", "1 0 0 6 0 0 0\n2 0 0 6 0 0 0\n3 0 0 6 0 0 0\n4 0 0 6 0 0 0\n");
        writePlate("in.exr", 0.25f);
        writePlate("in2.exr", 0.75f);
    }
    void writePlate(const std::string& name, float value) const {
        cli::writePicture(path(name), cli::pictureSpec(4, 4, {"R", "G", "B", "A"}), std::vector<float>(64, value));
    }
    // The shader, a still input and a camera, as a run gives them.
    std::vector<std::string> base(const std::string& frames, const std::string& output,
                                  const std::string& input = "in.exr") const {
        // An option that plus appends after these, such as a second --shader or --camera, takes
        // the place of the one given here; the cases below depend on that.
        return {"--shader", path("s.glsl"), "--input", "0=" + path(input), "--camera",  path("cam.chan"), "--format",
                "48x24",    "--frames",     frames,    "--output",         path(output)};
    }
    static std::vector<std::string> plus(std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // The line of a frame in a farm's log, or empty.
    static std::string lineOf(const cli::RunResult& r, int frame) {
        // The opening bracket ends the number: without it, frame 1 would also match the line of
        // frame 10.
        const std::string start = "shaderwick: frame " + std::to_string(frame) + " (";
        for (const std::string& line : r.errLines()) {
            if (line.rfind(start, 0) == 0) return line;
        }
        return "";
    }
    // Runs without DISPLAY, so the listing has to work where no X server can be reached.
    cli::RunResult listMissing(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {"render"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back("--list-missing");
        cli::RunOptions options;
        options.unset = {"DISPLAY"};
        return cli::runShaderwick(all, options);
    }
};

TEST_F(ResumeTest, AResumeRendersOnlyFilesThatAreNotWhole) {
    for (const char* ext : {"exr", "png", "tif", "jpg"}) {
        const std::string output = std::string("f.%d.") + ext;
        const cli::RunResult first = render(base("1-4", output));
        ASSERT_EQ(first.exitCode, 0) << ext << ": " << first.err;
        const auto file = [&](int f) { return path("f." + std::to_string(f) + "." + ext); };
        std::vector<std::string> made;
        for (int f = 1; f <= 4; ++f) made.push_back(slurp(file(f)));
        // Four states for one resume: frame 1 is emptied, frame 2 cut to half its bytes, frame 3
        // left whole, frame 4 deleted.
        std::filesystem::resize_file(file(1), 0);
        std::filesystem::resize_file(file(2), made[1].size() / 2);
        std::filesystem::remove(file(4));
        const cli::RunResult again = render(plus(base("1-4", output), {"--skip-existing"}));
        ASSERT_EQ(again.exitCode, 0) << ext << ": " << again.err;
        EXPECT_NE(lineOf(again, 1).find("left (rendered again: the file is empty)"), std::string::npos)
            << ext << ": " << again.err;
        EXPECT_NE(lineOf(again, 2).find(" (rendered again: the file is "), std::string::npos)
            << ext << ": " << again.err;
        EXPECT_EQ(lineOf(again, 3), "shaderwick: frame 3 (3 of 4): skipped, '" + file(3) + "' exists") << ext;
        EXPECT_EQ(lineOf(again, 4).find("rendered again"), std::string::npos) << ext << ": " << again.err;
        EXPECT_NE(again.errLines().back().find("skipped 1 frame whose file exists"), std::string::npos) << again.err;
        // Equal bytes require that a file records nothing that varies from run to run, such as the
        // time of rendering. EXPECT_TRUE on the comparison keeps a failure from printing whole
        // binary files.
        for (int f = 1; f <= 4; ++f) EXPECT_TRUE(slurp(file(f)) == made[f - 1]) << ext << " frame " << f;
    }
}

TEST_F(ResumeTest, AResumeRendersAgainWhatWasMadeOtherwise) {
    struct Case {
        const char* what;
        const char* input;                  // the first run's input 0
        std::vector<std::string> firstRun;  // besides the base; the resume has none
        const char* reason;                 // empty: the file is left alone
    };
    const Case cases[] = {
        {"the same run", "in.exr", {}, ""},
        {"another shader", "in.exr", {"--shader", path("other.glsl")}, "made with another shader"},
        {"other controls", "in.exr", {"--set", "gain=0.7"}, "made with other controls (gain)"},
        {"another input", "in2.exr", {}, "made from other inputs (input 0)"},
        {"one more input", "in.exr", {"--input", "1=" + path("in2.exr")}, "made from other inputs (input 1)"},
        {"a mask", "in.exr", {"--input", "mask=" + path("in2.exr")}, "made with another mask"},
        {"another camera", "in.exr", {"--camera", path("cam2.chan")}, "made with another camera"},
        {"another frame rate", "in.exr", {"--set", "framerate=25"}, "made with another frame rate"},
    };
    for (const Case& c : cases) {
        // No --skip-existing here, so this run replaces the o.exr that the case before left
        // behind.
        const cli::RunResult first = render(plus(base("2", "o.exr", c.input), c.firstRun));
        ASSERT_EQ(first.exitCode, 0) << c.what << ": " << first.err;
        const cli::RunResult again = render(plus(base("2", "o.exr"), {"--skip-existing"}));
        ASSERT_EQ(again.exitCode, 0) << c.what << ": " << again.err;
        if (*c.reason == '\0') {
            EXPECT_EQ(lineOf(again, 2), "shaderwick: frame 2 (1 of 1): skipped, '" + path("o.exr") + "' exists")
                << c.what << ": " << again.err;
        } else {
            EXPECT_NE(lineOf(again, 2).find(" (rendered again: " + std::string(c.reason)), std::string::npos)
                << c.what << ": " << again.err;
        }
    }
    // A file written in one output colour space is no frame of a run writing another.
    const struct {
        // Appended to the resume alone; the first run writes srgb_tx in each of the three cases.
        std::vector<std::string> resume;
        const char* reason;
    } colours[] = {
        {{"--output-colorspace", "srgb_tx"}, ""},
        {{"--output-colorspace", "gamma22_tx"}, "made in other colour spaces (output)"},
        {{}, "made with another colour config"},
    };
    for (const auto& c : colours) {
        const cli::RunResult first = render(plus(base("2", "o.exr"), {"--output-colorspace", "srgb_tx"}));
        ASSERT_EQ(first.exitCode, 0) << first.err;
        const cli::RunResult again = render(plus(plus(base("2", "o.exr"), {"--skip-existing"}), c.resume));
        ASSERT_EQ(again.exitCode, 0) << again.err;
        if (*c.reason == '\0') {
            EXPECT_EQ(lineOf(again, 2), "shaderwick: frame 2 (1 of 1): skipped, '" + path("o.exr") + "' exists")
                << again.err;
        } else {
            EXPECT_NE(lineOf(again, 2).find(" (rendered again: " + std::string(c.reason)), std::string::npos)
                << again.err;
        }
    }
    // The still input written anew in place: same path, another size and time.
    writePlate("in.exr", 0.5f);
    // The last colour case rendered o.exr again with no colour option and the old in.exr, so the
    // plate is the only thing that differs now. This step therefore depends on that case staying
    // last.
    const cli::RunResult again = render(plus(base("2", "o.exr"), {"--skip-existing"}));
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(lineOf(again, 2).find(" (rendered again: made from other inputs (input 0))"), std::string::npos)
        << again.err;
}

TEST_F(ResumeTest, ListMissingNamesTheFramesAResumeWouldRender) {
    // Frames 1 to 3 are rendered, frame 2 is then emptied and frame 4 is never made, which gives
    // the listing whole, unusable and absent files.
    ASSERT_EQ(render(base("1-3", "f.%d.png")).exitCode, 0);
    std::filesystem::resize_file(path("f.2.png"), 0);
    const auto line = [&](int f, const std::string& why) {
        return std::to_string(f) + " '" + path("f." + std::to_string(f) + ".png") + "': " + why + "\n";
    };
    struct Case {
        std::vector<std::string> extra;
        std::string out;
        int exitCode;
    };
    // Chunks split the frames 1 to 4 in order: 0/2 is 1 and 2, 1/2 is 3 and 4. With gain=0.6 frame
    // 1 is whole but made otherwise, while frame 2 still reports only that it is empty, since an
    // empty file has no record to compare.
    const Case cases[] = {
        {{}, line(2, "the file is empty") + line(4, "no file"), 1},
        {{"--chunk", "0/2"}, line(2, "the file is empty"), 1},
        {{"--chunk", "1/2"}, line(4, "no file"), 1},
        {{"--set", "gain=0.6", "--chunk", "0/2"},
         line(1, "made with other controls (gain)") + line(2, "the file is empty"),
         1},
    };
    for (const Case& c : cases) {
        const cli::RunResult r = listMissing(plus(base("1-4", "f.%d.png"), c.extra));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.out) << r.err;
    }
    // Nothing left: exit status 0 and no line; nothing was written meanwhile.
    ASSERT_EQ(render(plus(base("1-4", "f.%d.png"), {"--skip-existing"})).exitCode, 0);
    const std::string before = slurp(path("f.4.png"));
    for (const char* chunk : {"0/2", "1/2", "3/4"}) {
        const cli::RunResult r = listMissing(plus(base("1-4", "f.%d.png"), {"--chunk", chunk}));
        EXPECT_EQ(r.exitCode, 0) << chunk << ": " << r.err;
        EXPECT_EQ(r.out, "") << chunk;
    }
    EXPECT_TRUE(slurp(path("f.4.png")) == before);
}

TEST_F(ResumeTest, TheSameFrameFromTwoFoldersHasTheSameBytes) {
    std::filesystem::create_directories(path("shot/sub"));
    // prefix is the way from folder back to the test's files; it is put before the shader, input
    // and camera paths but not before output.
    const auto runIn = [&](const std::string& folder, const std::string& prefix, const std::string& output) {
        cli::RunOptions options;
        options.inChild = [folder] {
            // _exit ends the child at once, without running exit handlers or flushing streams
            // copied from the test process; status 99 then shows up in the exit code checks below.
            if (chdir(folder.c_str()) != 0) _exit(99);
        };
        return cli::runShaderwick(
            {"render", "--shader", prefix + "s.glsl", "--input", "0=" + prefix + "./in.exr", "--camera",
             prefix + "cam.chan", "--format", "8x8", "--frames", "2", "--output", output},
            options);
    };
    const cli::RunResult here = runIn(dir_, "", "a.exr");
    ASSERT_EQ(here.exitCode, 0) << here.err;
    // From shot/sub, ../../shot/../ leads back to the test's folder by a detour through shot. The
    // ./ before in.exr is a second detour, so equal bytes need paths that are normalised as well
    // as absolute.
    const cli::RunResult below = runIn(path("shot/sub"), "../../shot/../", path("b.exr"));
    ASSERT_EQ(below.exitCode, 0) << below.err;
    const std::string a = slurp(path("a.exr"));
    ASSERT_FALSE(a.empty());
    // The output names differ, a.exr and b.exr, so the bytes can match only if the output's own
    // name is not recorded.
    EXPECT_TRUE(a == slurp(path("b.exr")));
    const cli::Picture p = cli::readPicture(path("a.exr"));
    EXPECT_EQ(p.header.get_string_attribute("shaderwick:shader_file"), path("s.glsl"));
    EXPECT_EQ(p.header.get_string_attribute("shaderwick:input0"), path("in.exr"));
    EXPECT_EQ(p.header.get_string_attribute("shaderwick:camera"), path("cam.chan"));
}

TEST_F(ResumeTest, AStillInputsSizeAndTimeAreRecorded) {
    // UTIME_OMIT leaves the access time alone; only the modification time is set. The nanoseconds
    // have to survive, so the file system must store times that finely.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1620284889, 123456789}};  // 2021-05-06T07:08:09.123456789Z
    ASSERT_EQ(utimensat(AT_FDCWD, path("in.exr").c_str(), times, 0), 0);
    ASSERT_EQ(render(base("1", "o.exr")).exitCode, 0);
    const cli::Picture p = cli::readPicture(path("o.exr"));
    EXPECT_EQ(p.header.get_string_attribute("shaderwick:input0_size"),
              std::to_string(std::filesystem::file_size(path("in.exr"))));
    EXPECT_EQ(p.header.get_string_attribute("shaderwick:input0_mtime"), "2021-05-06T07:08:09.123456789Z");
    // This is the cam.chan row of frame 1 without its frame number.
    EXPECT_EQ(p.header.get_string_attribute("shaderwick:camera_key"), "0 0 5 0 0 0");
}

TEST_F(ResumeTest, LongControlNamesStayDistinctInPng) {
    // A PNG keyword holds at most 79 bytes. The prefix "shaderwick:control:" takes 19 and the stem
    // 70, so both names pass the limit before their endings _one and _two, and cutting them at 79
    // would make them the same.
    const std::string stem(70, 'p');
    writeText("long.glsl", "uniform float " + stem + "_one;\nuniform float " + stem +
                               "_two;\nvoid main(){ gl_FragColor = vec4(" + stem + "_one, " + stem +
                               "_two, 0.0, 1.0); }\n");
    const cli::RunResult r = render({"--shader", path("long.glsl"), "--set", stem + "_one=0.25", "--set",
                                     stem + "_two=0.75", "--format", "4x4", "--output", path("long.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const cli::Picture p = cli::readPicture(path("long.png"));
    std::vector<std::string> values;
    for (const OIIO::ParamValue& v : p.header.extra_attribs) {
        // The attributes with this prefix carry the full control name and its value as their text,
        // so nothing is lost to the short keyword.
        if (v.name().string().rfind("shaderwick:key:", 0) == 0)
            values.push_back(p.header.get_string_attribute(v.name()));
    }
    // Sorting frees the check from the order in which the file lists its attributes.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::string>{"shaderwick:control:" + stem + "_one=0.25",
                                                "shaderwick:control:" + stem + "_two=0.75"}));
    const std::string description = p.header.get_string_attribute("ImageDescription");
    // The newline in the search makes sure that the value ends there: 0.25 would otherwise match
    // 0.251 as well.
    EXPECT_NE(description.find("shaderwick:control:" + stem + "_one=0.25\n"), std::string::npos) << description;
    EXPECT_NE(description.find("shaderwick:control:" + stem + "_two=0.75\n"), std::string::npos) << description;
}

}  // namespace
