// The command-line host's file steps: committing a file whole from several threads at once, failures that
// touch nothing, temporary files that killed runs left, reading without waiting on special files, the time
// limit's watcher thread and the last line of a run ended by a signal.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/fatal.h"
#include "app/file_commit.h"
#include "app/file_read.h"

namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/sw_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string slurp(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string dir_;
};

TEST_F(Files, ThreadsCommittingAtOnceEachPutTheirWholeFileInPlace) {
    constexpr int kThreads = 6, kFiles = 20;
    std::vector<std::thread> threads;
    std::vector<std::string> failures(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int f = 0; f < kFiles; ++f) {
                // Every thread rewrites the same few names: the last commit of a name wins whole.
                const std::string bytes(1000 + 37 * f + t, static_cast<char>('a' + t));
                std::string error;
                if (!app::commitFile(path("shared" + std::to_string(f % 3)), bytes.data(), bytes.size(), &error) ||
                    !app::commitFile(path("own" + std::to_string(t) + "_" + std::to_string(f)), bytes.data(),
                                     bytes.size(), &error)) {
                    failures[t] = error;
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (const std::string& f : failures) EXPECT_EQ(f, "");
    EXPECT_EQ(names().size(), static_cast<std::size_t>(3 + kThreads * kFiles)) << "temporary files left";
    for (int t = 0; t < kThreads; ++t) {
        for (int f = 0; f < kFiles; ++f) {
            EXPECT_EQ(slurp(path("own" + std::to_string(t) + "_" + std::to_string(f))),
                      std::string(1000 + 37 * f + t, static_cast<char>('a' + t)));
        }
    }
    for (int f = 0; f < 3; ++f) {
        const std::string shared = slurp(path("shared" + std::to_string(f)));
        ASSERT_FALSE(shared.empty());
        EXPECT_EQ(shared, std::string(shared.size(), shared[0])) << "a mix of two commits";
    }
}

TEST_F(Files, AFailedCommitTouchesNothing) {
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    std::ofstream(path("folder/inside")) << "kept";
    const std::vector<std::string> before = names();
    const std::pair<std::string, const char*> cases[] = {
        {path("folder"), "Is a directory"},
        {path("missing/out.png"), "does not exist"},
        {path(std::string(300, 'x')), "File name too long"},
    };
    for (const auto& [target, says] : cases) {
        std::string error;
        EXPECT_FALSE(app::commitFile(target, "data", 4, &error)) << target;
        EXPECT_NE(error.find(says), std::string::npos) << error;
        EXPECT_EQ(error.rfind("cannot write '", 0), 0u) << error;
        EXPECT_EQ(names(), before) << target;
    }
    EXPECT_EQ(slurp(path("folder/inside")), "kept");
}

std::string hostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// The process id of a process that has ended.
pid_t endedProcess() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(Files, LeftoverTemporaryFilesGoOnlyWhenTheirProcessOfThisHostHasEnded) {
    const std::string host = hostName();
    ASSERT_FALSE(host.empty());
    const std::string dead = std::to_string(endedProcess());
    ASSERT_EQ(kill(std::stoi(dead), 0), -1);
    const std::string live = std::to_string(getppid());
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {".out.0001.exr." + host + "." + dead + ".Ab3dEf6hIj9k.tmp", true},
        {".out.0002.exr." + host + "." + dead + ".zzzzzzzzzzzz.tmp", true},
        {".out.0003.exr." + host + "." + live + ".Ab3dEf6hIj9k.tmp", false},
        {".out.0004.exr." + host + "." + std::to_string(getpid()) + ".Ab3dEf6hIj9k.tmp", false},
        {".out.0005.exr.other-" + host + "." + dead + ".Ab3dEf6hIj9k.tmp", false},
        {".out.0006.exr.elsewhere." + dead + ".Ab3dEf6hIj9k.tmp", false},
        // Not the run's output: the caller says which targets are its own.
        {".other.0001.exr." + host + "." + dead + ".Ab3dEf6hIj9k.tmp", false},
        // Not a temporary name of this program.
        {".out.0007.exr." + host + "." + dead + ".short.tmp", false},
        {"out.0008.exr." + host + "." + dead + ".Ab3dEf6hIj9k.tmp", false},
        {".out.0009.exr." + host + "." + dead + ".Ab3dEf6hIj9k.tmpx", false},
    };
    for (const Case& c : cases) std::ofstream(path(c.name)) << "part of a frame";
    // Only regular files are ever the program's: a folder or a link of that name stays.
    const std::string folderName = ".out.0010.exr." + host + "." + dead + ".Ab3dEf6hIj9k.tmp";
    const std::string linkName = ".out.0011.exr." + host + "." + dead + ".Ab3dEf6hIj9k.tmp";
    ASSERT_EQ(mkdir(path(folderName).c_str(), 0755), 0);
    ASSERT_EQ(symlink(path(cases[2].name).c_str(), path(linkName).c_str()), 0);
    std::vector<std::string> targets;
    const std::size_t removed = app::removeLeftoverTemporaryFiles(dir_, [&](const std::string& target, bool cut) {
        targets.push_back(target);
        EXPECT_FALSE(cut) << target;
        return target.rfind("out.", 0) == 0;
    });
    EXPECT_EQ(removed, 2u);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(path(c.name)), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(path(folderName)));
    EXPECT_TRUE(fs::is_symlink(path(linkName)));
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"other.0001.exr", "out.0001.exr", "out.0002.exr", "out.0010.exr",
                                                 "out.0011.exr"}));
}

