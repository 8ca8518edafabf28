// shaderwick render's output files: the channels the node's output holds, data types and compression,
// display windows, provenance metadata, the same bytes for the same frame, resuming and farm log lines.
#include <OpenImageIO/hash.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"

namespace {

using cli::CliTest;
using cli::kPassThrough;
using cli::Picture;
using cli::readPicture;

using cli::slurp;

// Adds a plate writer to the command line fixture. Its tests run the renderer as a user would,
// then judge it by its exit code, its error lines and the files read back from the test's own
// folder.
class OutputTest : public CliTest {
protected:
    // A 4 x 2 plate of the given channels, values 0.25 and 0.75 by column half.
    void writePlate(const std::string& name, std::vector<std::string> channels) const {
        const int n = static_cast<int>(channels.size());
        // Channels are interleaved: value c of pixel i sits at i * n + c, and the vector must hold
        // exactly width x height x n values to match the 4 x 2 header below.
        std::vector<float> pixels(4 * 2 * n);
        for (int i = 0; i < 4 * 2; ++i) {
            // Pixel i stands in column i % 4, so the row plays no part: pixel 5 is column 1 and
            // gets 0.25, pixel 6 is column 2 and gets 0.75. Reading back one corner of each half
            // then shows a picture that was mirrored or shifted.
            for (int c = 0; c < n; ++c) pixels[i * n + c] = (i % 4) < 2 ? 0.25f : 0.75f;
        }
        cli::writePicture(path(name), cli::pictureSpec(4, 2, channels), pixels);
    }
};

TEST_F(OutputTest, AnOutputWithoutAlphaIsWrittenAsRgb) {
    writePlate("rgb.exr", {"R", "G", "B"});
    writePlate("rgba.exr", {"R", "G", "B", "A"});
    struct Case {
        const char* plate;
        const char* output;
        std::vector<std::string> extra;
        std::vector<std::string> channels;
    };
    // Without --channels the output follows the plate: three channels stay three, four stay four.
    // The last three rows override that on a plate with alpha. Several rows share o.exr, so a run
    // without --skip-existing has to replace the file an earlier row wrote, or the channel check
    // reads stale content.
    const Case cases[] = {
        {"rgb.exr", "o.exr", {}, {"R", "G", "B"}},
        {"rgb.exr", "o.png", {}, {"R", "G", "B"}},
        {"rgb.exr", "o.tif", {}, {"R", "G", "B"}},
        {"rgb.exr", "o.jpg", {}, {"R", "G", "B"}},
        {"rgba.exr", "o.exr", {}, {"R", "G", "B", "A"}},
        {"rgba.exr", "o.png", {}, {"R", "G", "B", "A"}},
        {"rgba.exr", "o.tif", {"--channels", "rgb"}, {"R", "G", "B"}},
        {"rgba.exr", "o.exr", {"--channels", "rgb"}, {"R", "G", "B"}},
        {"rgba.exr", "o.exr", {"--channels", "rgba"}, {"R", "G", "B", "A"}},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.plate) + " to " + c.output;
        std::vector<std::string> args = {
            "--code", kPassThrough, "--input", "0=" + path(c.plate), "--use-input0-format", "--output", path(c.output)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const cli::RunResult r = render(args);
        ASSERT_EQ(r.exitCode, 0) << what << ": " << r.err;
        const Picture p = readPicture(path(c.output));
        EXPECT_EQ(p.header.channelnames, c.channels) << what;
        // OpenImageIO gives the index of the alpha channel, or -1 when there is none. With R, G,
        // B, A it is 3; a fourth channel that is present but not marked as alpha would fail here.
        EXPECT_EQ(p.header.alpha_channel, c.channels.size() == 4 ? 3 : -1) << what;
        // The tolerance, about 0.0078, has to cover 8-bit rounding and JPEG loss. In 8 bits 0.25
        // becomes 64 / 255 = 0.25098, well inside it, while the two plate values lie 0.5 apart and
        // cannot be confused.
        EXPECT_NEAR(p.at(0, 0, 0), 0.25f, 2.0f / 255) << what;
        EXPECT_NEAR(p.at(3, 1, 2), 0.75f, 2.0f / 255) << what;
    }
    // Asking for an alpha the node's output does not hold fails instead of making one up.
    const cli::RunResult r = render({"--code", kPassThrough, "--input", "0=" + path("rgb.exr"), "--use-input0-format",
                                     "--channels", "rgba", "--output", path("bad.exr")});
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("no alpha"), std::string::npos) << r.err;
    // The stream converts to false when the file cannot be opened, so this checks that the refused
    // run left nothing at its output path.
    EXPECT_FALSE(std::ifstream(path("bad.exr")));
}

