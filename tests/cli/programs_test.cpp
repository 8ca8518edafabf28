// Shadertoy programs through shaderwick render: the two bundled programs, chunks of a program alike to one run,
// a resume through skipped frames, and the farm's note on the work chunks of a program repeat.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli::CliTest;
using cli::Picture;
using cli::readPicture;

class ProgramsTest : public CliTest {
protected:
    // Four digits match the #### of the output patterns, so frame 3 of "whole" is
    // whole/f.0003.exr. The folder is not created here.
    std::string frameFile(const std::string& folder, int frame) const {
        char name[32];
        std::snprintf(name, sizeof name, "f.%04d.exr", frame);
        return path(folder + "/" + name);
    }
};

// Frame 2 is recomputed from frame 1 by the rules of Life and compared cell by cell, which fails
// if the program does not carry its state from one frame to the next.
TEST_F(ProgramsTest, LifeFollowsTheRulesFromFrameToFrame) {
    const cli::RunResult r = render({"--shader", example("programs/life.json"), "--format", "32x24", "--frames", "1-3",
                                     "--quiet", "--output", path("f.####.exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture first = readPicture(path("f.0001.exr"));
    const Picture second = readPicture(path("f.0002.exr"));
    const int w = first.width(), h = first.height();
    ASSERT_EQ(w, 32);
    // The field wraps at its edges: with w = 32, column -1 reads 31 and column 32 reads 0. Adding
    // w once is enough for neighbours one step away. A cell lives only if red is exactly 1.
    auto alive = [&](const Picture& p, int x, int y) { return p.at((x + w) % w, (y + h) % h, 0) == 1.0f; };
    int living = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx != 0 || dy != 0) n += alive(first, x + dx, y + dy);
            // Three living neighbours give life in any case, two only keep a living cell alive.
            const bool next = n == 3 || (alive(first, x, y) && n == 2);
            EXPECT_EQ(alive(second, x, y), next) << x << "," << y;
            living += alive(first, x, y);
            EXPECT_EQ(first.at(x, y, 3), 1.0f);
        }
    }
    // The seed of frame 0 (the first frame) is neither empty nor full.
    EXPECT_GT(living, w * h / 10);
    // With 768 cells the count must lie above 76 and below 384; an empty or full field would
    // satisfy the rules too easily.
    EXPECT_LT(living, w * h / 2);
}

