// Every bundled example renders through shaderwick at a small size and shows what it is about.
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli::CliTest;
using cli::Picture;
using cli::readPicture;

class ExamplesTest : public CliTest {
protected:
    // Renders an example at 64 x 64 to an EXR, with extra arguments; fails the test on a non-zero exit.
    Picture renderExample(const std::string& name, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--shader", example(name), "--format", "64x64", "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string out = path(name + ".exr");
        args.insert(args.end(), {"--output", out});
        const cli::RunResult r = render(args);
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        return r.exitCode == 0 ? readPicture(out) : Picture{};
    }

    // A 64 x 64 picture whose pixel at column x, host row y (0 at the bottom) holds (x + 64 y) / 4096 in red,
    // 1 - that in green, 0.25 in blue and 1 in alpha.
    void writeCounting(const std::string& name) {
        std::vector<float> pixels;
        for (int row = 0; row < 64; ++row) {
            for (int x = 0; x < 64; ++x) {
                const float v = counting(x, 63 - row);
                pixels.insert(pixels.end(), {v, 1.0f - v, 0.25f, 1.0f});
            }
        }
        cli::writePicture(path(name), cli::pictureSpec(64, 64, {"R", "G", "B", "A"}), pixels);
    }
    static float counting(int x, int y) { return static_cast<float>(x + 64 * y) / 4096.0f; }

    void writeFlat(const std::string& name, float value) {
        cli::writePicture(path(name), cli::pictureSpec(64, 64, {"R", "G", "B", "A"}),
                          std::vector<float>(64 * 64 * 4, value));
    }
};

TEST_F(ExamplesTest, EveryExampleIsTested) {
    // A new example needs a test below.
    const std::set<std::string> tested = {
        "camera_sphere.glsl",      "crossfade.glsl",        "feedback_blur.glsl",
        "gradient.glsl",           "plasma.glsl",           "sandbox_rings.glsl",
        "vignette.glsl",           "shadertoy_ripple.glsl", "shadertoy_spotlight.glsl",
        "shadertoy_pixelate.glsl", "stripes.glsl"};
    std::set<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(std::string(SHADERWICK_SOURCE_DIR) + "/examples")) {
        if (e.path().extension() == ".glsl") found.insert(e.path().filename().string());
    }
    EXPECT_EQ(found, tested);
}

TEST_F(ExamplesTest, GradientRisesRightAndUp) {
    const Picture p = renderExample("gradient.glsl");
    ASSERT_EQ(p.width(), 64);
    EXPECT_FLOAT_EQ(p.at(0, 10, 0), 0.5f / 64.0f);
    EXPECT_FLOAT_EQ(p.at(63, 10, 0), 63.5f / 64.0f);
    EXPECT_FLOAT_EQ(p.at(5, 0, 1), 63.5f / 64.0f);  // the file's top row is the top
    EXPECT_FLOAT_EQ(p.at(5, 63, 1), 0.5f / 64.0f);
    // Frame 1 at 24 frames per second.
    EXPECT_NEAR(p.at(5, 5, 2), 0.5f + 0.5f * std::sin(1.0f / 24.0f), 1e-5);
    EXPECT_EQ(p.at(5, 5, 3), 1.0f);
}

TEST_F(ExamplesTest, PlasmaMovesWithTimeAndShowsInputZero) {
    const Picture one = renderExample("plasma.glsl");
    const Picture later = renderExample("plasma.glsl", {"--frames", "12"});
    writeFlat("white.exr", 1.0f);
    const Picture lit = renderExample("plasma.glsl", {"--input", "0=" + path("white.exr")});
    ASSERT_FALSE(one.pixels.empty() || later.pixels.empty() || lit.pixels.empty());
    EXPECT_NE(one.pixels, later.pixels);
    // Half plasma, half white image: brighter everywhere than the plasma over the black default input.
    for (int x : {0, 20, 40, 63}) {
        EXPECT_GT(lit.at(x, 30, 0), one.at(x, 30, 0)) << x;
        EXPECT_EQ(one.at(x, 30, 3), 1.0f);
    }
}