TEST_F(OutputTest, TheInputsDisplayWindowStaysWhereItStood) {
    // Display window (1, 1) - (9, 5), data window (3, 2) - (6, 3) in file coordinates.
    OIIO::ImageSpec header = cli::pictureSpec(4, 2, {"R", "G", "B", "A"});
    // x and y are the origin of the data window, the full_ fields describe the display window.
    // OpenImageIO stores origin and size, so the last display column is 1 + 9 - 1 = 9 and the last
    // data column 3 + 4 - 1 = 6. Neither origin is zero, so that a writer which resets one to zero
    // is caught.
    header.x = 3;
    header.y = 2;
    header.full_x = 1;
    header.full_y = 1;
    header.full_width = 9;
    header.full_height = 5;
    cli::writePicture(path("window.exr"), header, std::vector<float>(4 * 2 * 4, 0.5f));
    const cli::RunResult r =
        render({"--code", "void main(){ gl_FragColor = texture2D(iChannel0, vec2(0.5)); }\n", "--input",
                "0=" + path("window.exr"), "--use-input0-format", "--output", path("out.exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture p = readPicture(path("out.exr"));
    EXPECT_EQ(p.header.full_x, 1);
    EXPECT_EQ(p.header.full_y, 1);
    EXPECT_EQ(p.header.full_width, 9);
    EXPECT_EQ(p.header.full_height, 5);
    // The data window must also keep its place and its 4 x 2 size. An output grown to the whole 9
    // x 5 display window would pass the four checks above and fail from here on.
    EXPECT_EQ(p.header.x, 3);
    EXPECT_EQ(p.header.y, 2);
    EXPECT_EQ(p.width(), 4);
    EXPECT_EQ(p.height(), 2);
}

TEST_F(OutputTest, DataTypesAndCompressionAreAsAsked) {
    // Values no 8-bit, 16-bit or half type holds exactly.
    const std::string code = "void main(){ gl_FragColor = vec4(0.1, 0.3337, 2.5, 1.0); }\n";
    // red and blue are what the file should read back, not what the shader wrote: integer types
    // hold 0 to 1 only, so their rows expect the shader's 2.5 as 1.0. A tolerance of zero demands
    // the exact float.
    struct Case {
        const char* output;
        std::vector<std::string> args;
        OIIO::TypeDesc type;
        const char* compression;  // null: not an EXR
        float red, blue, tolerance;
    };
    // Rows with empty args pin the defaults: float with zip for EXR, 16 bits for TIFF, 8 bits for
    // PNG. The integer tolerances are one whole step, because 0.1 falls halfway between two codes:
    // 0.1 * 255 = 25.5, and both 25 / 255 and 26 / 255 lie within 1 / 255 of it.
    const Case cases[] = {
        {"f.exr", {}, OIIO::TypeDesc::FLOAT, "zip", 0.1f, 2.5f, 0.0f},
        {"h.exr", {"--data-type", "half", "--compression", "zip"}, OIIO::TypeDesc::HALF, "zip", 0.1f, 2.5f, 1e-3f},
        {"piz.exr", {"--compression", "piz"}, OIIO::TypeDesc::FLOAT, "piz", 0.1f, 2.5f, 0.0f},
        {"none.exr", {"--compression", "none"}, OIIO::TypeDesc::FLOAT, "none", 0.1f, 2.5f, 0.0f},
        {"dwaa.exr", {"--data-type", "half", "--compression", "dwaa"}, OIIO::TypeDesc::HALF, "dwaa", 0.1f, 2.5f, 0.01f},
        {"f.tif", {"--data-type", "float"}, OIIO::TypeDesc::FLOAT, nullptr, 0.1f, 2.5f, 0.0f},
        {"8.tif", {"--data-type", "uint8"}, OIIO::TypeDesc::UINT8, nullptr, 0.1f, 1.0f, 1.0f / 255},
        {"16.tif", {}, OIIO::TypeDesc::UINT16, nullptr, 0.1f, 1.0f, 1.0f / 65535},
        {"16.png", {"--data-type", "uint16"}, OIIO::TypeDesc::UINT16, nullptr, 0.1f, 1.0f, 1.0f / 65535},
        {"8.png", {}, OIIO::TypeDesc::UINT8, nullptr, 0.1f, 1.0f, 1.0f / 255},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--code", code, "--format", "4x2", "--output", path(c.output)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const cli::RunResult r = render(args);
        ASSERT_EQ(r.exitCode, 0) << c.output << ": " << r.err;
        const Picture p = readPicture(path(c.output));
        EXPECT_EQ(p.header.format, c.type) << c.output;
        EXPECT_NEAR(p.at(1, 1, 0), c.red, c.tolerance) << c.output;
        EXPECT_NEAR(p.at(1, 1, 2), c.blue, c.tolerance) << c.output;
        if (c.compression) {
            EXPECT_EQ(p.header.get_string_attribute("compression"), c.compression) << c.output;
        }
        // The type in the header alone would not show that the values were rounded. Between 0.25
        // and 0.5 a half has steps of 1 / 4096, so 0.3337 comes back near 1367 / 4096 = 0.33374.
        if (c.type == OIIO::TypeDesc::HALF) {
            // Rounded to half precision, not kept as float.
            EXPECT_NE(p.at(1, 1, 1), 0.3337f) << c.output;
        }
    }
}

TEST_F(OutputTest, FilesSayHowTheyWereMade) {
    writeText("s.glsl", "uniform float iTime;\nvoid main(){ gl_FragColor = vec4(iTime); }\n");
    const std::string shader = path("s.glsl");
    for (const char* name : {"m.%d.exr", "m.%d.png", "m.%d.tif"}) {
        const cli::RunResult r = render({"--shader", shader, "--set", "framerate=25", "--set", "numiterations=2",
                                         "--format", "2x2", "--frames", "5", "--output", path(name)});
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
        // Puts the frame number where the two characters %d stand, at index 2: m.%d.exr becomes
        // m.5.exr.
        const std::string file = path(std::string(name).replace(2, 2, "5"));
        const Picture p = readPicture(file);
        // The added line break lets the search below end every value with one, the last line
        // included. With the equals sign after the key, shaderwick:frame=5 then matches neither
        // the framerate entry nor a frame 50.
        const std::string description = std::string(p.header.get_string_attribute("ImageDescription")) + "\n";
        const std::string text = slurp(shader);
        // The digest is taken from the bytes of the shader file itself, so the recorded one has to
        // identify the source exactly as it is on disk.
        const std::string sha1 = OIIO::SHA1::digest(text.data(), text.size());
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"shaderwick:frame", "5"},
            {"shaderwick:framerate", "25"},
            {"shaderwick:shader_file", shader},
            {"shaderwick:shader_sha1", sha1},
            {"shaderwick:control:numiterations", "2"},
            {"shaderwick:control:format", "2 2 0 0 2 2 1"},
        };
        // Only the program name is fixed; what follows it may change without breaking the test.
        const std::string software = p.header.get_string_attribute("Software");
        EXPECT_EQ(software.rfind("shaderwick ", 0), 0u) << name << ": '" << software << "'";
        for (const auto& [key, value] : expected) {
            EXPECT_NE(description.find(key + "=" + value + "\n"), std::string::npos) << name << ": " << key << " in\n"
                                                                                     << description;
            // TIFF keeps only the description; EXR and PNG also hold each as an attribute of its own.
            if (std::string(name).find(".tif") == std::string::npos) {
                EXPECT_EQ(p.header.get_string_attribute(key), value) << name << ": " << key;
            }
        }
        // A missing attribute reads as an empty string. A time of writing in the file would make
        // two renders of one frame differ, which the chunk tests below forbid.
        EXPECT_EQ(p.header.get_string_attribute("DateTime"), "") << name;
    }
}

// A sequence rendered in two chunks, more than a second apart, gives the same bytes as one run.
void expectChunksMatchOneRun(const std::string& dir, const std::string& shader, const std::vector<std::string>& extra) {
    for (const char* ext : {"exr", "tif", "png"}) {
        std::vector<std::string> base = {"--shader", shader, "--format", "16x8"};
        base.insert(base.end(), extra.begin(), extra.end());
        // Each call works on its own copy of base, so the frames and output of one run do not
        // reach the next. An ASSERT in here leaves only this lambda: the loop goes on to the
        // comparisons after a failed run.
        auto run = [&](const std::string& frames, const std::string& prefix) {
            std::vector<std::string> args = base;
            args.insert(args.end(), {"--frames", frames, "--output", dir + "/" + prefix + ".####." + ext});
            const cli::RunResult r = cli::runShaderwick([&] {
                args.insert(args.begin(), "render");
                return args;
            }());
            ASSERT_EQ(r.exitCode, 0) << ext << ": " << r.err;
        };
        run("1-4", "whole");
        // The pause is longer than a second so that even a time stored in whole seconds would
        // differ between the whole run and each chunk, and show up as different bytes.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        run("1-2", "chunk");
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        run("3-4", "chunk");
        for (const char* f : {"0001", "0002", "0003", "0004"}) {
            const std::string whole = slurp(dir + "/whole." + f + "." + ext);
            // Two empty strings would compare equal, so without this check a pair of empty files
            // would pass.
            ASSERT_FALSE(whole.empty());
            // Compared with == inside EXPECT_TRUE so that a failure does not print the contents of
            // two binary files.
            EXPECT_TRUE(whole == slurp(dir + "/chunk." + f + "." + ext)) << ext << " frame " << f;
        }
    }
}

TEST_F(OutputTest, ChunksRenderedApartGiveTheSameBytes) { expectChunksMatchOneRun(dir_, example("plasma.glsl"), {}); }

TEST_F(OutputTest, ChunksWithACameraGiveTheSameBytes) {
    // Frames 2 and 4 give a field of view, 1 and 3 do not: each frame's camera comes from its own line.
    writeText("cam.chan", "1 0 0 5 0 0 0\n2 0 0 5 0 10 0 30\n3 0 1 5 0 0 0\n4 0 1 5 0 0 0 60\n");
    // Red carries the focal length and green a component of the camera matrix, so a wrong camera
    // changes the pixels. Frame 3 is the telling one: it follows frame 2 in the whole run but
    // opens the second chunk. A field of view of 30 carried over from frame 2 would alter it in
    // one and not in the other.
    writeText("lens.glsl",
              "uniform vec2 iResolutionSelf;\n"
              "void main(){ gl_FragColor = vec4(camFocalLength / 100.0, camMatrix[3].y, gl_FragCoord.x / "
              "iResolutionSelf.x, 1.0); }\n");
    expectChunksMatchOneRun(dir_, path("lens.glsl"), {"--camera", path("cam.chan")});
}

TEST_F(OutputTest, SkipExistingLeavesWrittenFramesAlone) {
    const std::vector<std::string> args = {"--code",          "void main(){ gl_FragColor = vec4(iFrame); }\n",
                                           "--format",        "2x2",
                                           "--input",         "0=" + path("in.%d.exr"),
                                           "--camera",        path("cam.chan"),
                                           "--skip-existing", "--output",
                                           path("f.%d.exr")};
    // Both runs share every option but the frame list, so the second finds the file of the first
    // under the same output pattern.
    const auto frames = [&](const std::string& list) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--frames", list});
        return render(all);
    };
    writeText("cam.chan", "1 0 0 0 0 0 0\n2 0 0 0 0 0 0\n3 0 0 0 0 0 0\n");
    writePlate("in.2.exr", {"R", "G", "B", "A"});
    ASSERT_EQ(frames("2").exitCode, 0);
    const std::string written = slurp(path("f.2.exr"));
    // A frame left alone needs no input file.
    std::remove(path("in.2.exr").c_str());
    // Frames 1 and 3 get their inputs only now, while frame 2 has just lost its own: the second
    // run can succeed only if it skips frame 2 before looking for its plate.
    writePlate("in.1.exr", {"R", "G", "B", "A"});
    writePlate("in.3.exr", {"R", "G", "B", "A"});
    const cli::RunResult r = frames("1-3");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(slurp(path("f.2.exr")) == written);
    // The shader writes the frame number into the pixels, and a float EXR keeps it exactly, so
    // this shows that each file holds its own frame.
    EXPECT_EQ(readPicture(path("f.1.exr")).at(0, 0, 0), 1.0f);
    EXPECT_EQ(readPicture(path("f.3.exr")).at(0, 0, 0), 3.0f);
    const std::vector<std::string> lines = r.errLines();
    // One line for each of the three frames, the skipped one included, and a closing summary.
    // Frame 2 is second in the list, hence lines[1] below.
    ASSERT_EQ(lines.size(), 4u) << r.err;
    EXPECT_EQ(lines[1], "shaderwick: frame 2 (2 of 3): skipped, '" + path("f.2.exr") + "' exists");
    EXPECT_NE(lines.back().find("wrote 2 frames"), std::string::npos) << r.err;
    EXPECT_NE(lines.back().find("skipped 1 frame whose file exists"), std::string::npos) << r.err;
}

