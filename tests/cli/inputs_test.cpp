// What the command feeds the node from an input file: the unlayered channels or a chosen layer, from whichever
// part holds them, and sizes the OpenGL context cannot take refused with one line instead of a black image.
#include <filesystem>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "support/image_parts.h"

namespace {

using cli::CliTest;
using cli::Picture;
using cli::readPicture;

const char* const kPassThrough =
    "uniform vec2 iResolutionSelf;\n"
    "void main(){ gl_FragColor = texture2D(iChannel0, gl_FragCoord.xy / iResolutionSelf); }\n";

// Wider than the largest texture of any OpenGL driver in use (llvmpipe's is 16384), yet cheap to read.
constexpr int kBeyond = 32769;

class InputsTest : public CliTest {};

TEST_F(InputsTest, SizesBeyondTheContextAreOneLineBeforeTheFrameRenders) {
#if defined(__SANITIZE_ADDRESS__)
    // Each run ends before a frame renders, and the driver, loaded to read the limits and unloaded as the run ends,
    // leaves allocations the leak checker can no longer place; the plain and ThreadSanitizer builds run this test.
    GTEST_SKIP() << "the leak checker cannot place the unloaded driver's allocations";
#endif
    writeParts(path("wide.exr"), kBeyond, 1, {{"", {"R", "G", "B"}, {1, 1, 1}}});
    writeParts(path("tall.exr"), 1, kBeyond, {{"", {"Y"}, {1}}});
    writeParts(path("small.exr"), 4, 4, {{"", {"R", "G", "B"}, {1, 1, 1}}});
    const std::string beyond = std::to_string(kBeyond);
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {"output format",
         {"--format", beyond + "x1"},
         "frame 1: output format " + beyond + " x 1 is larger than the OpenGL context renders: at most "},
        {"output format from input 0",
         {"--input", "0=" + path("wide.exr"), "--use-input0-format"},
         "frame 1: output format " + beyond + " x 1 is larger"},
        {"input 0", {"--input", "0=" + path("wide.exr")}, "frame 1: input 0 is " + beyond + " x 1, larger than"},
        {"input 3 beside a fitting input 0",
         {"--input", "0=" + path("small.exr"), "--input", "3=" + path("tall.exr")},
         "frame 1: input 3 is 1 x " + beyond + ", larger than the OpenGL context's largest texture: "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--code", kPassThrough, "--format", "4x4", "--output", path("out.exr")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const cli::RunResult r = render(args);
        EXPECT_EQ(r.exitCode, 1) << c.what;
        ASSERT_EQ(r.errLines().size(), 1u) << c.what << ":\n" << r.err;
        EXPECT_EQ(r.errLines()[0].rfind("shaderwick: error: " + c.says, 0), 0u) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("GL_MAX_TEXTURE_SIZE"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(path("out.exr"))) << c.what;
    }
}

TEST_F(InputsTest, AnInputOfASequenceBeyondTheContextEndsTheRunAtItsFrame) {
    writeParts(path("in.0001.exr"), 4, 4, {{"", {"R", "G", "B"}, {1, 1, 1}}});
    writeParts(path("in.0002.exr"), kBeyond, 1, {{"", {"R", "G", "B"}, {1, 1, 1}}});
    const cli::RunResult r = render({"--code", kPassThrough, "--format", "4x4", "--input", "1=" + path("in.####.exr"),
                                     "--frames", "1-2", "--output", path("out.####.exr")});
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.errLines().size(), 2u) << r.err;
    EXPECT_EQ(r.errLines()[1].rfind("shaderwick: error: frame 2: input 1 is " + std::to_string(kBeyond) + " x 1", 0),
              0u)
        << r.err;
    EXPECT_TRUE(std::filesystem::exists(path("out.0001.exr")));
    EXPECT_FALSE(std::filesystem::exists(path("out.0002.exr")));
}

