// shaderwick render --profile: the "profile" control from the command line.
#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli::CliTest;

// Renders one pasted Shadertoy text with the profile left out, named, or overridden by --set, and
// checks what each choice leads to: the exit status, the notice on standard output, and either
// pixels or an error line. The first test compares the accepted choices with each other before it
// turns to the refused ones; the second gives a name the control doesn't know.
class ProfileTest : public CliTest {};

TEST_F(ProfileTest, PastedTextBuildsUnderAutoAndShadertoyAndFailsUnderNode) {
    const std::string notice =
        "Shadertoy profile in use: the text is built with Shadertoy's inputs, their types and GLSL 1.30 or later.\n";
    const std::vector<std::string> common = {"--shader", example("shadertoy_spotlight.glsl"), "--format", "16x8"};
    std::vector<float> autoPixels;
    for (const char* profile : {"", "auto", "shadertoy"}) {
        std::vector<std::string> args = common;
        // An empty name leaves --profile off the command line, so the first pass tests the
        // default.
        if (*profile) args.insert(args.end(), {"--profile", profile});
        const std::string out = path(std::string("spot_") + profile + ".exr");
        args.insert(args.end(), {"--output", out});
        const cli::RunResult r = render(args);
        ASSERT_EQ(r.exitCode, 0) << profile << ": " << r.err;
        EXPECT_NE(r.out.find(notice), std::string::npos) << profile << ":\n" << r.out;
        const cli::Picture picture = cli::readPicture(out);
        // 16 x 8 pixels of four channels make 512 values. The assertion also keeps autoPixels from
        // staying empty after the first pass, so both later passes really compare.
        ASSERT_EQ(picture.pixels.size(), 16u * 8 * 4);
        if (autoPixels.empty())
            autoPixels = picture.pixels;
        else
            EXPECT_EQ(picture.pixels, autoPixels) << profile;
    }

    // The node's rules: the text fails, and --set profile= after --profile has the last word.
    for (const std::vector<std::string>& choice :
         {std::vector<std::string>{"--profile", "node"},
          std::vector<std::string>{"--profile", "shadertoy", "--set", "profile=node"},
          std::vector<std::string>{"--set", "profile=1"}}) {
        std::vector<std::string> args = common;
        args.insert(args.end(), choice.begin(), choice.end());
        args.insert(args.end(), {"--output", path("node.exr")});
        const cli::RunResult r = render(args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        // common[1] is the shader's path; what remains after its diagnostics must be a single
        // line.
        const std::vector<std::string> lines = r.errLinesAfterDiagnostics(common[1]);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find("fragment shader does not compile"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(notice), std::string::npos) << r.out;
    }
}

TEST_F(ProfileTest, UnknownProfileNamesTheAllowedOnes) {
    const cli::RunResult r = render({"--code", "void main(){ gl_FragColor = vec4(1.0); }", "--format", "4x4",
                                     "--profile", "webgl", "--output", path("a.png")});
    EXPECT_NE(r.exitCode, 0);
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_NE(r.errLines()[0].find(
                  "bad value 'webgl' for control 'profile': expected one of auto, node, shadertoy (or an index from "
                  "0 to 2)"),
              std::string::npos)
        << r.err;
    // A refused control value must leave no output file behind.
    EXPECT_TRUE(files().empty());
}

}  // namespace
