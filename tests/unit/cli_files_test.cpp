// The command-line host's file steps: committing a file whole from several threads at once, failures that
// touch nothing, reading without waiting on special files, and the time limit's watcher thread.
#include <gtest/gtest.h>
#include <sys/stat.h>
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

}  // namespace
