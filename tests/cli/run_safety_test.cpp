// What a run of shaderwick render reads and how it ends: damaged and oversized images, special files, camera
// values, a time limit per frame, one line whatever ends the run (X errors, a lost display, no memory,
// crashes, signals, a file size limit, a closed pipe), and paths that hold control characters.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cli_harness.h"

namespace {

using cli::CliTest;

using cli::slurp;

// Standard error without the lines that report written frames (one each off a terminal).
std::vector<std::string> errorLines(const cli::RunResult& r) {
    std::vector<std::string> lines;
    for (const std::string& line : r.errLines()) {
        if (line.rfind("shaderwick: frame ", 0) != 0) lines.push_back(line);
    }
    return lines;
}

void expectOneErrorLine(const cli::RunResult& r, const std::string& says, const std::string& what) {
    const std::vector<std::string> lines = errorLines(r);
    ASSERT_EQ(lines.size(), 1u) << what << ":\n" << r.err;
    EXPECT_EQ(lines[0].rfind("shaderwick: error: ", 0), 0u) << what << ": " << lines[0];
    EXPECT_NE(lines[0].find(says), std::string::npos) << what << ": " << lines[0];
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string bigEndian(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG of a few dozen bytes whose header claims width x height RGBA pixels and that holds none of them.
std::string pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    const auto chunk = [](const std::string& type, const std::string& data) {
        return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian(crc32(type + data));
    };
    const std::string header = bigEndian(width) + bigEndian(height) + std::string("\x08\x06\x00\x00\x00", 5);
    // The start of a zlib stream, cut short.
    const std::string data("\x78\x9c\x63\x60\xa0\x0c\x00\x00", 8);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", data) + chunk("IEND", "");
}

// Pixels that do not compress, so that cutting a file in half cuts its pixels.
std::vector<float> noise(int width, int height, int channels) {
    std::vector<float> pixels(static_cast<std::size_t>(width) * height * channels);
    std::uint32_t state = 12345;
    for (float& v : pixels) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 8) / 16777216.0f;
    }
    return pixels;
}