TEST_F(Files, AProcessKilledWhileWritingLeavesATemporaryNameThatSaysWhoseItIs) {
    // A file size limit kills the writing process outright (SIGXFSZ, left at its default), as SIGKILL would.
    for (const std::string& target : {std::string("out.0001.exr"), std::string(251, 'n') + ".exr"}) {
        const pid_t pid = fork();
        if (pid == 0) {
            const rlimit none{0, 0}, small{4096, 4096};
            setrlimit(RLIMIT_CORE, &none);
            setrlimit(RLIMIT_FSIZE, &small);
            signal(SIGXFSZ, SIG_DFL);
            const std::string bytes(8192, 'x');
            std::string error;
            app::commitFile(path(target), bytes.data(), bytes.size(), &error);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << target;
        const std::vector<std::string> left = names();
        ASSERT_EQ(left.size(), 1u) << target;
        EXPECT_EQ(fs::file_size(path(left[0])), 4096u);
        app::TemporaryNameParts parts;
        ASSERT_TRUE(app::parseTemporaryName(left[0], &parts)) << left[0];
        EXPECT_EQ(parts.pid, pid);
        EXPECT_LE(left[0].size(), std::size_t(NAME_MAX));
        EXPECT_EQ(parts.cut, target.size() > 100) << left[0];
        EXPECT_EQ(target.rfind(parts.target, 0), 0u) << parts.target;
        EXPECT_EQ(parts.target == target, !parts.cut) << parts.target;
        EXPECT_NE(left[0].find("." + hostName() + "." + std::to_string(pid) + "."), std::string::npos) << left[0];
        EXPECT_EQ(app::removeLeftoverTemporaryFiles(dir_, [](const std::string&, bool) { return true; }), 1u);
        EXPECT_TRUE(names().empty());
    }
}

TEST_F(Files, ReadingRefusesSpecialFilesAndFilesAboveTheLimitWithoutWaiting) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    std::ofstream(path("eleven")) << "0123456789\n";
    const std::pair<std::string, const char*> cases[] = {
        {path("fifo"), "not a file"},   {"/dev/zero", "not a file"},
        {dir_, "not a file"},           {path("eleven"), "larger than 10 bytes"},
        {path("none"), "No such file"}, {"", "No such file"},
    };
    for (const auto& [file, says] : cases) {
        std::string text = "before", why;
        EXPECT_FALSE(app::readRegularFile(file, 10, &text, &why)) << file;
        EXPECT_NE(why.find(says), std::string::npos) << file << ": " << why;
        EXPECT_EQ(text, "before") << file;
    }
    std::string text, why;
    ASSERT_TRUE(app::readRegularFile(path("eleven"), 11, &text, &why)) << why;
    EXPECT_EQ(text, "0123456789\n");
}

// The watcher runs on a thread of its own and ends the process: each case runs in a child of its own.
TEST_F(Files, TimeLimitThreadEndsTheProcessNamingTheFrameAndTheLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            app::setFatalFrame(7);
            app::startFrameTimer(7, path("out.0007.exr"), 0.2);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "shaderwick: error: frame 7: not finished within the time limit of 0.2 s");
}