TEST_F(ProgramsTest, TrailsKeepsWhereTheSpotWas) {
    const cli::RunResult r = render({"--shader", example("programs/trails.json"), "--format", "64x64", "--frames",
                                     "1-12", "--quiet", "--output", path("f.####.exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Where the spot was at frame 2 (iTime 1/24); the file's row 0 is the top.
    const float t = 1.0f / 24.0f;
    // cos(1.3 / 24) is about 0.9985, so x is 64 * 0.8495 = 54.4, cut to 54. The line below gets 33
    // from the bottom in the same way, which is row 30 of the file.
    const int x = static_cast<int>(64.0f * (0.5f + 0.35f * std::cos(t * 1.3f)));
    const int y = 63 - static_cast<int>(64.0f * (0.5f + 0.35f * std::sin(t * 2.1f)));
    // Ten frames later the red at that place can only be what earlier frames left there.
    const Picture latest = readPicture(path("f.0012.exr"));
    EXPECT_GT(latest.at(x, y, 0), 0.3f) << "the trail left at frame 2";
    EXPECT_EQ(latest.at(0, 0, 0), 0.0f);
    EXPECT_EQ(latest.at(0, 0, 3), 1.0f);
}

// A frame of this program depends on the ones before it, so a chunk or a resume has to simulate
// the frames it does not write. The files must then equal those of a single run byte for byte.
TEST_F(ProgramsTest, ChunksAndResumesMakeTheFilesOfOneRun) {
    const std::vector<std::string> common = {
        "--shader", example("programs/trails.json"), "--format", "24x16", "--frames", "1-9"};
    auto args = [&](const std::string& folder, const std::vector<std::string>& more) {
        std::vector<std::string> a = common;
        a.insert(a.end(), {"--output", path(folder + "/f.####.exr")});
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    for (const char* folder : {"whole", "chunks", "resumed"}) ASSERT_EQ(mkdir(path(folder).c_str(), 0755), 0);
    const cli::RunResult whole = render(args("whole", {"--quiet"}));
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    // Nine frames in three chunks start at 1, 4 and 7. The first has nothing to simulate, hence
    // the null.
    const char* preRolls[] = {nullptr, "Shaderwick: program: simulating 3 frames (1 to 3) before frame 4",
                              "Shaderwick: program: simulating 6 frames (1 to 6) before frame 7"};
    for (int k = 0; k < 3; ++k) {
        // No --quiet here, since the note on simulated frames is read from standard output.
        const cli::RunResult r = render(args("chunks", {"--chunk", std::to_string(k) + "/3"}));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (preRolls[k]) {
            EXPECT_NE(r.out.find(preRolls[k]), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out.find("simulating"), std::string::npos) << r.out;
        }
    }
    // Frames 3 and 5 are missing: a resume renders them, simulating the frames it skips.
    for (int frame = 1; frame <= 9; ++frame)
        if (frame != 3 && frame != 5)
            std::rename(frameFile("chunks", frame).c_str(), frameFile("resumed", frame).c_str());
    const cli::RunResult resumed = render(args("resumed", {"--skip-existing"}));
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    for (int frame = 1; frame <= 9; ++frame) {
        // An empty read is refused first, so that two empty texts cannot pass as equal files.
        const std::string one = cli::slurp(frameFile("whole", frame));
        ASSERT_FALSE(one.empty()) << frame;
        // The other frames were moved out of "chunks" by the rename, so only these two are still
        // there; the moved ones are compared through "resumed" below.
        if (frame == 3 || frame == 5) {
            EXPECT_EQ(cli::slurp(frameFile("chunks", frame)), one) << frame;
        }
        EXPECT_EQ(cli::slurp(frameFile("resumed", frame)), one) << frame;
    }
}

// The shader writes iFrame and iTime as colours, so each picture tells which frame the program
// believed it was at.
TEST_F(ProgramsTest, StartFrameIsTheFirstFrameOfTheListUnlessSet) {
    writeText("clock.json", R"({"renderpass": [{"type": "image",
        "code": "void mainImage(out vec4 o, in vec2 p) { o = vec4(float(iFrame), iTime, 0.0, 1.0); }"}]})");
    // All cases read frame 1003. Counted from 1001 it is frame 2, also in the second chunk, which
    // begins at 1003 itself: the count starts at the whole list's first frame. With start_frame=0
    // it is 1003.
    const struct {
        std::vector<std::string> more;
        float frame;
    } cases[] = {{{}, 2.0f}, {{"--chunk", "1/2"}, 2.0f}, {{"--set", "start_frame=0"}, 1003.0f}};
    for (const auto& c : cases) {
        std::vector<std::string> a = {"--shader", path("clock.json"), "--format",        "2x2", "--frames", "1001-1004",
                                      "--quiet",  "--output",         path("c.####.exr")};
        a.insert(a.end(), c.more.begin(), c.more.end());
        const cli::RunResult r = render(a);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Picture p = readPicture(path("c.1003.exr"));
        EXPECT_EQ(p.at(0, 0, 0), c.frame);
        EXPECT_FLOAT_EQ(p.at(0, 0, 1), c.frame / 24.0f);
    }
    // A start after the requested frame leaves nothing to simulate from, so the run fails and
    // names both frames.
    const cli::RunResult before = render({"--shader", path("clock.json"), "--format", "2x2", "--frames", "5", "--set",
                                          "start_frame=6", "--output", path("b.####.exr")});
    EXPECT_EQ(before.exitCode, 1);
    EXPECT_NE(before.err.find("the program starts at frame 6 (start_frame); frame 5 is before it"), std::string::npos)
        << before.err;
}

}  // namespace
