// shaderwick render end to end: files in, files out, through the real plug-in on Mesa under Xvfb.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "common/messages.h"

namespace {

using cli::CliTest;
using cli::Picture;
using cli::readPicture;

using RenderTest = CliTest;

TEST_F(RenderTest, DefaultTextIsOpaqueRedAtTheAskedFormat) {
    struct Case {
        std::vector<std::string> format;
        int width, height;
    };
    const Case cases[] = {{{"--format", "64x48"}, 64, 48}, {{"--format", "square_256"}, 256, 256}, {{}, 1920, 1080}};
    for (const Case& c : cases) {
        std::vector<std::string> args = c.format;
        args.insert(args.end(), {"--output", path("red.exr")});
        const cli::RunResult r = render(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Picture p = readPicture(path("red.exr"));
        EXPECT_EQ(p.header.format, OIIO::TypeDesc::FLOAT);
        ASSERT_EQ(p.header.nchannels, 4);
        EXPECT_EQ(p.width(), c.width);
        EXPECT_EQ(p.height(), c.height);
        EXPECT_EQ(p.header.full_width, c.width);
        EXPECT_EQ(p.header.full_height, c.height);
        bool allRed = true;
        for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
            allRed = allRed && p.pixels[i] == 1.0f && p.pixels[i + 1] == 0.0f && p.pixels[i + 2] == 0.0f &&
                     p.pixels[i + 3] == 1.0f;
        }
        EXPECT_TRUE(allRed) << c.width << "x" << c.height;
    }
}

TEST_F(RenderTest, FileTopRowIsTheShadersTopRow) {
    const cli::RunResult r = render({"--code",
                                     "uniform vec2 iResolutionSelf;\nvoid main(){ gl_FragColor = vec4(gl_FragCoord.y / "
                                     "iResolutionSelf.y, gl_FragCoord.x / iResolutionSelf.x, 0.0, 1.0); }\n",
                                     "--format", "8x6", "--output", path("rows.exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture p = readPicture(path("rows.exr"));
    ASSERT_EQ(p.height(), 6);
    for (int row = 0; row < 6; ++row) {
        // gl_FragCoord.y of file row k is H - k - 0.5.
        EXPECT_FLOAT_EQ(p.at(3, row, 0), (6 - row - 0.5f) / 6.0f) << "file row " << row;
    }
    for (int x = 0; x < 8; ++x) EXPECT_FLOAT_EQ(p.at(x, 0, 1), (x + 0.5f) / 8.0f) << "column " << x;
}

TEST_F(RenderTest, InputPassesThroughTexture2DUnchanged) {
    // Not square, values below 0 and above 1, alpha varying: any flip, transposition, clamp or premultiply shows.
    // With power-of-two sizes the texel centres are exact in binary, so linear filtering returns each texel
    // exactly; with other sizes the filter may mix in a neighbour by about 1e-6 of the difference.
    struct Case {
        int w, h;
        float tolerance;
    };
    for (const Case& c : {Case{32, 16, 0.0f}, Case{37, 23, 1e-5f}}) {
        std::vector<float> pixels(c.w * c.h * 4);
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                float* p = &pixels[(y * c.w + x) * 4];
                p[0] = x / 8.0f - 1.0f;
                p[1] = y * 0.37f;
                p[2] = float((x * 7 + y * 13) % 17) / 16.0f;
                p[3] = float((x + y) % 5) / 4.0f;
            }
        }
        cli::writePicture(path("in.exr"), cli::pictureSpec(c.w, c.h, {"R", "G", "B", "A"}), pixels);
        const cli::RunResult r =
            render({"--code", "void main(){ gl_FragColor = texture2D(iChannel0, gl_FragCoord.xy / iResolution); }\n",
                    "--input", "0=" + path("in.exr"), "--use-input0-format", "--output", path("out.exr")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Picture p = readPicture(path("out.exr"));
        ASSERT_EQ(p.width(), c.w);
        ASSERT_EQ(p.height(), c.h);
        ASSERT_EQ(p.pixels.size(), pixels.size());
        if (c.tolerance == 0.0f) {
            EXPECT_EQ(p.pixels, pixels);
            continue;
        }
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            ASSERT_NEAR(p.pixels[i], pixels[i], c.tolerance) << c.w << "x" << c.h << " value " << i;
        }
    }
}

TEST_F(RenderTest, InputFilesEnterAsStored) {
    // 8-bit files: colour under partial alpha is not multiplied; grey feeds red, green and blue.
    struct Case {
        const char* name;
        std::vector<std::string> channels;
        std::vector<float> stored;  // one pixel
        std::vector<float> fed;     // red, green, blue, alpha as the shader sees them
    };
    const Case cases[] = {
        {"rgba.png", {"R", "G", "B", "A"}, {1.0f, 0.6f, 0.2f, 0.2f}, {1.0f, 0.6f, 0.2f, 0.2f}},
        {"grey.png", {"Y"}, {0.6f}, {0.6f, 0.6f, 0.6f, -1}},
        {"greyalpha.png", {"Y", "A"}, {0.4f, 0.2f}, {0.4f, 0.4f, 0.4f, 0.2f}},
    };
    for (const Case& c : cases) {
        std::vector<float> pixels;
        for (int i = 0; i < 4; ++i) pixels.insert(pixels.end(), c.stored.begin(), c.stored.end());
        cli::writePicture(path(c.name), cli::pictureSpec(2, 2, c.channels, OIIO::TypeDesc::UINT8), pixels);
        const cli::RunResult r =
            render({"--code", "void main(){ gl_FragColor = texture2D(iChannel0, vec2(0.5)); }\n", "--input",
                    std::string("0=") + path(c.name), "--format", "2x2", "--output", path("out.exr")});
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        const Picture p = readPicture(path("out.exr"));
        for (int ch = 0; ch < 4; ++ch) {
            if (c.fed[ch] < 0) continue;  // a file without alpha gives the input no alpha channel
            // Eight-bit codes k / 255 are exact in float.
            EXPECT_NEAR(p.at(0, 0, ch), std::round(c.fed[ch] * 255.0f) / 255.0f, 1e-6) << c.name << " channel " << ch;
        }
    }
}

TEST_F(RenderTest, ExrDataWindowIsTheInputsBoxInsideItsFormat) {
    // Display window 8 x 4, data window 2 x 2 at column 3, row 1 from the top. The node's image covers its
    // input's box, so the output's data window is the same.
    OIIO::ImageSpec header = cli::pictureSpec(2, 2, {"R", "G", "B", "A"});
    header.x = 3, header.y = 1, header.full_x = 0, header.full_y = 0, header.full_width = 8, header.full_height = 4;
    cli::writePicture(path("in.exr"), header, std::vector<float>(16, 0.5f));
    const cli::RunResult r =
        render({"--code", "void main(){ gl_FragColor = texture2D(iChannel0, gl_FragCoord.xy / iResolution); }\n",
                "--input", "0=" + path("in.exr"), "--use-input0-format", "--output", path("out.exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture p = readPicture(path("out.exr"));
    EXPECT_EQ(p.header.full_width, 8);
    EXPECT_EQ(p.header.full_height, 4);
    EXPECT_EQ(p.header.x, 3);
    EXPECT_EQ(p.header.y, 1);
    ASSERT_EQ(p.width(), 2);
    ASSERT_EQ(p.height(), 2);
    EXPECT_EQ(p.pixels, std::vector<float>(16, 0.5f));
}

TEST_F(RenderTest, FrameTokensWriteOneFilePerFrame) {
    const cli::RunResult r = render({"--code", "void main(){ gl_FragColor = vec4(iFrame, iTime, 0.0, 1.0); }\n",
                                     "--format", "4x4", "--frames", "1-3", "--output", path("f.####.exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(files(), (std::vector<std::string>{"f.0001.exr", "f.0002.exr", "f.0003.exr"}));
    for (int frame = 1; frame <= 3; ++frame) {
        const Picture p = readPicture(path("f.000" + std::to_string(frame) + ".exr"));
        EXPECT_EQ(p.at(2, 1, 0), float(frame));
        EXPECT_EQ(p.at(2, 1, 1), float(frame) / 24.0f);
    }
}

TEST_F(RenderTest, OneNodeBuildsItsProgramOnceForAllFrames) {
    // The wrapper notice comes with every program build of a mainImage text.
    const cli::RunResult r = render(
        {"--shader", example("plasma.glsl"), "--format", "8x8", "--frames", "1-3", "--output", path("p.####.exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string notice = msg::kWrapperNotice;
    std::size_t count = 0;
    for (std::size_t at = r.out.find(notice); at != std::string::npos; at = r.out.find(notice, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << r.out;
    EXPECT_EQ(files().size(), 3u);
}

TEST_F(RenderTest, InputSequencesFollowTheFrame) {
    for (int frame : {5, 7}) {
        char name[32];
        std::snprintf(name, sizeof name, "in.%04d.exr", frame);
        cli::writePicture(path(name), cli::pictureSpec(2, 2, {"R", "G", "B"}), std::vector<float>(12, frame / 10.0f));
    }
    const cli::RunResult r =
        render({"--code", "void main(){ gl_FragColor = texture2D(iChannel0, vec2(0.5)); }\n", "--input",
                "0=" + path("in.%04d.exr"), "--format", "2x2", "--frames", "5-7x2", "--output", path("out.#.exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readPicture(path("out.5.exr")).at(0, 0, 0), 0.5f);
    EXPECT_EQ(readPicture(path("out.7.exr")).at(0, 0, 0), 0.7f);
}

TEST_F(RenderTest, CameraFileFeedsCameraUniforms) {
    // Frame 1 translated to (1, 2, 3); frame 2 rotated 90 degrees about x and about z, order ZXY: the camera's
    // x axis goes to y by z, then to z by x.
    writeText("cam.chan", "1 1 2 3 0 0 0\n2 0 0 0 90 0 90 40\n");
    const cli::RunResult r =
        render({"--code",
                "void main(){ gl_FragColor = gl_FragCoord.x < 1.0 ? vec4(camPosition, 1.0)\n"
                "  : gl_FragCoord.x < 2.0 ? vec4(camMatrix[3].xyz, 1.0) : vec4(camMatrix[0].xyz, camFocalLength); }\n",
                "--camera", path("cam.chan"), "--frames", "1-2", "--format", "3x1", "--output", path("cam.#.exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture one = readPicture(path("cam.1.exr"));
    const Picture two = readPicture(path("cam.2.exr"));
    const float position[3] = {-1, -2, -3}, translate[3] = {1, 2, 3}, xAxis[3] = {0, 0, 1};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(one.at(0, 0, c), position[c]) << c;
        EXPECT_EQ(one.at(1, 0, c), translate[c]) << c;
        // Single-precision sin and cos of a quarter turn.
        EXPECT_NEAR(two.at(2, 0, c), xAxis[c], 1e-6) << c;
    }
    // A vertical field of view of 40 degrees on the default 18.672 mm back.
    EXPECT_NEAR(two.at(2, 0, 3), 18.672 / (2 * std::tan(20.0 * M_PI / 180.0)), 1e-3);
}

TEST_F(RenderTest, RowsFromSeveralThreadsMatchOneThread) {
    std::vector<std::string> base = {"--shader", example("plasma.glsl"), "--format", "96x64", "--output"};
    std::vector<std::string> one = base, many = base;
    one.insert(one.end(), {path("one.exr"), "--threads", "1"});
    many.insert(many.end(), {path("many.exr"), "--threads", "5"});
    ASSERT_EQ(render(one).exitCode, 0);
    ASSERT_EQ(render(many).exitCode, 0);
    const Picture a = readPicture(path("one.exr"));
    const Picture b = readPicture(path("many.exr"));
    ASSERT_FALSE(a.pixels.empty());
    EXPECT_EQ(a.pixels, b.pixels);
}

TEST_F(RenderTest, QuietKeepsTheNodesLinesOffStandardOutput) {
    const cli::RunResult loud = render({"--format", "4x4", "--output", path("a.png")});
    const cli::RunResult quiet = render({"--format", "4x4", "--quiet", "--output", path("b.png")});
    ASSERT_EQ(loud.exitCode, 0) << loud.err;
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_NE(loud.out.find(msg::kCopyTime), std::string::npos) << loud.out;
    EXPECT_EQ(quiet.out, "");
    // Standard error is not a terminal here: no progress rewritten in place, a line for the frame, one summary.
    ASSERT_EQ(quiet.errLines().size(), 2u) << quiet.err;
    EXPECT_EQ(quiet.errLines()[0].rfind("shaderwick: frame 1 (1 of 1): wrote '" + path("b.png") + "' in ", 0), 0u)
        << quiet.err;
    EXPECT_EQ(quiet.errLines()[1].rfind("shaderwick: wrote 1 frame to ", 0), 0u) << quiet.err;
}

TEST_F(RenderTest, ControlsAreSetAsTheCompositorWould) {
    // --set applies in order (the last numiterations wins); the shader file goes through "shader_file".
    writeText("count.glsl", "void main(){ gl_FragColor = vec4(iIterationCount, mouse, 1.0); }\n");
    const cli::RunResult r =
        render({"--shader", path("count.glsl"), "--set", "numiterations=2", "--set", "numiterations=3", "--set",
                "mouseposition=4 5", "--format", "2x2", "--output", path("out.exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture p = readPicture(path("out.exr"));
    EXPECT_EQ(p.at(0, 0, 0), 3.0f);
    EXPECT_EQ(p.at(0, 0, 1), 4.0f);
    EXPECT_EQ(p.at(0, 0, 2), 5.0f);
}

TEST_F(RenderTest, EightAndSixteenBitOutputsAreClamped) {
    const std::string code = "void main(){ gl_FragColor = vec4(-1.0, 0.2, 3.0, 0.2); }\n";
    for (const char* name : {"o.png", "o.tif", "o.jpg"}) {
        const cli::RunResult r = render({"--code", code, "--format", "4x2", "--output", path(name)});
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
        const Picture p = readPicture(path(name));
        EXPECT_EQ(p.width(), 4);
        EXPECT_EQ(p.header.nchannels, std::string(name) == "o.jpg" ? 3 : 4) << name;
        // Within two 8-bit steps: JPEG's colour conversion may move a flat colour by one.
        const float step = 2.0f / 255.0f;
        EXPECT_NEAR(p.at(1, 1, 0), 0.0f, step) << name;
        EXPECT_NEAR(p.at(1, 1, 1), 0.2f, step) << name;
        EXPECT_NEAR(p.at(1, 1, 2), 1.0f, step) << name;
        // Colour is not divided by alpha on the way out (0.2 / 0.2 would be 1).
        if (p.header.nchannels == 4) {
            EXPECT_NEAR(p.at(1, 1, 3), 0.2f, step) << name;
        }
    }
}

// The wrapper's mix and mask through the command: the shader's colour blended with input 0 by mix times the mask
// image's alpha; a mask given twice is refused in one line.
TEST_F(RenderTest, MixAndMaskBlendTheShaderWithInputZero) {
    const std::vector<float> plate = {0.0f, 0.25f, 0.5f, 1.0f, 0.0f, 0.25f, 0.5f, 1.0f};  // 2 x 1, RGBA
    const std::vector<float> matte = {0, 0, 0, 0, 0, 0, 0, 1};                            // alpha 0, then 1
    cli::writePicture(path("plate.exr"), cli::pictureSpec(2, 1, {"R", "G", "B", "A"}), plate);
    cli::writePicture(path("matte.exr"), cli::pictureSpec(2, 1, {"R", "G", "B", "A"}), matte);
    const std::string code = "void main(){ gl_FragColor = vec4(1.0, 0.75, 0.5, 0.0); }\n";
    struct Case {
        std::vector<std::string> args;
        std::array<float, 2> weight;  // per column: 1 the shader, 0 the plate
    };
    const Case cases[] = {
        {{}, {1, 1}},
        {{"--set", "mix=0.5"}, {0.5f, 0.5f}},
        {{"--input", "mask=" + path("matte.exr")}, {0, 1}},
        {{"--input", "mask=" + path("matte.exr"), "--set", "mix=0.5", "--set", "invert_mask=true"}, {0.5f, 0}},
    };
    const float shader[4] = {1.0f, 0.75f, 0.5f, 0.0f};
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--code",   code,  "--input",  "0=" + path("plate.exr"),
                                         "--format", "2x1", "--output", path("out.exr")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const cli::RunResult r = render(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Picture p = readPicture(path("out.exr"));
        ASSERT_EQ(p.pixels.size(), 8u);
        for (int x = 0; x < 2; ++x) {
            for (int ch = 0; ch < 4; ++ch) {
                const float in = plate[static_cast<std::size_t>(x * 4 + ch)];
                EXPECT_FLOAT_EQ(p.at(x, 0, ch), in + (shader[ch] - in) * c.weight[static_cast<std::size_t>(x)])
                    << testing::PrintToString(c.args) << " column " << x << " channel " << ch;
            }
        }
    }
    const cli::RunResult twice = render({"--input", "mask=" + path("matte.exr"), "--input", "mask=" + path("plate.exr"),
                                         "--output", path("twice.exr")});
    EXPECT_EQ(twice.exitCode, 2) << twice.err;
    EXPECT_NE(twice.err.find("the mask is given twice"), std::string::npos) << twice.err;
}

}  // namespace