TEST_F(OutputTest, AFarmLogGetsOneLinePerFrameInTheOrderListed) {
    const cli::RunResult r = render({"--code", "void main(){ gl_FragColor = vec4(1.0); }\n", "--format", "2x2",
                                     "--frames", "3,1-2", "--output", path("f.%d.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = r.errLines();
    ASSERT_EQ(lines.size(), 4u) << r.err;
    // The list 3,1-2 is rendered as written, not sorted. The counter gives the place in the list,
    // not the frame number: frame 1 is reported as 2 of 3.
    const int frames[] = {3, 1, 2};
    for (int n = 0; n < 3; ++n) {
        const std::string f = std::to_string(frames[n]);
        const std::string start = "shaderwick: frame " + f + " (" + std::to_string(n + 1) + " of 3): wrote '" +
                                  path("f." + f + ".png") + "' in ";
        // Only the start of the line is compared, because the time taken, which follows it,
        // differs from run to run.
        EXPECT_EQ(lines[n].rfind(start, 0), 0u) << lines[n];
        EXPECT_NE(lines[n].find(" s, about "), std::string::npos) << lines[n];
    }
    EXPECT_EQ(lines[3].rfind("shaderwick: wrote 3 frames to ", 0), 0u) << lines[3];
}

TEST_F(OutputTest, ControlMistakesAreCommandLineErrors) {
    // An unknown control, a word where a number is needed, and a value that debug does not accept.
    const std::vector<std::vector<std::string>> cases = {
        {"--set", "no_such_control=1"},
        {"--set", "numiterations=many"},
        {"--set", "debug=maybe"},
    };
    for (const auto& extra : cases) {
        std::vector<std::string> args = {"--format", "2x2", "--output", path("o.exr")};
        args.insert(args.end(), extra.begin(), extra.end());
        const cli::RunResult r = render(args);
        // Exit code 2 sets a mistake on the command line apart from a render that fails, which
        // ends with 1. A farm script can tell the two apart by it, so the codes must not be
        // merged.
        EXPECT_EQ(r.exitCode, 2) << extra[1] << ": " << r.err;
        EXPECT_EQ(r.errLines().size(), 1u) << r.err;
    }
}

}  // namespace
