// shaderwick render over frame lists: the order given, each frame once, huge ranges started at once, frame
// tokens of any width.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli::CliTest;
using cli::readPicture;

using FramesTest = CliTest;

// Paints the frame number into the red channel, so a picture read back tells which frame it was
// rendered for. The tests pair this with the file names to check that lists, ranges and tokens
// lead each frame to its own file.
const char* const kFrameCode = "void main(){ gl_FragColor = vec4(iFrame, 0.0, 0.0, 1.0); }\n";

TEST_F(FramesTest, ListsRenderEachListedFrameOnce) {
    const cli::RunResult r = render(
        {"--code", kFrameCode, "--format", "2x2", "--frames", "7,1-3,2-4x2,9-12x3", "--output", path("f.#.exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // 2-4x2 gives 2 and 4, and 9-12x3 gives 9 and 12; frame 2, listed twice, counts once, leaving
    // seven.
    const std::vector<int> frames = {1, 2, 3, 4, 7, 9, 12};
    std::vector<std::string> names;
    for (int f : frames) names.push_back("f." + std::to_string(f) + ".exr");
    // Sorted as text, f.12.exr comes before f.2.exr, so numeric order would not match files().
    std::sort(names.begin(), names.end());
    EXPECT_EQ(files(), names);
    for (int f : frames) EXPECT_EQ(readPicture(path("f." + std::to_string(f) + ".exr")).at(1, 1, 0), float(f));
    EXPECT_NE(r.err.find("wrote 7 frames"), std::string::npos) << r.err;
}

TEST_F(FramesTest, HugeRangeStartsAtOnceAndChecksEachFolderAsItComes) {
    // Two billion frames, one folder per frame: frame 1 is written, frame 2 has no folder.
    std::filesystem::create_directory(path("d1"));
    // The last frame still fits a 32-bit int. Work done per frame before the first render would
    // show here as a very long wait.
    const cli::RunResult r =
        render({"--code", kFrameCode, "--format", "2x2", "--frames", "1-2000000000", "--output", path("d%d/f.%d.exr")});
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.errLines().size(), 2u) << r.err;
    EXPECT_EQ(r.errLines()[0].rfind("shaderwick: frame 1 (1 of 2000000000): wrote ", 0), 0u) << r.err;
    EXPECT_EQ(r.errLines()[1], "shaderwick: error: frame 2: output folder '" + path("d2") + "' does not exist");
    EXPECT_EQ(readPicture(path("d1/f.1.exr")).at(0, 0, 0), 1.0f);
}

TEST_F(FramesTest, WideFrameTokensKeepEveryDigit) {
    // Forty places are far more than any int has digits: the files need 39 zeros before the 1 or
    // 2.
    const std::string wide(40, '#');
    const cli::RunResult r =
        render({"--code", kFrameCode, "--format", "2x2", "--frames", "1-2", "--output", path("f." + wide + ".exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(files(),
              (std::vector<std::string>{"f." + std::string(39, '0') + "1.exr", "f." + std::string(39, '0') + "2.exr"}));
}

}  // namespace