TEST_F(Files, TimeLimitThreadLetsAFrameWhoseFileIsInPlaceFinish) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string out = path("out.0003.exr");
    // The file lands in time, the frame's end is declared late: the frame is complete, the run goes on. A
    // frame stopped in time never ends the run either.
    EXPECT_EXIT(
        {
            app::startFrameTimer(3, out, 0.2);
            std::string error;
            if (!app::commitFile(out, "frame", 5, &error)) std::_Exit(3);
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            app::stopFrameTimer(3);
            app::startFrameTimer(4, path("out.0004.exr"), 0.2);
            app::stopFrameTimer(4);
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            std::_Exit(slurp(out) == "frame" ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

// Ends the process as a run in that state would on the signal: the frame rendered at its stage, the one before
// it being written (0 for none), optionally on a thread marked as the writer's elsewhere.
[[noreturn]] void signalledIn(int sig, int rendering, int writing, const char* stage, bool writerElsewhere) {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    app::installFatalHandlers();
    app::setFatalFrame(rendering);
    if (writing) app::setWritingFrame(writing);
    if (writerElsewhere) std::thread([] { app::markWriterThread(); }).join();
    app::FatalStage current(stage);
    raise(sig);
    std::_Exit(0);
}

[[noreturn]] void ignoredThenSignalled(int sig) {
    signal(sig, SIG_IGN);
    app::installFatalHandlers();
    app::setFatalFrame(1);
    raise(sig);
    std::_Exit(0);
}

// The last line of a run ended by a signal, from each state of the frame cycle: one frame written on the
// writer's thread while the next renders, or waits for it.
TEST_F(Files, ASignalsLineNamesTheFrameBeingWrittenAndTheFrameRendering) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int sig;
        int writing;  // the frame being written, 0 for none
        int rendering;
        const char* stage;
        const char* line;  // a regular expression
    };
    const Case cases[] = {
        {SIGTERM, 3, 4, app::kAwaitingWrite,
         "frame 3: interrupted \\(SIGTERM\\) while writing the file; frame 4 not written, rendered and waiting\n"},
        {SIGTERM, 3, 4, "opening the node",
         "frame 3: interrupted \\(SIGTERM\\) while writing the file; frame 4 not written, stopped while opening the "
         "node\n"},
        {SIGINT, 5, 5, app::kAwaitingWrite, "frame 5: interrupted \\(SIGINT\\) while writing the file\n"},
        {SIGTERM, 0, 2, "pulling rows from the node",
         "frame 2: interrupted \\(SIGTERM\\) while pulling rows from the node\n"},
        {SIGHUP, 0, 2, nullptr, "frame 2: interrupted \\(SIGHUP\\)\n"},
        {SIGQUIT, 0, 2, nullptr, "frame 2: interrupted \\(SIGQUIT\\)\n"},
        {SIGPIPE, 7, 8, nullptr,
         "frame 7: output pipe closed \\(SIGPIPE\\) while writing the file; frame 8 not written\n"},
        {SIGXFSZ, 7, 8, "validating the node",
         "frame 7: file size limit reached \\(SIGXFSZ\\) while writing the file; frame 8 not written, stopped while "
         "validating the node\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(signalledIn(c.sig, c.rendering, c.writing, c.stage, false), ::testing::KilledBySignal(c.sig),
                    std::string("^shaderwick: error: ") + c.line + "$")
            << c.line;
    }
    // A crash on the thread that renders blames the frame rendered, and names the one being written.
    EXPECT_EXIT(signalledIn(SIGSEGV, 4, 3, "opening the node", true), ::testing::KilledBySignal(SIGSEGV),
                "^shaderwick: error: frame 4: crash \\(SIGSEGV in [^)]*\\) while opening the node; frame 3 not "
                "written, stopped "
                "while writing the file\n$");
}

TEST_F(Files, ASignalIgnoredWhenTheRunStartsStaysIgnored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // nohup's SIGHUP; a shell's SIGINT and SIGQUIT for a job in the background; a file size limit met as EFBIG.
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGXFSZ, SIGPIPE, SIGTERM}) {
        EXPECT_EXIT(ignoredThenSignalled(sig), ::testing::ExitedWithCode(0), "") << sig;
    }
}

}  // namespace