void truncateToHalf(const std::string& from, const std::string& to) {
    const std::string bytes = slurp(from);
    std::ofstream(to, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
}

class RunSafety : public CliTest {};

// A sanitizer reserves more address space than a limit on it leaves: the cases that set one are left out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLimitsAddressSpace = false;
#else
constexpr bool kLimitsAddressSpace = true;
#endif
// OpenImageIO 2.4's PNG reader leaks its error text when libpng gives up on a damaged file, and the leak
// checker of an address-sanitized build adds its report to the run's standard error: that case is left out.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kChecksLeaks = true;
#else
constexpr bool kChecksLeaks = false;
#endif

TEST_F(RunSafety, DamagedAndOversizedImagesFailTheFrameWithOneLine) {
    const struct {
        const char* name;
        int channels;
        OIIO::TypeDesc type;
    } kinds[] = {{"full.tif", 4, OIIO::TypeDesc::UINT16},
                 {"full.jpg", 3, OIIO::TypeDesc::UINT8},
                 {"full.png", 4, OIIO::TypeDesc::UINT8},
                 {"full.exr", 4, OIIO::TypeDesc::FLOAT}};
    for (const auto& k : kinds) {
        const std::vector<std::string> names =
            k.channels == 3 ? std::vector<std::string>{"R", "G", "B"} : std::vector<std::string>{"R", "G", "B", "A"};
        cli::writePicture(path(k.name), cli::pictureSpec(128, 128, names, k.type), noise(128, 128, k.channels));
        truncateToHalf(path(k.name), path(std::string("cut_") + k.name));
    }
    std::ofstream(path("claims20000.png"), std::ios::binary) << pngHeaderOnly(20000, 20000);
    std::ofstream(path("claims60000.png"), std::ios::binary) << pngHeaderOnly(60000, 60000);
    std::ofstream(path("claims70000x8.png"), std::ios::binary) << pngHeaderOnly(70000, 8);
    const std::vector<std::string> before = files();
    const std::pair<const char*, const char*> cases[] = {
        {"cut_full.tif", "cut_full.tif"}, {"cut_full.jpg", "cut_full.jpg"},       {"cut_full.png", "cut_full.png"},
        {"cut_full.exr", "cut_full.exr"}, {"claims20000.png", "claims20000.png"}, {"claims60000.png", "60000 x 60000"},
        {"claims70000x8.png", "65536"},
    };
    for (const auto& [name, says] : cases) {
        if (kChecksLeaks && std::string(name) == "cut_full.png") continue;
        const cli::RunResult r =
            render({"--input", std::string("0=") + path(name), "--format", "8x8", "--output", path("out.exr")});
        EXPECT_EQ(r.exitCode, 1) << name;
        expectOneErrorLine(r, says, name);
        EXPECT_EQ(files(), before) << name;
    }
    // The whole files still read.
    for (const auto& k : kinds) {
        const cli::RunResult r =
            render({"--input", std::string("0=") + path(k.name), "--format", "8x8", "--output", path("out.exr")});
        EXPECT_EQ(r.exitCode, 0) << k.name << ": " << r.err;
    }
}

TEST_F(RunSafety, SpecialOversizedAndUnreadableTextFilesAreRefused) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    // Sparse: larger than any shader or camera file may be, without taking the disk.
    std::filesystem::resize_file((writeText("huge", ""), path("huge")), std::uintmax_t(65) << 20);
    writeText("nul.glsl", std::string("void main(){\n  gl_FragColor = vec4(1.0);\0 }\n", 42));
    const std::vector<std::string> before = files();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {"FIFO as the camera", {"--camera", path("fifo")}, "not a file"},
        {"device as the camera", {"--camera", "/dev/zero"}, "not a file"},
        {"oversized camera file", {"--camera", path("huge")}, "larger than 64 MB"},
        {"FIFO as the shader file control", {"--set", "shader_file=" + path("fifo")}, "not a file"},
        {"device as the shader file control", {"--set", "shader_file=/dev/zero"}, "not a file"},
        {"missing file as the shader file control", {"--set", "shader_file=" + path("none.glsl")}, "none.glsl"},
        {"empty shader file control", {"--set", "shader_file="}, "shader file"},
        {"oversized shader file", {"--shader", path("huge")}, "larger than 64 MB"},
        {"NUL in the shader file", {"--shader", path("nul.glsl")}, "NUL byte on line 2"},
        {"NUL in the shader file control", {"--set", "shader_file=" + path("nul.glsl")}, "NUL byte on line 2"},
    };
    cli::RunOptions bounded;
    bounded.killAfterSeconds = 60;
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render", "--format", "4x4", "--output", path("out.exr")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const cli::RunResult r = cli::runShaderwick(args, bounded);
        EXPECT_EQ(r.exitCode, 1) << c.what;
        expectOneErrorLine(r, c.says, c.what);
        EXPECT_EQ(files(), before) << c.what;
    }
}

TEST_F(RunSafety, BadCameraValuesAreRefusedNamingTheLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"1 0 0 0 0 0 0\n2 1e400 0 0 0 0 0\n", "line 2"}, {"1 0 0 0 0 0 0\n2 0 0 0 0 0 0 1e400\n", "line 2"},
        {"1 0 0 0 0 0 0\n2 0 nan 0 0 0 0\n", "line 2"},   {"1 0 0 0 0 0 0\n2 0 0 1e39 0 0 0\n", "line 2"},
        {"1 0 0 0 0 0 0\n2 0 0 0 0 0 0 180\n", "line 2"}, {"1 0 0 0 0 0 0\n2 0 0 0 0 0 0 0\n", "line 2"},
        {"1 0 0 0 0 0 0\n2 0 0 0 0 0 0 -10\n", "line 2"},
    };
    for (const auto& [text, says] : cases) {
        writeText("bad.chan", text);
        const cli::RunResult r = render(
            {"--camera", path("bad.chan"), "--frames", "1-2", "--format", "4x4", "--output", path("o.####.exr")});
        EXPECT_EQ(r.exitCode, 1) << text;
        expectOneErrorLine(r, says, text);
        EXPECT_FALSE(std::filesystem::exists(path("o.0001.exr"))) << text;
    }
}

