// shaderwick render writes each frame on a thread of its own while the next frame renders. What that must not
// change: every frame comes out whole and in order, a frame is reported written only once it is, and a failing
// write ends the run at its own frame with no file of it and no later frame written. Every test here runs under
// ThreadSanitizer in CI (scripts/test --tsan runs the tests with "Thread" in their names).
#include <algorithm>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli::CliTest;

// Flat colour up to frame 2, noise from frame 3 on: the early frames' files are small, the later ones large.
constexpr const char* kNoiseFromFrame3 =
    "void main() {\n"
    "    float n = fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233)) + iFrame) * 43758.5453);\n"
    "    gl_FragColor = iFrame < 2.5 ? vec4(0.25, 0.5, 0.75, 1.0) : vec4(n, fract(n * 7.0), fract(n * 13.0), 1.0);\n"
    "}\n";

// Lines of standard error that report a frame as written.
std::vector<std::string> writtenLines(const cli::RunResult& r) {
    std::vector<std::string> lines;
    for (const std::string& line : r.errLines()) {
        if (line.find("): wrote '") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

class RenderThread : public CliTest {};

TEST_F(RenderThread, AFailingWriteInTheOverlappedWriterFailsTheRunAtTheRightFrame) {
    // Files beyond 32 KB cannot be written (EFBIG): frames 1 and 2 fit, frame 3 does not. Frame 4 renders while
    // frame 3 is being written; it must never be written, nor reported.
    const cli::RunOptions limited = cli::fileSizeLimit(32 * 1024);
    for (const char* type : {"png", "exr"}) {
        SCOPED_TRACE(type);
        const std::string ext = std::string(".") + type;
        const cli::RunResult r = cli::runShaderwick({"render", "--code", kNoiseFromFrame3, "--format", "128x128",
                                                     "--frames", "1-6", "--output", path("out.####" + ext)},
                                                    limited);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const std::vector<std::string> lines = r.errLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("shaderwick: error: frame 3: ", 0), 0u) << lines.back();
        EXPECT_NE(lines.back().find("out.0003" + ext), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find("File too large"), std::string::npos) << lines.back();
        const std::vector<std::string> written = writtenLines(r);
        ASSERT_EQ(written.size(), 2u) << r.err;
        EXPECT_NE(written[0].find("out.0001" + ext), std::string::npos) << written[0];
        EXPECT_NE(written[1].find("out.0002" + ext), std::string::npos) << written[1];
        EXPECT_EQ(files(), (std::vector<std::string>{"out.0001" + ext, "out.0002" + ext})) << r.err;
        for (const std::string& name : files()) {
            const cli::Picture picture = cli::readPicture(path(name));
            EXPECT_NEAR(picture.at(64, 64, 2), 0.75f, 0.01f) << name;
        }
        for (const std::string& name : files()) std::remove(path(name).c_str());
    }
}

TEST_F(RenderThread, ARenderFailureWaitsForTheFrameBeingWrittenAndReportsIt) {
    // Frame 3's input cannot be read while frame 2 is being written: frame 2 is complete and reported, then
    // the run ends at frame 3.
    for (int f = 1; f <= 4; ++f) {
        if (f == 3) {
            writeText("in.0003.exr", "not an image\n");
        } else {
            cli::writePicture(path("in.000" + std::to_string(f) + ".exr"), cli::pictureSpec(4, 4, {"R", "G", "B", "A"}),
                              std::vector<float>(64, 0.5f));
        }
    }
    const cli::RunResult r =
        render({"--code", "void main(){ gl_FragColor = texture2D(iChannel0, vec2(0.5)); }", "--input",
                "0=" + path("in.####.exr"), "--format", "4x4", "--frames", "1-4", "--output", path("out.####.exr")});
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<std::string> lines = r.errLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("shaderwick: error: frame 3: ", 0), 0u) << lines.back();
    EXPECT_EQ(writtenLines(r).size(), 2u) << r.err;
    const std::vector<std::string> all = files();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& n) { return n.rfind("out.", 0) == 0; }), 2)
        << ::testing::PrintToString(all);
    EXPECT_NEAR(cli::readPicture(path("out.0002.exr")).at(0, 0, 0), 0.5f, 1e-6f);
}