TEST_F(InputsTest, LayersAndPartsFeedTheInputAndTheFileSaysWhichWereRead) {
    const ImagePart layered{"", {"diffuse.R", "diffuse.G", "diffuse.B", "specular.R"}, {0.1f, 0.2f, 0.3f, 0.9f}};
    writeParts(path("layered.exr"), 2, 2, {layered});
    writeParts(path("zfirst.exr"), 2, 2,
               {{"depth", {"Z"}, {5.0f}}, {"rgba", {"R", "G", "B", "A"}, {0.4f, 0.5f, 0.6f, 0.7f}}});
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> channels;
        std::vector<float> values;
        std::string part, layer;  // the metadata expected; empty: none
    } cases[] = {
        // The layer has no alpha, so neither has the output: none is made from specular.R.
        {"layer",
         {"0=" + path("layered.exr"), "--input-layer", "0=diffuse"},
         {"R", "G", "B"},
         {0.1f, 0.2f, 0.3f},
         "",
         "diffuse"},
        {"Z part first", {"0=" + path("zfirst.exr")}, {"R", "G", "B", "A"}, {0.4f, 0.5f, 0.6f, 0.7f}, "1", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--code",   kPassThrough,    "--use-input0-format",
                                         "--output", path("out.exr"), "--input"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const cli::RunResult r = render(args);
        ASSERT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
        const Picture p = readPicture(path("out.exr"));
        EXPECT_EQ(p.header.channelnames, c.channels) << c.what;
        for (std::size_t ch = 0; ch < c.values.size(); ++ch) EXPECT_EQ(p.at(1, 1, int(ch)), c.values[ch]) << c.what;
        EXPECT_EQ(p.header.get_string_attribute("shaderwick:input0:part"), c.part) << c.what;
        EXPECT_EQ(p.header.get_string_attribute("shaderwick:input0:layer"), c.layer) << c.what;
    }

    // Without a layer, a file of layers only names what it holds.
    const cli::RunResult r =
        render({"--code", kPassThrough, "--input", "0=" + path("layered.exr"), "--output", path("out.png")});
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    const std::string line = r.errLines()[0];
    EXPECT_EQ(line.rfind("shaderwick: error: cannot read image '" + path("layered.exr") +
                             "': it holds no unlayered R, G, B, A or Y channel; part 0 (",
                         0),
              0u)
        << line;
    for (const char* name : {"diffuse.R", "specular.R", "--input-layer N=NAME"})
        EXPECT_NE(line.find(name), std::string::npos) << line;
    EXPECT_FALSE(std::filesystem::exists(path("out.png")));
}

// A resume predicts each frame's file from the inputs' headers alone; it must pick the part and layer the render
// picks, for a still input as for one of a sequence, or every frame would be rendered again (or none would be).
TEST_F(InputsTest, AResumeExpectsThePartAndLayerTheRenderRead) {
    const ImagePart layered{"",
                            {"beauty.R", "beauty.G", "beauty.B", "diffuse.R", "diffuse.G", "diffuse.B"},
                            {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}};
    const std::vector<ImagePart> zFirst = {{"depth", {"Z"}, {5.0f}},
                                           {"rgba", {"R", "G", "B", "A"}, {0.4f, 0.5f, 0.6f, 0.7f}}};
    for (const char* name : {"layered.1.exr", "layered.2.exr"}) writeParts(path(name), 2, 2, {layered});
    for (const char* name : {"zfirst.1.exr", "zfirst.2.exr"}) writeParts(path(name), 2, 2, zFirst);
    const auto listMissing = [this](std::vector<std::string> args) {
        args.insert(args.begin(), "render");
        args.push_back("--list-missing");
        cli::RunOptions options;
        options.unset = {"DISPLAY"};
        return cli::runShaderwick(args, options);
    };
    const struct {
        const char* input;
        std::vector<std::string> layer;
    } cases[] = {
        {"layered.1.exr", {"--input-layer", "0=diffuse"}},
        {"layered.%d.exr", {"--input-layer", "0=diffuse"}},
        {"zfirst.1.exr", {}},
        {"zfirst.%d.exr", {}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(path("out.1.exr"));
        std::filesystem::remove(path("out.2.exr"));
        std::vector<std::string> args = {
            "--code",   kPassThrough,      "--use-input0-format", "--frames", "1-2", "--input", "0=" + path(c.input),
            "--output", path("out.%d.exr")};
        args.insert(args.end(), c.layer.begin(), c.layer.end());
        const cli::RunResult first = render(args);
        ASSERT_EQ(first.exitCode, 0) << c.input << ": " << first.err;

        const cli::RunResult missing = listMissing(args);
        EXPECT_EQ(missing.exitCode, 0) << c.input << ": " << missing.err;
        EXPECT_EQ(missing.out, "") << c.input;
        args.push_back("--skip-existing");
        const cli::RunResult again = render(args);
        ASSERT_EQ(again.exitCode, 0) << c.input << ": " << again.err;
        EXPECT_NE(again.err.find("skipped 2 frames whose files exist"), std::string::npos)
            << c.input << ": " << again.err;
        args.pop_back();

        if (c.layer.empty()) continue;
        // Another layer of the same channels: the same header, but other inputs.
        args.back() = "0=beauty";
        const cli::RunResult other = listMissing(args);
        EXPECT_EQ(other.exitCode, 1) << c.input << ": " << other.err;
        EXPECT_EQ(other.out, "1 '" + path("out.1.exr") + "': made from other inputs (input 0)\n2 '" +
                                 path("out.2.exr") + "': made from other inputs (input 0)\n")
            << c.input;
    }

    // A frame made needs its input no more: one gone leaves its part unknown, not the frame to render again.
    const std::vector<std::string> args = {"--code",   kPassThrough,      "--frames",
                                           "1-2",      "--input",         "0=" + path("zfirst.%d.exr"),
                                           "--output", path("out.%d.exr")};
    ASSERT_EQ(render(args).exitCode, 0);
    std::filesystem::remove(path("zfirst.2.exr"));
    const cli::RunResult gone = listMissing(args);
    EXPECT_EQ(gone.exitCode, 0) << gone.err;
    EXPECT_EQ(gone.out, "");
}

}  // namespace