TEST_F(RunSafety, EachFramesCameraComesFromItsOwnLine) {
    // Frame 2 has no field of view: it gets the default lens whatever frame 1 said, so rendering it alone
    // gives the same file.
    writeText("mixed.chan", "1 0 0 0 0 0 0 30\n2 0 0 0 0 0 0\n3 0 0 0 0 0 0 90\n");
    const std::string shader =
        "uniform float camFocalLength;\nvoid main(){ gl_FragColor = vec4(camFocalLength, 0.0, 0.0, 1.0); }\n";
    const cli::RunResult all = render({"--code", shader, "--camera", path("mixed.chan"), "--frames", "1-3", "--format",
                                       "4x4", "--output", path("all.####.exr")});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    const cli::RunResult alone = render({"--code", shader, "--camera", path("mixed.chan"), "--frames", "2", "--format",
                                         "4x4", "--output", path("alone.exr")});
    ASSERT_EQ(alone.exitCode, 0) << alone.err;
    EXPECT_FLOAT_EQ(cli::readPicture(path("all.0002.exr")).at(0, 0, 0), 50.0f);
    EXPECT_FLOAT_EQ(cli::readPicture(path("alone.exr")).at(0, 0, 0), 50.0f);
    EXPECT_NEAR(cli::readPicture(path("all.0001.exr")).at(0, 0, 0),
                18.672f / (2.0f * std::tan(15.0f * 3.14159265f / 180.0f)), 1e-3);
}

// A shader that takes far longer than any limit below from frame 2 on, at 1024 x 1024, however many cores the
// software driver has (it cuts a shader's loops at 65,535 turns in all: the time comes from the pixels and the
// work of a turn).
std::string slowFromFrameTwo() {
    std::string turn;
    for (int k = 0; k < 16; ++k) turn += " s += sin(float(i) * s + 0.1);";
    return "void main(){ float s = 0.0;\n if (iFrame > 1.5) { for (int i = 0; i < 65000; i++) {" + turn +
           " } }\n gl_FragColor = vec4(s, 0.0, 0.0, 1.0); }\n";
}
const std::string kSlowFromFrameTwo = slowFromFrameTwo();
const char* const kSlowFormat = "1024x1024";

TEST_F(RunSafety, ATimeLimitEndsTheRunNamingTheFrameAndTheLimit) {
    const cli::RunResult r = render({"--code", kSlowFromFrameTwo, "--frames", "1-3", "--format", kSlowFormat,
                                     "--output", path("out.####.exr"), "--timeout", "15"});
    EXPECT_EQ(r.exitCode, 1);
    expectOneErrorLine(r, "frame 2: not finished within the time limit of 15 s", "time limit");
    EXPECT_EQ(files(), std::vector<std::string>{"out.0001.exr"});
}

// A shader whose pixels do not compress, so that its files are as large as their pixels.
const char* const kNoise =
    "void main(){ vec2 p = gl_FragCoord.xy + float(iFrame);\n"
    " gl_FragColor = vec4(fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453),\n"
    "  fract(sin(dot(p, vec2(39.3468, 11.135))) * 43758.5453), fract(sin(dot(p, vec2(73.156, 52.235))) * 1e4),"
    " 1.0); }\n";

// Slow on even frames (a second or more at 64 x 64), quick on odd ones.
const char* const kSlowEvenFrames =
    "void main(){ float s = 0.0;\n"
    " if (mod(iFrame, 2.0) < 0.5) { for (int i = 0; i < 65000; i++) s += sin(float(i) * s + 0.1); }\n"
    " gl_FragColor = vec4(s, 0.0, 0.0, 1.0); }\n";

