// Several --output options in one run: each frame rendered once and written to every output with the output's
// own file options, resize and colour; the same bytes as a run of each output alone; resuming file by file.
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli::CliTest;
using cli::slurp;

// Stripes of red one column wide, a green ramp up and a blue that follows the frame: filtering, orientation and
// the frame all show in the files.
constexpr const char* kStripes =
    "void main(){ gl_FragColor = vec4(mod(floor(gl_FragCoord.x), 2.0), gl_FragCoord.y / 16.0,\n"
    "                                 0.1 * iFrame, 1.0); }\n";

// A metadata value as a file records it: every type holds it in the image description, one line each.
std::string recorded(const cli::Picture& p, const std::string& name) {
    const std::string description = "\n" + std::string(p.header.get_string_attribute("ImageDescription")) + "\n";
    const std::size_t at = description.find("\n" + name + "=");
    if (at == std::string::npos) return "";
    const std::size_t from = at + name.size() + 2;
    return description.substr(from, description.find('\n', from) - from);
}

// One output as the command line gives it: its path and its own options.
struct Output {
    std::string path;
    std::vector<std::string> options;
};

class OutputsTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        std::filesystem::create_directories(path("all"));
        std::filesystem::create_directories(path("one"));
    }
    std::vector<std::string> base(const std::string& frames = "1-2") const {
        return {"--code", kStripes, "--format", "32x16", "--frames", frames};
    }
    // The command line writing the outputs into folder, after the options for all of them.
    std::vector<std::string> line(const std::string& folder, const std::vector<Output>& outputs,
                                  const std::vector<std::string>& everyOutput = {},
                                  const std::string& frames = "1-2") const {
        std::vector<std::string> args = base(frames);
        args.insert(args.end(), everyOutput.begin(), everyOutput.end());
        for (const Output& o : outputs) {
            args.insert(args.end(), {"--output", path(folder + "/" + o.path)});
            args.insert(args.end(), o.options.begin(), o.options.end());
        }
        return args;
    }
    static std::string frameName(const std::string& pattern, int frame) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04d", frame);
        std::string name = pattern;
        name.replace(name.find("####"), 4, digits);
        return name;
    }
    // The file's inode and modification time: the same when it was left alone.
    std::pair<ino_t, long long> identity(const std::string& file) const {
        struct stat st {};
        EXPECT_EQ(stat(path(file).c_str(), &st), 0) << file;
        return {st.st_ino, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
};

TEST_F(OutputsTest, EachFileHoldsTheBytesOfARunOfItsOwnOutput) {
    struct Case {
        std::vector<Output> outputs;
        std::vector<std::string> everyOutput;  // before the first --output
        std::vector<std::pair<int, int>> sizes;
    };
    const Case cases[] = {
        // The master and its proxy.
        {{{"m.####.exr", {"--data-type", "half", "--compression", "piz"}}, {"p.####.jpg", {"--resize", "0.5"}}},
         {},
         {{32, 16}, {16, 8}}},
        // Three outputs, options for all of them and one's own in their place.
        {{{"a.####.png", {"--data-type", "uint16"}},
          {"b.####.tif", {"--resize", "8x4", "--channels", "rgba"}},
          {"c.####.exr", {"--resize", "0.25", "--compression", "none"}}},
         {"--channels", "rgb"},
         {{32, 16}, {8, 4}, {8, 4}}},
        // Two resized outputs and none at the node's size: the frame's own values serve no file.
        {{{"r.####.exr", {"--resize", "20x10"}}, {"s.####.png", {"--resize", "0.5"}}}, {}, {{20, 10}, {16, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputs[0].path);
        const cli::RunResult all = render(line("all", c.outputs, c.everyOutput));
        ASSERT_EQ(all.exitCode, 0) << all.err;
        for (std::size_t i = 0; i < c.outputs.size(); ++i) {
            const cli::RunResult one = render(line("one", {c.outputs[i]}, c.everyOutput));
            ASSERT_EQ(one.exitCode, 0) << one.err;
            for (int frame = 1; frame <= 2; ++frame) {
                const std::string name = frameName(c.outputs[i].path, frame);
                const std::string bytes = slurp(path("all/" + name));
                ASSERT_FALSE(bytes.empty()) << name;
                EXPECT_TRUE(bytes == slurp(path("one/" + name))) << name;
                const cli::Picture p = cli::readPicture(path("all/" + name));
                EXPECT_EQ(p.width(), c.sizes[i].first) << name;
                EXPECT_EQ(p.height(), c.sizes[i].second) << name;
                const bool resized = c.sizes[i] != std::make_pair(32, 16);
                EXPECT_EQ(recorded(p, "shaderwick:resize"),
                          resized ? std::to_string(c.sizes[i].first) + "x" + std::to_string(c.sizes[i].second) : "")
                    << name;
                // A resized file's display window is its data window.
                EXPECT_EQ(p.header.full_width, c.sizes[i].first) << name;
                EXPECT_EQ(p.header.full_height, c.sizes[i].second) << name;
            }
        }
        // Each frame's line names every file it wrote.
        const std::vector<std::string> lines = all.errLines();
        const auto written = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find("): wrote '" + path("all/" + frameName(c.outputs[0].path, 1))) != std::string::npos &&
                   l.find("', '" + path("all/" + frameName(c.outputs[1].path, 1)) + "'") != std::string::npos;
        });
        EXPECT_EQ(written, 1) << all.err;
        for (const std::string& name : files()) {
            if (name != "all" && name != "one") std::filesystem::remove(path(name));
        }
    }
}

TEST_F(OutputsTest, AResizedFileIsTheFilteredFrame) {
    const cli::RunResult r = render(line("all", {{"full.####.exr", {}}, {"half.####.exr", {"--resize", "0.5"}}}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const cli::Picture full = cli::readPicture(path("all/full.0001.exr"));
    const cli::Picture half = cli::readPicture(path("all/half.0001.exr"));
    ASSERT_EQ(half.width(), 16);
    ASSERT_EQ(half.height(), 8);
    // OpenImageIO's resize of the full-size file with its default filter gives the same values.
    OIIO::ImageSpec header(32, 16, 4, OIIO::TypeDesc::FLOAT);
    const OIIO::ImageBuf source(header, const_cast<float*>(full.pixels.data()));
    OIIO::ImageBuf reference(OIIO::ImageSpec(16, 8, 4, OIIO::TypeDesc::FLOAT));
    ASSERT_TRUE(OIIO::ImageBufAlgo::resize(reference, source));
    std::vector<float> expected(16 * 8 * 4);
    ASSERT_TRUE(reference.get_pixels(reference.roi(), OIIO::TypeDesc::FLOAT, expected.data()));
    ASSERT_EQ(half.pixels.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(half.pixels[i], expected[i]) << i;
    // Away from the edges, stripes of 0 and 1 filter to a half; the ramp keeps its slope (file row 3 of 8 is
    // host rows 8 and 9 of the full frame: green (8.5 + 9.5) / 2 / 16).
    EXPECT_NEAR(half.at(8, 3, 0), 0.5f, 0.02f);
    EXPECT_NEAR(half.at(8, 3, 1), 9.0f / 16.0f, 0.01f);
    EXPECT_NEAR(half.at(8, 3, 2), 0.1f, 1e-5f);
}

TEST_F(OutputsTest, EachOutputHasItsOwnColourPlan) {
    // Under Nuke's defaults a float file is linear and an integer file sRGB, each by its own type.
    const std::string config = std::string(SHADERWICK_BUILD_DIR) + "/share/shaderwick/ocio/config.ocio";
    const std::vector<std::string> colour = {"--colorconfig", config, "--colorspace-defaults", "nuke"};
    const std::vector<Output> outputs = {{"lin.####.exr", {}},
                                         {"proxy.####.jpg", {"--resize", "0.5"}},
                                         {"tif16.####.tif", {}},
                                         {"tiffloat.####.tif", {"--data-type", "float"}}};
    const cli::RunResult all = render(line("all", outputs, colour, "1"));
    ASSERT_EQ(all.exitCode, 0) << all.err;
    const auto srgb = [](float v) { return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f; };
    struct Expect {
        const char* file;
        bool linear;
        float tolerance;  // the file's quantisation (JPEG's on a flat channel, 8-bit steps)
    };
    const Expect expect[] = {{"lin.0001.exr", true, 1e-6f},
                             {"proxy.0001.jpg", false, 2.0f / 255.0f},
                             {"tif16.0001.tif", false, 1.0f / 65535.0f},
                             {"tiffloat.0001.tif", true, 1e-6f}};
    for (const Expect& e : expect) {
        const cli::Picture p = cli::readPicture(path(std::string("all/") + e.file));
        // Blue is 0.1 everywhere on frame 1.
        EXPECT_NEAR(p.at(2, 2, 2), e.linear ? 0.1f : srgb(0.1f), e.tolerance) << e.file;
        EXPECT_NE(recorded(p, "shaderwick:colorspace:output"), "") << e.file;
    }
    EXPECT_NE(recorded(cli::readPicture(path("all/lin.0001.exr")), "shaderwick:colorspace:output"),
              recorded(cli::readPicture(path("all/proxy.0001.jpg")), "shaderwick:colorspace:output"));
    // The same bytes as each output's own run, and a colour line naming each output.
    for (const Output& o : outputs) {
        const cli::RunResult one = render(line("one", {o}, colour, "1"));
        ASSERT_EQ(one.exitCode, 0) << one.err;
        const std::string name = frameName(o.path, 1);
        EXPECT_TRUE(slurp(path("all/" + name)) == slurp(path("one/" + name))) << name;
        EXPECT_NE(all.err.find("('" + path("all/" + o.path) + "')"), std::string::npos) << all.err;
    }
}

TEST_F(OutputsTest, AResumeRendersOnlyTheFilesThatAreNotWholeAndLeavesTheOthers) {
    const std::vector<Output> outputs = {{"m.####.exr", {"--data-type", "half"}}, {"p.####.jpg", {"--resize", "0.5"}}};
    ASSERT_EQ(render(line("all", outputs, {}, "1-3")).exitCode, 0);
    std::vector<std::string> names;
    for (int f = 1; f <= 3; ++f) {
        for (const Output& o : outputs) names.push_back("all/" + frameName(o.path, f));
    }
    std::vector<std::string> made;
    for (const std::string& n : names) made.push_back(slurp(path(n)));
    // Frame 2 lacks its proxy, frame 3's master is cut short.
    std::filesystem::remove(path("all/p.0002.jpg"));
    std::filesystem::resize_file(path("all/m.0003.exr"), made[4].size() / 2);
    const auto kept = {"all/m.0001.exr", "all/p.0001.jpg", "all/m.0002.exr", "all/p.0003.jpg"};
    std::vector<std::pair<ino_t, long long>> before;
    for (const char* n : kept) before.push_back(identity(n));

    cli::RunOptions noDisplay;
    noDisplay.unset = {"DISPLAY"};
    std::vector<std::string> list = {"render"};
    for (const std::string& a : line("all", outputs, {}, "1-3")) list.push_back(a);
    list.push_back("--list-missing");
    const cli::RunResult missing = cli::runShaderwick(list, noDisplay);
    EXPECT_EQ(missing.exitCode, 1) << missing.err;
    EXPECT_EQ(missing.out.rfind(
                  "2 '" + path("all/p.0002.jpg") + "': no file\n3 '" + path("all/m.0003.exr") + "': the file is ", 0),
              0u)
        << missing.out;
    EXPECT_EQ(std::count(missing.out.begin(), missing.out.end(), '\n'), 2) << missing.out;

    std::vector<std::string> resume = line("all", outputs, {}, "1-3");
    resume.push_back("--skip-existing");
    const cli::RunResult again = render(resume);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(slurp(path(names[i])) == made[i]) << names[i];
    // The files that were whole are the very files they were.
    std::size_t k = 0;
    for (const char* n : kept) EXPECT_EQ(identity(n), before[k++]) << n;
    EXPECT_NE(again.err.find("frame 1 (1 of 3): skipped, '" + path("all/m.0001.exr") + "', '" + path("all/p.0001.jpg") +
                             "' exist"),
              std::string::npos)
        << again.err;
    EXPECT_NE(again.err.find("frame 2 (2 of 3): wrote '" + path("all/p.0002.jpg") + "' in "), std::string::npos)
        << again.err;
    EXPECT_NE(again.err.find("(kept '" + path("all/m.0002.exr") + "', which is whole)"), std::string::npos)
        << again.err;
    EXPECT_NE(again.err.find("(rendered again: '" + path("all/m.0003.exr") + "': the file is "), std::string::npos)
        << again.err;
    EXPECT_EQ(again.err.find("frame 3 (3 of 3): wrote '" + path("all/m.0003.exr") + "', '"), std::string::npos)
        << again.err;

    // Another resize of the proxy makes every proxy stale and no master.
    std::vector<Output> smaller = outputs;
    smaller[1].options = {"--resize", "0.25"};
    std::vector<std::string> listSmaller = {"render"};
    for (const std::string& a : line("all", smaller, {}, "1-3")) listSmaller.push_back(a);
    listSmaller.push_back("--list-missing");
    const cli::RunResult stale = cli::runShaderwick(listSmaller, noDisplay);
    EXPECT_EQ(stale.exitCode, 1) << stale.err;
    EXPECT_EQ(stale.out.find("m.000"), std::string::npos) << stale.out;
    for (int f = 1; f <= 3; ++f) {
        EXPECT_NE(stale.out.find(std::to_string(f) + " '" + path("all/" + frameName("p.####.jpg", f)) + "': "),
                  std::string::npos)
            << stale.out;
    }
    std::vector<std::string> resumeSmaller = line("all", smaller, {}, "1-3");
    resumeSmaller.push_back("--skip-existing");
    const auto master = identity("all/m.0001.exr");
    ASSERT_EQ(render(resumeSmaller).exitCode, 0);
    EXPECT_EQ(identity("all/m.0001.exr"), master);
    EXPECT_EQ(cli::readPicture(path("all/p.0001.jpg")).width(), 8);
    EXPECT_EQ(recorded(cli::readPicture(path("all/p.0001.jpg")), "shaderwick:resize"), "8x4");
}

TEST_F(OutputsTest, AMistakeInOneOutputIsOneLineAndWritesNothing) {
    const std::vector<std::pair<std::vector<Output>, std::string>> cases = {
        {{{"m.####.exr", {}}, {"p.####.jpg", {"--compression", "piz"}}},
         "shaderwick: error: --output '" + path("all/p.####.jpg") +
             "': --compression applies to .exr output only, not to .jpg"},
        {{{"m.####.exr", {}}, {"m.%04d.exr", {"--data-type", "half"}}},
         "shaderwick: error: --output '" + path("all/m.####.exr") + "' and --output '" + path("all/m.%04d.exr") +
             "' name the same file '" + path("all/m.0001.exr") + "' for frame 1"},
    };
    for (const auto& [outputs, says] : cases) {
        const cli::RunResult r = render(line("all", outputs));
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.errLines(), std::vector<std::string>{says});
        EXPECT_TRUE(std::filesystem::is_empty(path("all")));
    }

    // Two widths of token that meet only inside the list, not at its ends: the run stops at that frame, before
    // rendering it, and the frames before it stay.
    const cli::RunResult r = render(line("all", {{"m.#.exr", {}}, {"m.####.exr", {}}}, {}, "1,1000,2"));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(
        r.err.find("shaderwick: error: frame 1000: --output '" + path("all/m.#.exr") + "' and --output '" +
                   path("all/m.####.exr") + "' name the same file '" + path("all/m.1000.exr") + "' for frame 1000\n"),
        std::string::npos)
        << r.err;
    EXPECT_TRUE(std::filesystem::exists(path("all/m.1.exr")));
    EXPECT_FALSE(std::filesystem::exists(path("all/m.1000.exr")));
}

}  // namespace