TEST_F(ExamplesTest, SandboxRingsCentreOnTheMouse) {
    // mouse at the middle: the rings are symmetric about the centre.
    const Picture p = renderExample("sandbox_rings.glsl", {"--set", "mouseposition=0.5,0.5"});
    ASSERT_EQ(p.width(), 64);
    for (int x : {3, 17, 40}) {
        for (int row : {2, 25, 50}) {
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.at(x, row, c), p.at(63 - x, 63 - row, c), 1e-4);
        }
    }
    const Picture moved = renderExample("sandbox_rings.glsl", {"--set", "mouseposition=0.2,0.7"});
    EXPECT_NE(p.pixels, moved.pixels);
}

TEST_F(ExamplesTest, FeedbackBlurSpreadsWithEachPass) {
    const Picture single = renderExample("feedback_blur.glsl");
    const Picture blurred = renderExample("feedback_blur.glsl", {"--set", "numiterations=8"});
    ASSERT_EQ(blurred.width(), 64);
    // The square covers columns 22 to 41 (|u - 0.5| <= 0.15); column 21 is just outside it.
    EXPECT_EQ(single.at(32, 32, 0), 1.0f);
    EXPECT_EQ(single.at(21, 32, 0), 0.0f);
    EXPECT_GT(blurred.at(21, 32, 0), 0.0f);
    EXPECT_LT(blurred.at(21, 32, 0), 0.5f);
    EXPECT_GT(blurred.at(32, 32, 0), 0.9f);
}

TEST_F(ExamplesTest, CameraSphereFollowsTheCamera) {
    const Picture still = renderExample("camera_sphere.glsl");
    const Picture orbit = renderExample("camera_sphere.glsl", {"--camera", data("orbit.chan"), "--frames", "3"});
    for (const Picture* p : {&still, &orbit}) {
        ASSERT_EQ(p->width(), 64);
        // The sphere is red-orange in the middle; the sky is blue at the top.
        EXPECT_GT(p->at(32, 32, 0), p->at(32, 32, 2));
        EXPECT_GT(p->at(32, 0, 2), p->at(32, 0, 0));
    }
    EXPECT_NE(still.pixels, orbit.pixels);
}

TEST_F(ExamplesTest, StripesFollowTheirParameters) {
    // Eight stripes half coloured: column 10 (u = 0.164) is inside the second stripe's coloured half.
    const Picture p = renderExample("stripes.glsl");
    ASSERT_EQ(p.width(), 64);
    EXPECT_EQ(p.at(10, 5, 0), 1.0f);
    EXPECT_EQ(p.at(10, 5, 1), 0.5f);
    EXPECT_EQ(p.at(10, 5, 2), 0.125f);
    EXPECT_EQ(p.at(6, 5, 0), 0.0f);  // u = 0.102: the first stripe's dark half
    // Two stripes a quarter coloured: column 10 is now dark; column 5 (u = 0.086) takes the new tint.
    const Picture q = renderExample("stripes.glsl", {"--set", "count=2", "--set", "width=0.25", "--set", "tint=0 1 0"});
    ASSERT_EQ(q.width(), 64);
    EXPECT_EQ(q.at(10, 5, 1), 0.0f);
    EXPECT_EQ(q.at(5, 5, 0), 0.0f);
    EXPECT_EQ(q.at(5, 5, 1), 1.0f);
    EXPECT_EQ(q.at(5, 5, 3), 1.0f);
}

TEST_F(ExamplesTest, VignetteDarkensInputZeroTowardsTheCorners) {
    writeFlat("grey.exr", 0.8f);
    const Picture p = renderExample("vignette.glsl", {"--input", "0=" + path("grey.exr"), "--use-input0-format"});
    ASSERT_EQ(p.width(), 64);
    // r of the centre pixels is 0.5 / 32 / sqrt(0.5): the vignette there is 1 - 0.5 r^2.
    EXPECT_NEAR(p.at(32, 32, 0), 0.8f, 1e-3);
    EXPECT_LT(p.at(0, 0, 0), 0.45f);
    EXPECT_GT(p.at(0, 0, 0), 0.35f);
    EXPECT_EQ(p.at(0, 0, 3), 0.8f);  // alpha kept
}