// SIGQUIT and SIGXFSZ end a process with a core file unless the limit says none.
void noCoreFiles() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// Waits (a bounded while) for a file to appear, then sends the signal.
std::function<void(int)> signalOnceWritten(const std::string& file, int sig) {
    return [file, sig](int pid) {
        for (int i = 0; i < 6000 && !std::filesystem::exists(file); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Frame 2 is well into its long render by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(pid, sig);
    };
}

TEST_F(RunSafety, WhateverEndsTheRunLeavesOneLineNamingTheFrameAndTheCause) {
    std::ofstream(path("claims16000.png"), std::ios::binary) << pngHeaderOnly(16000, 16000);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        cli::RunOptions options;
        int exitCode;    // or -1 for a signal
        int termSignal;  // 0 for an exit
        std::vector<std::string> says;
    };
    const auto limitMemory = [](rlim_t bytes) {
        return [bytes] {
            const rlimit space{bytes, bytes};
            setrlimit(RLIMIT_AS, &space);
        };
    };
    std::vector<Case> cases;
#if !defined(__SANITIZE_ADDRESS__)
    // Under the leak checker the driver, loaded to read the limits and unloaded as the run ends at once, leaves
    // allocations it can no longer place; the plain and ThreadSanitizer builds run the case.
    cases.push_back({"an output format beyond the context's limits",
                     {"--code", "void main(){ gl_FragColor = vec4(1.0); }", "--format", "65536x1"},
                     {},
                     1,
                     0,
                     {"frame 1: output format 65536 x 1 is larger than", "GL_MAX_TEXTURE_SIZE"}});
#endif
    if (kLimitsAddressSpace) {
        // Where the memory runs out depends on the driver: the node's own allocations or the rows pulled from
        // it (out of memory) or the driver's (an incomplete render target). One line either way.
        cli::RunOptions o;
        o.inChild = limitMemory(rlim_t(5) << 30);
        cases.push_back({"no memory inside the node's calls",
                         {"--code", "void main(){ gl_FragColor = vec4(1.0); }", "--format", "8192x8192"},
                         o,
                         1,
                         0,
                         {"frame 1: "}});
    }
    if (kLimitsAddressSpace) {
        // Enough by the image's own count to pass the check, too little once the program's own is added.
        cli::RunOptions o;
        o.inChild = limitMemory(rlim_t(16000) * 16000 * 16 + (rlim_t(64) << 20));
        cases.push_back({"no memory outside the node",
                         {"--input", "0=" + path("claims16000.png"), "--format", "4x4"},
                         o,
                         1,
                         0,
                         {"out of memory", "claims16000.png"}});
    }
    for (const auto& [sig, name, cause] : {std::tuple<int, const char*, const char*>{SIGSEGV, "SIGSEGV", "crash"},
                                           {SIGTERM, "SIGTERM", "interrupted"},
                                           {SIGINT, "SIGINT", "interrupted"},
                                           {SIGHUP, "SIGHUP", "interrupted"},
                                           {SIGQUIT, "SIGQUIT", "interrupted"},
                                           {SIGPIPE, "SIGPIPE", "output pipe closed"},
                                           {SIGXFSZ, "SIGXFSZ", "file size limit reached"}}) {
        cli::RunOptions o;
        o.inChild = noCoreFiles;
        o.whileRunning = signalOnceWritten(path("out.0001.exr"), sig);
        cases.push_back({name,
                         {"--code", kSlowFromFrameTwo, "--frames", "1-3", "--format", kSlowFormat},
                         o,
                         -1,
                         sig,
                         {std::string("frame 2: ") + cause + " (" + name}});
    }
    {
        // A real limit on the size of a file: frame 1's write meets it.
        cli::RunOptions o;
        o.inChild = [] {
            noCoreFiles();
            const rlimit size{32 * 1024, 32 * 1024};
            setrlimit(RLIMIT_FSIZE, &size);
        };
        cases.push_back({"a file size limit",
                         {"--code", kNoise, "--frames", "1-3", "--format", "256x256"},
                         o,
                         -1,
                         SIGXFSZ,
                         {"frame 1: file size limit reached (SIGXFSZ) while writing the file; frame 2 not written"}});
    }
    {
        // Standard output is a pipe nobody reads any more: the node's first line meets it.
        cli::RunOptions o;
        o.inChild = [] {
            int ends[2];
            if (pipe(ends) != 0) _exit(126);
            close(ends[0]);
            dup2(ends[1], STDOUT_FILENO);
            close(ends[1]);
        };
        cases.push_back({"a closed pipe on standard output",
                         {"--code", kNoise, "--frames", "1-3", "--format", "16x16"},
                         o,
                         -1,
                         SIGPIPE,
                         {"frame 1: output pipe closed (SIGPIPE)"}});
    }
    for (const Case& c : cases) {
        std::filesystem::remove(path("out.0001.exr"));
        std::vector<std::string> args = {"render", "--output", path("out.####.exr")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const cli::RunResult r = cli::runShaderwick(args, c.options);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.err;
        EXPECT_EQ(r.termSignal, c.termSignal) << c.what;
        for (const std::string& part : c.says) expectOneErrorLine(r, part, c.what);
        for (const std::string& name : files()) {
            EXPECT_TRUE(name == "claims16000.png" || name == "out.0001.exr") << c.what << ": " << name;
        }
    }
}

TEST_F(RunSafety, ASignalWhileAFrameIsWrittenBlamesThatFrameAndNamesTheOneRendering) {
    // Large uncompressed frames, so that a write is under way long enough to be caught; the run is stopped
    // while a frame's temporary file is there, and signalled.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::string caught;
        cli::RunOptions o;
        o.whileRunning = cli::signalWhileWriting(dir_, SIGTERM, &caught);
        const cli::RunResult r =
            cli::runShaderwick({"render", "--code", kNoise, "--frames", "1-30", "--format", "1024x1024",
                                "--compression", "none", "--output", path("out.####.exr")},
                               o);
        if (caught.empty()) {
            for (const std::string& name : files()) std::filesystem::remove(path(name));
            continue;
        }
        // ".out.0007.exr.HOST.PID.RANDOM.tmp": the frame being written.
        const int frame = std::stoi(caught.substr(5, 4));
        EXPECT_EQ(r.termSignal, SIGTERM) << r.err;
        expectOneErrorLine(r,
                           "frame " + std::to_string(frame) + ": interrupted (SIGTERM) while writing the file; frame " +
                               std::to_string(frame + 1) + " not written",
                           "a signal while writing");
        // The frames before it stay; its temporary file is gone.
        std::vector<std::string> expected;
        for (int f = 1; f < frame; ++f) expected.push_back("out.000" + std::to_string(f) + ".exr");
        if (frame < 10) {
            EXPECT_EQ(files(), expected);
        }
        return;
    }
    GTEST_SKIP() << "no write was caught under way";
}