TEST_F(RenderThread, EveryFrameComesOutWholeAndInOrder) {
    // Each frame's value is its own number, so a frame written from another frame's pixels shows.
    const std::string code = "void main(){ gl_FragColor = vec4(iFrame / 64.0, 1.0 - iFrame / 64.0, 0.5, 1.0); }";
    for (const char* type : {"exr", "png"}) {
        SCOPED_TRACE(type);
        const std::string ext = std::string(".") + type;
        const cli::RunResult r =
            render({"--code", code, "--format", "32x16", "--frames", "1-12", "--output", path("seq.####" + ext)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<std::string> written = writtenLines(r);
        ASSERT_EQ(written.size(), 12u) << r.err;
        for (int f = 1; f <= 12; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "seq.%04d%s", f, ext.c_str());
            EXPECT_NE(written[f - 1].find(name), std::string::npos) << written[f - 1];
            const cli::Picture picture = cli::readPicture(path(name));
            const float tolerance = ext == ".png" ? 0.5f / 255.0f : 1e-6f;
            EXPECT_NEAR(picture.at(31, 15, 0), f / 64.0f, tolerance) << name;
            EXPECT_NEAR(picture.at(0, 0, 1), 1.0f - f / 64.0f, tolerance) << name;
        }
    }
}

// The seconds a frame's line reports ("wrote '...' in 1.24 s, ...").
double reportedSeconds(const std::string& line) {
    const std::size_t in = line.find("' in ");
    return in == std::string::npos ? -1.0 : std::stod(line.substr(in + 5));
}

TEST_F(RenderThread, EachFramesLineReportsThatFramesOwnRenderAndWrite) {
    // Even frames take a second or more to render, odd ones next to nothing: each line must hold its own frame's
    // time, not that of the frame rendered while it was written. Frame 1 also pays for the context and the
    // program's build, so only frames 3 and 5 stand for the quick ones.
    const std::string code =
        "void main(){ float s = 0.0;\n"
        " if (mod(iFrame, 2.0) < 0.5) { for (int i = 0; i < 65000; i++) s += sin(float(i) * s + 0.1); }\n"
        " gl_FragColor = vec4(s, 0.0, 0.0, 1.0); }\n";
    const cli::RunResult r =
        render({"--code", code, "--format", "64x64", "--frames", "1-5", "--output", path("seq.####.exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> written = writtenLines(r);
    ASSERT_EQ(written.size(), 5u) << r.err;
    std::vector<double> took;
    for (const std::string& line : written) took.push_back(reportedSeconds(line));
    const double slowest = std::max(took[2], took[4]);
    EXPECT_GT(took[1], slowest) << r.err;
    EXPECT_GT(took[3], slowest) << r.err;
}

TEST_F(RenderThread, SeveralOutputsComeOutWholeAndInOrderFromTheOverlappedWriter) {
    // Each frame's value is its own number, in every output and at every size.
    const std::string code = "void main(){ gl_FragColor = vec4(iFrame / 64.0, 1.0 - iFrame / 64.0, 0.5, 1.0); }";
    const cli::RunResult r = render({"--code", code, "--format", "64x32", "--frames", "1-10", "--output",
                                     path("full.####.exr"), "--output", path("half.####.png"), "--resize", "0.5",
                                     "--output", path("quarter.####.exr"), "--resize", "0.25", "--data-type", "half"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> written = writtenLines(r);
    ASSERT_EQ(written.size(), 10u) << r.err;
    struct Output {
        const char* pattern;
        int width;
        float tolerance;  // the file's own steps: 8 bits, half floats
    };
    const Output outputs[] = {
        {"full.%04d.exr", 64, 1e-6f}, {"half.%04d.png", 32, 0.5f / 255}, {"quarter.%04d.exr", 16, 1e-3f}};
    for (int f = 1; f <= 10; ++f) {
        std::string names;
        for (const Output& o : outputs) {
            char name[32];
            std::snprintf(name, sizeof name, o.pattern, f);
            names += std::string(names.empty() ? "'" : ", '") + path(name) + "'";
            const cli::Picture picture = cli::readPicture(path(name));
            ASSERT_EQ(picture.width(), o.width) << name;
            // Inside the edges, where the filter sees only the frame's flat colour.
            EXPECT_NEAR(picture.at(o.width / 2, o.width / 8, 0), f / 64.0f, o.tolerance) << name;
            EXPECT_NEAR(picture.at(o.width / 2, o.width / 8, 1), 1.0f - f / 64.0f, o.tolerance) << name;
        }
        EXPECT_NE(written[f - 1].find("): wrote " + names + " in "), std::string::npos) << written[f - 1];
    }
    EXPECT_EQ(files().size(), 30u) << ::testing::PrintToString(files());
}

TEST_F(RenderThread, AFailingWriteOfOneOutputStopsTheRunAtItsFrameAndLeavesNoPartialFile) {
    // Files beyond 32 KB cannot be written: the small proxy of frame 3 fits, its full-size EXR does not. The
    // frame's other file is whole; the failing one leaves nothing, and frame 4, rendered meanwhile, is never
    // written.
    const cli::RunResult r =
        cli::runShaderwick({"render", "--code", kNoiseFromFrame3, "--format", "128x128", "--frames", "1-6", "--output",
                            path("big.####.exr"), "--output", path("small.####.png"), "--resize", "16x16"},
                           cli::fileSizeLimit(32 * 1024));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::vector<std::string> lines = r.errLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("shaderwick: error: frame 3: ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find("big.0003.exr"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("File too large"), std::string::npos) << lines.back();
    EXPECT_EQ(writtenLines(r).size(), 2u) << r.err;
    EXPECT_EQ(files(), (std::vector<std::string>{"big.0001.exr", "big.0002.exr", "small.0001.png", "small.0002.png",
                                                 "small.0003.png"}))
        << r.err;
    for (const char* name : {"big.0002.exr", "small.0002.png"}) {
        EXPECT_NEAR(cli::readPicture(path(name)).at(8, 8, 2), 0.75f, 0.01f) << name;
    }
    EXPECT_EQ(cli::readPicture(path("small.0003.png")).width(), 16);
}

}  // namespace