TEST_F(ExamplesTest, CrossfadeFollowsTheFrame) {
    writeFlat("a.exr", 0.2f);
    writeFlat("b.exr", 0.8f);
    const std::vector<std::string> inputs = {"--input", "0=" + path("a.exr"), "--input", "1=" + path("b.exr")};
    const std::pair<const char*, float> cases[] = {{"1", 0.2f}, {"13", 0.5f}, {"25", 0.8f}, {"40", 0.8f}};
    for (const auto& [frame, value] : cases) {
        std::vector<std::string> args = inputs;
        args.insert(args.end(), {"--frames", frame});
        const Picture p = renderExample("crossfade.glsl", args);
        ASSERT_EQ(p.width(), 64) << frame;
        EXPECT_NEAR(p.at(10, 10, 1), value, 1e-6) << "frame " << frame;
    }
}

// The three pasted from Shadertoy build with the Shadertoy profile under the default "auto".

TEST_F(ExamplesTest, ShadertoyRippleBendsInputZeroAndLeavesTheCorners) {
    writeCounting("count.exr");
    const Picture p = renderExample("shadertoy_ripple.glsl", {"--input", "0=" + path("count.exr")});
    ASSERT_EQ(p.width(), 64);
    // Beyond half the width from the middle the image passes unchanged (texel centres of a power-of-two size).
    for (const auto& [x, row] :
         {std::make_pair(0, 0), std::make_pair(63, 63), std::make_pair(2, 60), std::make_pair(60, 1)}) {
        EXPECT_EQ(p.at(x, row, 0), counting(x, 63 - row)) << x << ", " << row;
        EXPECT_EQ(p.at(x, row, 2), 0.25f);
        EXPECT_EQ(p.at(x, row, 3), 1.0f);
    }
    // Nearer the middle the rings move pixels.
    int moved = 0;
    for (int x = 16; x < 48; ++x) moved += std::fabs(p.at(x, 40, 0) - counting(x, 63 - 40)) > 0.5f / 4096.0f ? 1 : 0;
    EXPECT_GT(moved, 8);
}

TEST_F(ExamplesTest, ShadertoySpotlightSitsAtTheMouseWhileItsButtonIsHeld) {
    const std::vector<float> light = {1.0f, 0.9f, 0.6f}, dark = {0.05f, 0.05f, 0.1f};
    // The mouse in pixels, y up: column 48, 16 rows above the bottom (file row 47).
    // Shadertoy's clock from frame 0, so frame 1 is 1/24 s into the animation.
    const Picture held =
        renderExample("shadertoy_spotlight.glsl", {"--set", "mouseposition=48,16", "--set", "start_frame=0"});
    const Picture free = renderExample("shadertoy_spotlight.glsl", {"--set", "start_frame=0"});
    ASSERT_EQ(held.width(), 64);
    ASSERT_EQ(free.width(), 64);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(held.at(48, 47, c), light[c], 0.01f);
        EXPECT_NEAR(held.at(5, 5, c), dark[c], 1e-6f);
        // Without a mouse position it circles: at frame 1 (1/24 s) its centre is 0.3 (cos t, sin t) of the
        // height from the middle, at column 51, row 32 from the bottom.
        EXPECT_NEAR(free.at(51, 63 - 32, c), light[c], 0.01f);
        EXPECT_NEAR(free.at(48, 47, c), dark[c], 1e-6f);
    }
}

TEST_F(ExamplesTest, ShadertoyPixelateTakesOneInputPixelPerBlockAndDrawsTheGridOnOddFrames) {
    writeCounting("count.exr");
    // Shadertoy's clock from frame 0: iFrame is the frame number.
    const std::vector<std::string> input = {"--input", "0=" + path("count.exr"), "--set", "start_frame=0"};
    std::vector<std::string> even = input;
    even.insert(even.end(), {"--frames", "2"});
    const Picture odd = renderExample("shadertoy_pixelate.glsl", input);
    const Picture plain = renderExample("shadertoy_pixelate.glsl", even);
    ASSERT_EQ(odd.width(), 64);
    ASSERT_EQ(plain.width(), 64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const int row = 63 - y;
            // The block's colour is the input's pixel at the block's middle.
            const float block = counting(x / 8 * 8 + 4, y / 8 * 8 + 4);
            ASSERT_EQ(plain.at(x, row, 0), block) << x << ", " << y;
            ASSERT_EQ(plain.at(x, row, 1), 1.0f - block) << x << ", " << y;
            const bool grid = x % 8 == 0 || y % 8 == 0;
            ASSERT_EQ(odd.at(x, row, 0), grid ? 0.0f : block) << x << ", " << y;
            ASSERT_EQ(odd.at(x, row, 3), 1.0f);
        }
    }
}

}  // namespace