TEST_F(RunSafety, ControlCharactersInPathsAreWrittenOutOnEveryLine) {
    writeText("skip.1\n.png", "an earlier frame");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases = {
        {"a frame written",
         {"--output", path("new\nline.png")},
         0,
         {"wrote '" + path("new\\nline.png") + "' in", "wrote 1 frame to " + path("new\\nline.png") + " in"}},
        {"a terminal's escape", {"--output", path("esc\x1b[2J.png")}, 0, {"wrote '" + path("esc\\x1b[2J.png") + "'"}},
        {"a frame rendered again on resume",
         {"--output", path("skip.%d\n.png"), "--frames", "1-2", "--skip-existing"},
         0,
         {"wrote '" + path("skip.1\\n.png") + "'", "rendered again", "wrote '" + path("skip.2\\n.png") + "'"}},
        {"an input missing",
         {"--input", "0=" + path("no\nsuch.exr"), "--output", path("out.png")},
         1,
         {"no\\nsuch.exr"}},
        {"an output folder missing",
         {"--output", path("no\r\tdir/out.png")},
         1,
         {"output folder '" + path("no\\r\\tdir") + "' does not exist"}},
        {"a command-line error", {"--output", path("bad\x07\n.bmp")}, 2, {"bad\\x07\\n.bmp"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--code", "void main(){ gl_FragColor = vec4(0.5); }", "--format", "4x4"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const cli::RunResult r = render(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.err;
        // Every line is one of the program's own, whole.
        for (const std::string& line : r.errLines())
            EXPECT_EQ(line.rfind("shaderwick: ", 0), 0u) << c.what << ": " << line;
        for (const char control : {'\x1b', '\x07', '\r', '\t'}) {
            EXPECT_EQ(r.err.find(control), std::string::npos) << c.what << ": " << r.err;
        }
        for (const std::string& part : c.says)
            EXPECT_NE(r.err.find(part), std::string::npos) << c.what << ": " << r.err;
        if (c.exitCode != 0) {
            EXPECT_EQ(r.errLines().size(), 1u) << c.what << ": " << r.err;
        }
    }
}

TEST_F(RunSafety, ASignalIgnoredWhenTheRunStartsStaysIgnored) {
    // As under nohup: the hangup it ignores does not end the run.
    cli::RunOptions o;
    o.inChild = [] { signal(SIGHUP, SIG_IGN); };
    o.whileRunning = signalOnceWritten(path("out.0001.exr"), SIGHUP);
    const cli::RunResult r = cli::runShaderwick(
        {"render", "--code", kSlowEvenFrames, "--frames", "1-3", "--format", "64x64", "--output", path("out.####.exr")},
        o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(files(), (std::vector<std::string>{"out.0001.exr", "out.0002.exr", "out.0003.exr"}));
}

TEST_F(RunSafety, ACrashInTheDriverIsOneLineAndTheSignalsStatus) {
    // A 160 KB expression overflows the stack of Mesa's compiler here; another driver may compile it.
    std::string sum = "1.0";
    while (sum.size() < 160000) sum += "+1.0";
    writeText("deep.glsl", "void main(){ gl_FragColor = vec4(" + sum + "); }\n");
    const cli::RunResult r = render({"--shader", path("deep.glsl"), "--format", "4x4", "--output", path("out.exr")});
    if (r.exitCode == 0) GTEST_SKIP() << "this driver compiles the expression";
    expectOneErrorLine(r, "frame 1: ", "deep expression");
    if (r.termSignal != 0) {
        EXPECT_EQ(r.termSignal, SIGSEGV);
        expectOneErrorLine(r, "crash in the OpenGL driver (SIGSEGV in ", "deep expression");
    }
    EXPECT_FALSE(std::filesystem::exists(path("out.exr")));
}

TEST_F(RunSafety, ALostDisplayIsOneLineNamingTheFrame) {
    // A display of its own, ended while the run renders frame after frame.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t server = fork();
    if (server == 0) {
        close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "320x240x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    // The number comes, then its line end; the pipe stays open until the server ends.
    std::string number;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    if (number.empty()) {
        close(ready[0]);
        waitpid(server, nullptr, 0);
        GTEST_SKIP() << "cannot start Xvfb";
    }
    const std::string display = ":" + number;
    cli::RunOptions o;
    o.inChild = [display] { setenv("DISPLAY", display.c_str(), 1); };
    o.whileRunning = [this, server](int) {
        for (int i = 0; i < 6000 && !std::filesystem::exists(path("out.0003.exr")); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(server, SIGKILL);
    };
    const cli::RunResult r =
        cli::runShaderwick({"render", "--code", "void main(){ gl_FragColor = vec4(1.0); }", "--frames", "1-100000",
                            "--format", "16x16", "--output", path("out.####.exr")},
                           o);
    waitpid(server, nullptr, 0);
    close(ready[0]);
    EXPECT_EQ(r.exitCode, 1);
    expectOneErrorLine(r, "display lost", "display lost");
    const std::string line = errorLines(r).empty() ? "" : errorLines(r)[0];
    EXPECT_EQ(line.rfind("shaderwick: error: frame ", 0), 0u) << line;
    for (const std::string& name : files()) EXPECT_EQ(name.rfind("out.", 0), 0u) << name;
}

}  // namespace
