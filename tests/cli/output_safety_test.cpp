// Output files of shaderwick render: a frame's file is put in place only when every byte of it is on the disk,
// a failure removes nothing but the run's own temporary file, links are never followed, inputs never overwritten,
// and what a run killed outright leaves goes with the next run of its output.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli::CliTest;

// A shader whose pixels do not compress, so that its files are as large as their pixels.
const char* const kNoise =
    "void main(){ vec2 p = gl_FragCoord.xy;\n"
    " gl_FragColor = vec4(fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453),\n"
    "  fract(sin(dot(p, vec2(39.3468, 11.135))) * 43758.5453), fract(sin(dot(p, vec2(73.156, 52.235))) * 1e4),"
    " 1.0); }\n";

using cli::slurp;

bool isLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void expectOneErrorLine(const cli::RunResult& r, const std::string& says, const std::string& what) {
    const std::vector<std::string> lines = r.errLinesAfterDiagnostics();
    ASSERT_EQ(lines.size(), 1u) << what << ":\n" << r.err;
    EXPECT_EQ(lines[0].rfind("shaderwick: error: ", 0), 0u) << what << ": " << lines[0];
    EXPECT_NE(lines[0].find(says), std::string::npos) << what << ": " << lines[0];
}

class OutputSafety : public CliTest {
protected:
    void TearDown() override {
        if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
        CliTest::TearDown();
    }
    std::vector<std::string> filesIn(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string mounted_;
};

TEST_F(OutputSafety, AFailingFrameLeavesWhatStoodAtItsOutputPath) {
    // Each case puts something at out.exr, then a frame fails (its shader does not compile).
    cli::writePicture(path("earlier.exr"), cli::pictureSpec(2, 2, {"R", "G", "B", "A"}), std::vector<float>(16, 0.5f));
    const std::string earlier = slurp(path("earlier.exr"));
    writeText("victim.txt", "not to be touched\n");
    struct Case {
        const char* what;
        void (*plant)(const std::string& out, const std::string& dir);
        bool (*stands)(const std::string& out, const std::string& dir, const std::string& earlier);
    };
    const Case cases[] = {
        {"a good frame of an earlier run",
         [](const std::string& out, const std::string& dir) { std::filesystem::copy_file(dir + "/earlier.exr", out); },
         [](const std::string& out, const std::string&, const std::string& earlier) {
             return !isLink(out) && slurp(out) == earlier;
         }},
        {"a symbolic link",
         [](const std::string& out, const std::string& dir) {
             ASSERT_EQ(symlink((dir + "/victim.txt").c_str(), out.c_str()), 0);
         },
         [](const std::string& out, const std::string& dir, const std::string&) {
             return isLink(out) && slurp(dir + "/victim.txt") == "not to be touched\n";
         }},
        {"an empty folder", [](const std::string& out, const std::string&) { ASSERT_EQ(mkdir(out.c_str(), 0755), 0); },
         [](const std::string& out, const std::string&, const std::string&) { return isFolder(out); }},
    };
    for (const Case& c : cases) {
        const std::string out = path("out.exr");
        std::filesystem::remove(out);
        c.plant(out, dir_);
        const std::vector<std::string> before = files();
        const cli::RunResult r =
            render({"--code", "void main(){ gl_FragColor = nonsense; }", "--format", "4x4", "--output", out});
        EXPECT_EQ(r.exitCode, 1) << c.what;
        expectOneErrorLine(r, "frame 1", c.what);
        EXPECT_TRUE(c.stands(out, dir_, earlier)) << c.what;
        EXPECT_EQ(files(), before) << c.what;
    }
}

TEST_F(OutputSafety, AFullDiskFailsTheFrameAndLeavesNoFile) {
    const std::string disk = path("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    }
    mounted_ = disk;
    // 256 x 256 pixels of noise take more than 64 KB in every type, 4 x 4 pixels far less.
    for (const char* type : {"exr", "png", "tif", "jpg"}) {
        const std::string out = disk + "/full." + type;
        const cli::RunResult r = render({"--code", kNoise, "--format", "256x256", "--output", out});
        EXPECT_EQ(r.exitCode, 1) << type;
        expectOneErrorLine(r, "No space left on device", type);
        EXPECT_TRUE(filesIn(disk).empty()) << type << ": " << ::testing::PrintToString(filesIn(disk));
    }
    const cli::RunResult fits = render({"--code", kNoise, "--format", "4x4", "--output", disk + "/small.png"});
    ASSERT_EQ(fits.exitCode, 0) << fits.err;
    EXPECT_EQ(cli::readPicture(disk + "/small.png").width(), 4);
}

TEST_F(OutputSafety, AFileSizeLimitFailsTheFrameAndLeavesNoFile) {
    // The same shortfall without a file system of its own: writes beyond the limit fail with EFBIG.
    const cli::RunOptions limited = cli::fileSizeLimit(32 * 1024);
    const std::vector<std::string> before = files();
    for (const char* type : {"exr", "png", "tif", "jpg"}) {
        const std::string out = path(std::string("big.") + type);
        const cli::RunResult r =
            cli::runShaderwick({"render", "--code", kNoise, "--format", "256x256", "--output", out}, limited);
        EXPECT_EQ(r.exitCode, 1) << type;
        expectOneErrorLine(r, "File too large", type);
        EXPECT_EQ(files(), before) << type;
    }
}

TEST_F(OutputSafety, ALinkPlantedAtTheTemporaryNameIsNeverFollowed) {
    // Another user of a shared folder plants links where a predictable temporary name would fall: the
    // process id is the child's own, known before it runs.
    writeText("victim.txt", "not to be touched\n");
    const std::string dir = dir_;
    cli::RunOptions planted;
    planted.inChild = [dir] {
        const std::string pid = std::to_string(getpid());
        for (const char* name : {"/.out.png.", "/out.png."}) {
            (void)!symlink((dir + "/victim.txt").c_str(), (dir + name + pid + ".tmp").c_str());
        }
    };
    const cli::RunResult r = cli::runShaderwick({"render", "--code", "void main(){ gl_FragColor = vec4(1.0); }",
                                                 "--format", "4x4", "--output", path("out.png")},
                                                planted);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(slurp(path("victim.txt")), "not to be touched\n");
    EXPECT_FALSE(isLink(path("out.png")));
    EXPECT_EQ(cli::readPicture(path("out.png")).width(), 4);
    // The planted links are not the run's to remove either.
    EXPECT_EQ(files().size(), 4u) << ::testing::PrintToString(files());
}

TEST_F(OutputSafety, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsRendered) {
    ASSERT_EQ(mkdir(path("plates").c_str(), 0755), 0);
    for (int f = 1; f <= 2; ++f) {
        cli::writePicture(path("plates/plate.000" + std::to_string(f) + ".exr"),
                          cli::pictureSpec(2, 2, {"R", "G", "B", "A"}), std::vector<float>(16, 0.25f * f));
    }
    const std::string plate1 = path("plates/plate.0001.exr");
    ASSERT_EQ(symlink(plate1.c_str(), path("link.exr").c_str()), 0);
    ASSERT_EQ(link(plate1.c_str(), path("hard.exr").c_str()), 0);
    const std::string plate1Bytes = slurp(plate1), plate2Bytes = slurp(path("plates/plate.0002.exr"));
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"the same sequence",
         {"--input", "0=" + path("plates/plate.####.exr"), "--frames", "1-2", "--output",
          path("plates/plate.####.exr")}},
        {"the same file", {"--input", "0=" + plate1, "--output", plate1}},
        {"the same file spelt otherwise", {"--input", "0=" + plate1, "--output", dir_ + "/plates/./plate.0001.exr"}},
        {"a link to the input", {"--input", "0=" + plate1, "--output", path("link.exr")}},
        {"a hard link of the input", {"--input", "0=" + plate1, "--output", path("hard.exr")}},
        {"an input on another number", {"--input", "2=" + plate1, "--output", path("link.exr")}},
        {"the second frame only",
         {"--input", "1=" + path("plates/plate.####.exr"), "--frames", "1-2", "--output", path("x.####.exr")}},
    };
    // The last case: frame 2's output is plate 2 through a link named like frame 2's output.
    ASSERT_EQ(symlink(path("plates/plate.0002.exr").c_str(), path("x.0002.exr").c_str()), 0);
    const std::vector<std::string> before = files();
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--format", "4x4"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const cli::RunResult r = render(args);
        EXPECT_EQ(r.exitCode, 1) << c.what;
        expectOneErrorLine(r, "input", c.what);
        EXPECT_EQ(slurp(plate1), plate1Bytes) << c.what;
        EXPECT_EQ(slurp(path("plates/plate.0002.exr")), plate2Bytes) << c.what;
        EXPECT_EQ(files(), before) << c.what;
    }
}

