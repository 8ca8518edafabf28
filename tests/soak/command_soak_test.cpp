// A long run of shaderwick render as a farm task runs it: a hundred frames at 2048 x 1080 of a shader sampling a
// still plate, each file written on the writer's thread while the next frame renders, must cost no more resident
// memory and no more fresh pages than ten frames do. A frame-sized block allocated afresh for each frame (beyond
// the C library's largest threshold for reusing freed memory, so each one comes as new pages) or a buffer leaked
// with each frame shows here as page faults or resident memory that grow with the frames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Usage {
    int exitCode = -1;
    long maxResidentKiB = 0;
    long minorFaults = 0;
};

// Runs build/shaderwick with the arguments, standard output and error sent to log, and reads what it used.
Usage runCommand(const std::vector<std::string>& args, const std::string& log) {
    const std::string exe = std::string(SHADERWICK_BUILD_DIR) + "/shaderwick";
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = 0;
    Usage usage;
    if (posix_spawn(&pid, exe.c_str(), &files, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage used{};
        if (wait4(pid, &status, 0, &used) == pid) {
            usage.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            usage.maxResidentKiB = used.ru_maxrss;
            usage.minorFaults = used.ru_minflt;
        }
    }
    posix_spawn_file_actions_destroy(&files);
    return usage;
}

std::string readText(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

constexpr const char* kShader =
    "void main() { gl_FragColor = vec4(texture2D(iChannel0, vec2(0.25, 0.75)).rg, 0.5 + 0.5 * sin(iTime), 1.0); }";

TEST(CommandSoak, AHundredFramesCostNoMoreMemoryOrFreshPagesThanTen) {
    char pattern[] = "/tmp/sw_command_soak.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string examples = std::string(SHADERWICK_SOURCE_DIR) + "/examples/";
    const std::string log = dir + "/log.txt";
    ASSERT_EQ(runCommand({"render", "--shader", examples + "gradient.glsl", "--format", "2048x1080", "--output",
                          dir + "/plate.exr"},
                         log)
                  .exitCode,
              0)
        << readText(log);

    const auto run = [&](int frames) {
        const std::string tag = std::to_string(frames);
        // One colour per frame, taken from the plate and the time: files of a few kilobytes.
        return runCommand({"render", "--code", kShader, "--input", "0=" + dir + "/plate.exr", "--format", "2048x1080",
                           "--frames", "1-" + tag, "--quiet", "--output", dir + "/run" + tag + ".####.exr"},
                          log);
    };
    const Usage few = run(10);
    ASSERT_EQ(few.exitCode, 0) << readText(log);
    const Usage many = run(100);
    ASSERT_EQ(many.exitCode, 0) << readText(log);
    int written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        written += entry.path().filename().string().rfind("run100.", 0) == 0;
    }
    EXPECT_EQ(written, 100);

    // A frame's float block alone is 33.75 MiB (8,640 pages), beyond what the C library keeps for reuse: a fresh
    // one for each of the 90 further frames adds some 780,000 faults.
    std::printf("10 frames: %ld KiB resident at most, %ld minor faults; 100 frames: %ld KiB, %ld faults\n",
                few.maxResidentKiB, few.minorFaults, many.maxResidentKiB, many.minorFaults);
    // What stays when nothing leaks, on a machine of 15 cores: the peak grows by some 16.5 MiB and the faults by
    // 4,000 to 7,500 (more threads, more of the C library's arenas to fill), and neither keeps growing over 250
    // frames. One frame's block kept (33.75 MiB), or a fresh block for one frame in four, would still exceed them.
    EXPECT_LT(many.maxResidentKiB - few.maxResidentKiB, 24 * 1024);
    EXPECT_LT(many.minorFaults - few.minorFaults, 20000);
    std::filesystem::remove_all(dir);
}

}  // namespace