std::string hostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

TEST_F(OutputSafety, WhatARunKilledOutrightLeavesGoesWithTheNextRunOfItsOutput) {
    // SIGKILL (a scheduler's kill after its grace time, the kernel out of memory) while a frame is written
    // leaves that frame's temporary file, named with this host and the process.
    const std::vector<std::string> args = {
        "render",        "--code", kNoise,     "--frames",          "1-3", "--format", "1024x1024",
        "--compression", "none",   "--output", path("out.####.exr")};
    std::string killed;
    int killedPid = 0;
    for (int attempt = 0; attempt < 5 && killed.empty(); ++attempt) {
        for (const std::string& name : files()) std::filesystem::remove(path(name));
        cli::RunOptions o;
        o.whileRunning = [&, watch = cli::signalWhileWriting(dir_, SIGKILL, &killed)](int pid) {
            killedPid = pid;
            watch(pid);
        };
        const cli::RunResult r = cli::runShaderwick(args, o);
        if (!killed.empty()) {
            EXPECT_EQ(r.termSignal, SIGKILL);
        }
    }
    if (killed.empty()) GTEST_SKIP() << "no write was caught under way";
    const std::string host = hostName();
    EXPECT_NE(killed.find("." + host + "." + std::to_string(killedPid) + "."), std::string::npos) << killed;
    EXPECT_GT(std::filesystem::file_size(path(killed)), 0u);
    // Beside it: a file of a process of this host that still runs, another host's, another output's.
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    const std::string dead = std::to_string(ended);
    const std::vector<std::string> kept = {
        ".out.0002.exr." + host + "." + std::to_string(getpid()) + ".AAAAAAAAAAAA.tmp",
        ".out.0002.exr.another-host." + dead + ".AAAAAAAAAAAA.tmp",
        ".other.0002.exr." + host + "." + dead + ".AAAAAAAAAAAA.tmp",
    };
    for (const std::string& name : kept) writeText(name, "part of a frame");
    const std::string leftover = ".out.0003.exr." + host + "." + dead + ".BBBBBBBBBBBB.tmp";
    writeText(leftover, "part of a frame");

    std::vector<std::string> resumed = args;
    resumed.push_back("--skip-existing");
    const cli::RunResult r = cli::runShaderwick(resumed);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("shaderwick: removed 2 temporary files left in '" + dir_ + "' by ended runs of this host\n"),
              std::string::npos)
        << r.err;
    std::vector<std::string> expected = kept;
    for (const char* name : {"out.0001.exr", "out.0002.exr", "out.0003.exr"}) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files(), expected);
    // A run with nothing left to remove says nothing of it.
    const cli::RunResult again = cli::runShaderwick(resumed);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.err.find("temporary file"), std::string::npos) << again.err;
}

}  // namespace
