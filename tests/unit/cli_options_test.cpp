// The command line of shaderwick render: frame ranges, frame tokens, NAME=VALUE pairs, formats and argv.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/options.h"

namespace {

using app::FrameRange;
using app::ParseResult;

// A dash can be a sign or the separator, so "-5--3" reads as first -5, separator, last -3. The
// last frame is included only when the step lands on it: 1-10x3 gives 1, 4, 7, 10, while 1-8x4
// stops at 5 because 9 would pass the end.
TEST(FrameRange, ParsesEveryForm) {
    struct Case {
        const char* text;
        std::vector<int> frames;
    };
    // The final row ends at the largest int. Listing its frames must stop without stepping past
    // that value, since adding one to it would overflow.
    const Case cases[] = {
        {"1", {1}},
        {"0", {0}},
        {"1-3", {1, 2, 3}},
        {"1-10x3", {1, 4, 7, 10}},
        {"1-9x4", {1, 5, 9}},
        {"1-8x4", {1, 5}},
        {"-2-1", {-2, -1, 0, 1}},
        {"-5--3", {-5, -4, -3}},
        {"7-7", {7}},
        {"2147483646-2147483647", {2147483646, 2147483647}},
    };
    for (const Case& c : cases) {
        // A fresh range and error for each case keep one row's result from standing in for the
        // next. The assertion ends the test on a failed parse, because the range would then hold
        // nothing worth comparing.
        FrameRange range;
        std::string error;
        ASSERT_TRUE(app::parseFrameRange(c.text, &range, &error)) << c.text << ": " << error;
        EXPECT_EQ(range.frames(), c.frames) << c.text;
    }
}

// The parser takes exactly one range and must use up the whole text, so leading or trailing
// spaces, a second dash and a comma are all errors. A step needs a last frame (1x2 fails) and must
// be above zero, and a range may not run backwards as 3-1 does.
TEST(FrameRange, RejectsMalformedRanges) {
    for (const char* text : {"", "a", "1-", "-", "1x2", "1-5x", "1-5x0", "1-5x-1", "3-1", " 1", "1 ", "1.5", "1-2-3",
                             "99999999999", "1,2"}) {
        FrameRange range;
        std::string error;
        EXPECT_FALSE(app::parseFrameRange(text, &range, &error)) << "'" << text << "'";
        // The message has to quote the text as typed. For the empty text this check passes with
        // any message, because an empty string is found at position 0.
        EXPECT_NE(error.find(text), std::string::npos) << error;
    }
}

// A token is a run of hashes, %d, or %0Nd with a width. The width is a minimum, so frame 12345 in
// #### keeps its five digits, and the sign takes up one place, so -3 becomes -003. Other uses of a
// percent sign, such as %4d without the zero, %0d or a bare %, are plain text and come back
// unchanged.
TEST(FrameToken, ExpandsHashesAndPrintfTokens) {
    struct Case {
        const char* path;
        int frame;
        const char* expanded;
        bool hasToken;
    };
    // A path may hold several tokens, each padded to its own width: shot_##/f.####.exr at frame 5
    // gives shot_05/f.0005.exr. The last row is the smallest int, written as a subtraction because
    // 2147483648 does not fit an int before the minus is applied. Its magnitude does not fit
    // either, so the expansion cannot simply negate the frame.
    const Case cases[] = {
        {"out.####.exr", 7, "out.0007.exr", true},
        {"out.####.exr", 12345, "out.12345.exr", true},
        {"out.#.exr", 12, "out.12.exr", true},
        {"out.%04d.exr", 7, "out.0007.exr", true},
        {"out.%d.exr", 7, "out.7.exr", true},
        {"out.%010d.exr", 7, "out.0000000007.exr", true},
        {"f.####.exr", -3, "f.-003.exr", true},
        {"shot_##/f.####.exr", 5, "shot_05/f.0005.exr", true},
        {"plain.exr", 5, "plain.exr", false},
        {"100%.png", 5, "100%.png", false},
        {"a%4d.png", 5, "a%4d.png", false},
        {"a%0d.png", 5, "a%0d.png", false},
        {"f.%d.exr", -2147483647 - 1, "f.-2147483648.exr", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::expandFrameToken(c.path, c.frame), c.expanded) << c.path;
        // Both functions run over the same rows so that they agree on what a token is. If they
        // differed, a path could be reported as having a token and still give one name for every
        // frame.
        EXPECT_EQ(app::hasFrameToken(c.path), c.hasToken) << c.path;
    }
    // Any width, the sign counted in it as printf does.
    EXPECT_EQ(app::expandFrameToken("f.%032d.exr", 2147483647), "f." + std::string(22, '0') + "2147483647.exr");
    // The width of 40 is made up of one sign, 37 zeros and two digits. The zeros go between the
    // sign and the digits, not before the sign.
    EXPECT_EQ(app::expandFrameToken("f.%040d.exr", -12), "f.-" + std::string(37, '0') + "12.exr");
    EXPECT_EQ(app::expandFrameToken(std::string(33, '#'), 5), std::string(32, '0') + "5");
    // A hundred hashes make a name of 106 characters, so an expansion that cut its result to a
    // short fixed length would lose the digits at the end of the padding.
    const std::string wide = "f." + std::string(100, '#') + ".exr";
    EXPECT_EQ(app::expandFrameToken(wide, 7), "f." + std::string(99, '0') + "7.exr");
    // Losing those digits would leave two frames with the same name, and one would overwrite the
    // other. Two ten-digit frames that differ only in the leading digit must therefore still give
    // different names.
    EXPECT_NE(app::expandFrameToken(wide, 1000000000), app::expandFrameToken(wide, 2000000000));
}

// A name matches only if some frame would expand to exactly that name. For ####, 007 is too short
// and 00007 is wider than four while still padded, so no frame writes either of them. For %d, 07
// fails in the same way.
TEST(FrameToken, TellsTheNamesOfAPatternsFramesFromOthers) {
    // The output pattern's frames, and the start of one (a name cut to fit beside its additions).
    struct Case {
        const char* pattern;
        const char* name;
        // Passed as the third argument. When true, the name may stop anywhere inside a frame's
        // name, so out.00 and ou both match out.####.exr, but out.x does not, since no frame puts
        // an x there.
        bool start;
        // The expected answer, not an input.
        bool names;
    };
    // Every token of a pattern stands for the same frame, so v12_12.exr matches v%d_%d.exr and
    // v12_13.exr does not. In f.%d5.exr, reading all of 125 as the frame leaves no 5 for the text
    // after the token; giving one digit back yields frame 12 followed by 5.exr, which matches. A
    // pattern without a token matches only itself, or its own beginning when a start is allowed.
    const Case cases[] = {
        {"out.####.exr", "out.0007.exr", false, true},
        {"out.####.exr", "out.12345.exr", false, true},
        {"out.####.exr", "out.-003.exr", false, true},
        {"out.####.exr", "out.007.exr", false, false},
        {"out.####.exr", "out.00007.exr", false, false},
        {"out.####.exr", "out.0007.png", false, false},
        {"out.####.exr", "other.0007.exr", false, false},
        {"out.####.exr", "out..exr", false, false},
        {"out.%d.exr", "out.7.exr", false, true},
        {"out.%d.exr", "out.07.exr", false, false},
        {"v%d_%d.exr", "v12_12.exr", false, true},
        {"v%d_%d.exr", "v12_13.exr", false, false},
        // The text after the token starts with a digit: every split is tried.
        {"f.%d5.exr", "f.125.exr", false, true},
        {"plain.exr", "plain.exr", false, true},
        {"plain.exr", "plain.exr2", false, false},
        {"out.####.exr", "out.00", true, true},
        {"out.####.exr", "out.0007.e", true, true},
        {"out.####.exr", "out.x", true, false},
        {"out.####.exr", "ou", true, true},
        {"plain.exr", "plain.e", true, true},
        {"plain.exr", "plain.exr", true, true},
        {"plain.exr", "plane", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::namesAFrame(c.pattern, c.name, c.start), c.names)
            << c.pattern << " " << c.name << " " << c.start;
    }
}

// Only the first equals sign separates, so shader code such as "a = b == c" arrives whole, with
// its spaces. Nothing is trimmed or converted here: "10 2" and "10,2" stay different strings.
TEST(SetArgument, SplitsAtTheFirstEqualsAndKeepsTheValueAsWritten) {
    struct Case {
        const char* text;
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {"debug=true", "debug", "true"},
        {"mouseposition=10 2", "mouseposition", "10 2"},
        {"mouseposition=10,2", "mouseposition", "10,2"},
        {"fragment_shader_code=a = b == c", "fragment_shader_code", "a = b == c"},
        {"shader_file=", "shader_file", ""},
    };
    for (const Case& c : cases) {
        std::pair<std::string, std::string> set;
        std::string error;
        ASSERT_TRUE(app::parseSetArgument(c.text, &set, &error)) << c.text;
        EXPECT_EQ(set.first, c.name);
        EXPECT_EQ(set.second, c.value);
    }
    // The name is required and so is the equals sign. An empty value is allowed, as in
    // shader_file= above, so that a control can be set to nothing.
    for (const char* bad : {"=1", "debug", ""}) {
        std::pair<std::string, std::string> set;
        std::string error;
        EXPECT_FALSE(app::parseSetArgument(bad, &set, &error)) << bad;
    }
}

// The number must be a whole number from 0 to 3 with nothing after it, which is why 01x is
// refused. The path may contain further equals signs, as in plates/a=b.####.exr, but unlike a
// --set value it may not be empty, so 0= fails.
TEST(InputArgument, TakesInputsZeroToThree) {
    int n = -1;
    std::string path, error;
    ASSERT_TRUE(app::parseInputArgument("3=plates/a=b.####.exr", &n, &path, &error));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(path, "plates/a=b.####.exr");
    for (const char* bad : {"4=a.exr", "-1=a.exr", "a.exr", "0=", "x=a.exr", "=a.exr", "01x=a"}) {
        EXPECT_FALSE(app::parseInputArgument(bad, &n, &path, &error)) << bad;
    }
}

// The third output is the text for the format control, and it must equal what was typed, whether
// that was a size or a name. Rendering and the control then refer to the same format.
TEST(FormatArgument, TakesSizesAndStandardNames) {
    struct Case {
        const char* text;
        int width, height;
        const char* controlText;
    };
    const Case cases[] = {
        {"640x480", 640, 480, "640x480"},
        {"1x1", 1, 1, "1x1"},
        {"HD_1080", 1920, 1080, "HD_1080"},
        {"PC_Video", 640, 480, "PC_Video"},
        {"PAL", 720, 576, "PAL"},
        {"UHD_4K", 3840, 2160, "UHD_4K"},
        {"square_2K", 2048, 2048, "square_2K"},
        {"1K_Super_35(full-ap)", 1024, 778, "1K_Super_35(full-ap)"},
    };
    for (const Case& c : cases) {
        DD::Image::Format format;
        std::string control, error;
        ASSERT_TRUE(app::parseFormat(c.text, &format, &control, &error)) << c.text << ": " << error;
        EXPECT_EQ(format.width(), c.width) << c.text;
        EXPECT_EQ(format.height(), c.height) << c.text;
        // In DDImage, width() and height() give the full image size, while w() and h() come from
        // the format's box. Checking both pairs proves that the box covers the full image, with no
        // border left out.
        EXPECT_EQ(format.w(), c.width) << c.text;
        EXPECT_EQ(format.h(), c.height) << c.text;
        EXPECT_EQ(control, c.controlText);
    }
    // Matching is by exact case, so both hd_1080 and 640X480 fail. 0x10 is a width of zero, not a
    // hexadecimal number, and 70000x1 shows that there is an upper limit on a side.
    for (const char* bad : {"0x10", "10x0", "10x", "x10", "-4x4", "640X480", "640x480x2", "hd_1080", "70000x1", ""}) {
        DD::Image::Format format;
        std::string control, error;
        EXPECT_FALSE(app::parseFormat(bad, &format, &control, &error)) << bad;
    }
}

// The result is one canonical name per type: case is ignored, tiff becomes tif and jpeg becomes
// jpg. Only the last extension of the last path component counts, so a.exr.tmp and dir.exr/noext
// have no supported type and give an empty string.
TEST(OutputType, FollowsTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.exr", "exr"},  {"a.EXR", "exr"},  {"dir.v2/a.####.png", "png"},
        {"a.tif", "tif"},  {"a.tiff", "tif"}, {"a.jpg", "jpg"},
        {"a.JPEG", "jpg"}, {"a.bmp", ""},     {"dir.exr/noext", ""},
        {"a", ""},         {"a.exr.tmp", ""},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(app::outputType(path), type) << path;
}

// Runs the parser on a command line written as words, without the program name.
ParseResult parse(std::vector<std::string> words) {
    // The program name is inserted before any pointer is taken, because inserting moves the
    // strings and would leave earlier c_str() pointers dangling. After this line words is not
    // changed, so the pointers in argv hold for the whole parser call.
    words.insert(words.begin(), "shaderwick");
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    return app::parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, FillsEveryOption) {
    // The order is mixed on purpose: input 2 comes before input 0, and debug is set twice with
    // another control in between. The checks below show which options keep their order and which
    // are filed by number.
    const ParseResult r = parse({"render",
                                 "--shader",
                                 "s.glsl",
                                 "--set",
                                 "debug=on",
                                 "--set",
                                 "mouseposition=10 2",
                                 "--set",
                                 "debug=off",
                                 "--format",
                                 "640x480",
                                 "--use-input0-format",
                                 "--input",
                                 "2=b.####.png",
                                 "--input",
                                 "0=a.exr",
                                 "--camera",
                                 "cam.chan",
                                 "--frames",
                                 "1-9x2",
                                 "--output",
                                 "out/f.%04d.exr",
                                 "--threads",
                                 "3",
                                 "--quiet",
                                 "--plugin-path",
                                 "/p"});
    // The other checks read the options, which mean something only when the action is Render, so
    // the test stops here otherwise and prints the parser's message.
    ASSERT_EQ(r.action, ParseResult::Action::Render) << r.text;
    const app::RenderOptions& o = r.options;
    EXPECT_EQ(o.shaderFile.value_or(""), "s.glsl");
    EXPECT_FALSE(o.code.has_value());
    // The pairs stay a list in command-line order with repeats kept, not a map. Folding them into
    // one entry per name would lose the fact that debug was on before it was off.
    const std::vector<std::pair<std::string, std::string>> sets = {
        {"debug", "on"}, {"mouseposition", "10 2"}, {"debug", "off"}};
    EXPECT_EQ(o.sets, sets);
    EXPECT_EQ(o.format.width(), 640);
    EXPECT_EQ(o.formatText, "640x480");
    EXPECT_TRUE(o.useInput0Format);
    EXPECT_EQ(o.inputs[0], "a.exr");
    // Inputs are stored by their own number, not in the order given, so the unused slot 1 stays
    // empty between 0 and 2.
    EXPECT_EQ(o.inputs[1], "");
    EXPECT_EQ(o.inputs[2], "b.####.png");
    EXPECT_EQ(o.cameraFile, "cam.chan");
    // The frames are copied through their iterators into a vector of int to be comparable. From
    // 1-9x2 come 1, 3, 5, 7 and 9.
    EXPECT_EQ(std::vector<int>(o.frames.begin(), o.frames.end()), (std::vector<int>{1, 3, 5, 7, 9}));
    EXPECT_EQ(o.output, "out/f.%04d.exr");
    EXPECT_EQ(o.threads, 3);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.pluginPath, "/p");
}

// The layer of input 2 is given before input 0 appears, so it must be filed by the number in front
// of the equals sign and not attached to the latest --input. The array reaches past the four
// numbers that --input accepts, and that extra slot stays empty.
TEST(CommandLine, InputLayersBelongToTheirInputs) {
    const ParseResult r = parse(
        {"render", "--output", "a.exr", "--input", "2=b.exr", "--input-layer", "2=diffuse.key", "--input", "0=a.exr"});
    ASSERT_EQ(r.action, ParseResult::Action::Render) << r.text;
    EXPECT_EQ(r.options.inputLayers, (std::array<std::string, app::kInputSlots>{"", "", "diffuse.key", "", ""}));
}

// The profile turns into an ordinary pair placed at the front, although --set debug=on came first
// on the command line. Of two --profile options the later one stays, so node leaves no trace. An
// explicit --set profile=auto remains behind it, so code that applies the list in order ends with
// auto.
TEST(CommandLine, ProfileSetsItsControlBeforeTheSetList) {
    const ParseResult r = parse({"render", "--set", "debug=on", "--profile", "node", "--profile", "shadertoy", "--set",
                                 "profile=auto", "--output", "a.png"});
    ASSERT_EQ(r.action, ParseResult::Action::Render) << r.text;
    const std::vector<std::pair<std::string, std::string>> sets = {
        {"profile", "shadertoy"}, {"debug", "on"}, {"profile", "auto"}};
    EXPECT_EQ(r.options.sets, sets);
}

TEST(CommandLine, Defaults) {
    const ParseResult r = parse({"render", "--output", "a.png"});
    ASSERT_EQ(r.action, ParseResult::Action::Render) << r.text;
    const app::RenderOptions& o = r.options;
    // The optional values are tested for presence, not content, so a shader file set to an empty
    // string would also fail this check.
    EXPECT_FALSE(o.shaderFile || o.code || o.useInput0Format || o.quiet);
    EXPECT_EQ(o.formatText, "HD_1080");
    EXPECT_EQ(o.format.width(), 1920);
    EXPECT_EQ(o.format.height(), 1080);
    EXPECT_EQ(std::vector<int>(o.frames.begin(), o.frames.end()), std::vector<int>{1});
    // Zero means that no thread count was given. It cannot clash with a user's choice, because
    // --threads 0 is refused.
    EXPECT_EQ(o.threads, 0);
    EXPECT_TRUE(o.sets.empty());
    EXPECT_TRUE(o.pluginPath.empty());
}

// Joining with an equals sign ties the value to its option, so code that begins with two dashes is
// not taken for an option of its own.
TEST(CommandLine, CodeMayStartWithADashWhenJoined) {
    const ParseResult r = parse({"render", "--code=-- not a flag", "--output", "a.exr"});
    ASSERT_EQ(r.action, ParseResult::Action::Render) << r.text;
    EXPECT_EQ(r.options.code.value_or(""), "-- not a flag");
}

TEST(CommandLine, FailuresAreOneLineWithANonZeroExit) {
    // Some rows are wrong only in combination: 1-3 is a valid range, but a.png has no frame token,
    // so three frames would share one file. The row with 256 hashes shows that token width is
    // limited on the command line, although the expansion itself handles a width of 100.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"draw", "--output", "a.png"},
        {"render"},
        {"render", "--output", "a.png", "--shader", "s.glsl", "--code", "void main(){}"},
        {"render", "--output", "a.png", "--input", "4=a.exr"},
        {"render", "--output", "a.png", "--input", "0=a.exr", "--input", "0=b.exr"},
        {"render", "--output", "a.png", "--input", "0=a.exr", "b.exr"},
        {"render", "--output", "a.png", "--set", "novalue"},
        {"render", "--output", "a.png", "--threads", "0"},
        {"render", "--output", "a.png", "--frames", "5-1"},
        {"render", "--output", "a.png", "--frames", "1-3"},
        {"render", "--output", "a.png", "--frames", "1,2"},
        {"render", "--output", "a.png", "--frames", "1-3,,5"},
        {"render", "--output", "a." + std::string(256, '#') + ".png"},
        {"render", "--output", "a.bmp"},
        {"render", "--output", "a.png", "--format", "big"},
        {"render", "--output", "a.png", "--no-such-option"},
        // Line ends inside echoed arguments stay inside the one line.
        {"render", "--output", "a.png", "--format", "big\nformat"},
        {"render", "--input", "3=plate.exr", "--use-input0-format\n\n", "--output", "a.png"},
        {"render", "--output", "a\x1b[2J.bmp"},
    };
    for (const auto& words : cases) {
        const ParseResult r = parse(words);
        // The joined words serve only as the failure message, since a row has no name of its own
        // to tell it apart.
        std::string line;
        for (const auto& w : words) line += w + " ";
        EXPECT_EQ(r.action, ParseResult::Action::Fail) << line;
        EXPECT_NE(r.exitCode, 0) << line;
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix without scanning the rest of the text.
        EXPECT_EQ(r.text.rfind(msg::cli::kErrorPrefix, 0), 0u) << r.text;
        EXPECT_EQ(r.text.find('\n'), std::string::npos) << r.text;
        // An escape byte echoed from an argument could make a terminal clear its screen or change
        // colours, so the message must not carry it through, even from a file name.
        EXPECT_EQ(r.text.find('\x1b'), std::string::npos) << r.text;
    }
}

TEST(CommandLine, OptionErrorsSayWhatIsAllowed) {
    struct Case {
        std::vector<std::string> words;
        const char* says;
    };
    // Each text is looked for inside the message, so a row may give just the part that matters,
    // such as the list of allowed types. The row with -1 also shows that a word starting with a
    // dash is still read as the value of --threads and gets that option's range error, not an
    // unknown option error.
    const Case cases[] = {
        {{"--threads", "0"}, "--threads needs a whole number from 1 to 1024, got '0'"},
        {{"--threads", "-1"}, "--threads needs a whole number from 1 to 1024, got '-1'"},
        {{"--threads", "abc"}, "--threads needs a whole number from 1 to 1024, got 'abc'"},
        {{"--threads", "1025"}, "--threads needs a whole number from 1 to 1024, got '1025'"},
        {{"--frames"}, "--frames needs a value"},
        {{"--data-type", "half", "--output", "a.png"},
         "--data-type half cannot be written to .png (use uint8 or uint16)"},
        {{"--data-type", "half", "--output", "a.tif"}, "(use uint8, uint16 or float)"},
        {{"--data-type", "uint16", "--output", "a.exr"}, "(use float or half)"},
        {{"--data-type", "float", "--output", "a.jpg"}, "(use uint8, the only type it holds)"},
        {{"--compression", "lzw", "--output", "a.exr"},
         "--compression lzw is not an EXR compression (use none, rle, zips, zip, piz, pxr24, b44, b44a, dwaa or dwab)"},
        {{"--compression", "zip", "--output", "a.tif"}, "--compression applies to .exr output only, not to .tif"},
        {{"--channels", "rg"}, "--channels rg is not a channel set (use rgba or rgb)"},
        {{"--channels", "rgba", "--output", "a.jpg"}, "--channels rgba: .jpg holds no alpha"},
        {{"--shader", "a.glsl", "--code", "b"}, "cannot be given together"},
        {{"--no-such-option"}, "unknown option '--no-such-option'"},
        {{"--input", "0=a.exr", "b.exr"}, "unexpected 'b.exr': every value follows its option"},
        {{"--input-layer", "0=diffuse"}, "--input-layer 0=diffuse: input 0 has no --input"},
        {{"--input", "1=a.exr", "--input-layer", "1="}, "--input-layer needs N=NAME with N from 0 to 3, got '1='"},
        {{"--input", "1=a.exr", "--input-layer", "diffuse"}, "--input-layer needs N=NAME"},
        {{"--input", "1=a.exr", "--input-layer", "1=a", "--input-layer", "1=b"}, "the layer of input 1 is given twice"},
    };
    for (const Case& c : cases) {
        // A case that names its own output has that one alone: a second --output would be a second output.
        const bool ownOutput = std::find(c.words.begin(), c.words.end(), "--output") != c.words.end();
        std::vector<std::string> words = {"render"};
        // The default output goes in front of the case's words. With it behind them, the row that
        // ends in a bare --frames would have a following word, and the missing value would no
        // longer be what is tested.
        if (!ownOutput) words.insert(words.end(), {"--output", "a.png"});
        words.insert(words.end(), c.words.begin(), c.words.end());
        const ParseResult r = parse(words);
        EXPECT_EQ(r.action, ParseResult::Action::Fail) << c.says;
        EXPECT_EQ(r.exitCode, 2) << c.says;
        EXPECT_NE(r.text.find(c.says), std::string::npos) << r.text;
        // The limit includes the program's error prefix and keeps each message short enough to
        // read at a glance, even those that list every allowed value.
        EXPECT_LT(r.text.size(), 160u) << r.text;
    }
    EXPECT_EQ(parse({}).text.rfind("shaderwick: error: give a command: render or farm", 0), 0u) << parse({}).text;
}

// Data type and compression are filled in from the extension when not given: exr gets float and
// zip, tif gets uint16, png and jpg get uint8. Compression stays empty for types other than exr.
// Channels stay empty unless given, so later code can tell an explicit rgba from no choice at all.
TEST(CommandLine, OutputSettingsTakeEachTypesDefaults) {
    struct Case {
        const char* output;
        std::vector<std::string> words;
        const char* dataType;
        const char* compression;
        const char* channels;
    };
    const Case cases[] = {
        {"a.exr", {}, "float", "zip", ""},
        {"a.exr", {"--data-type", "half", "--compression", "dwab", "--channels", "rgb"}, "half", "dwab", "rgb"},
        {"a.tif", {}, "uint16", "", ""},
        {"a.tif", {"--data-type", "float", "--channels", "rgba"}, "float", "", "rgba"},
        {"a.png", {}, "uint8", "", ""},
        {"a.png", {"--data-type", "uint16"}, "uint16", "", ""},
        {"a.jpg", {}, "uint8", "", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"render", "--output", c.output};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const ParseResult r = parse(words);
        ASSERT_EQ(r.action, ParseResult::Action::Render) << r.text;
        EXPECT_EQ(r.options.outputSettings.dataType, c.dataType) << c.output;
        EXPECT_EQ(r.options.outputSettings.compression, c.compression) << c.output;
        EXPECT_EQ(r.options.outputSettings.channels, c.channels) << c.output;
    }
    EXPECT_FALSE(parse({"render", "--output", "a.png"}).options.skipExisting);
    // The two flags are off unless named, so existing files are not skipped without being asked.
    EXPECT_TRUE(parse({"render", "--output", "a.png", "--skip-existing"}).options.skipExisting);
    EXPECT_FALSE(parse({"render", "--output", "a.png"}).options.listMissing);
    EXPECT_TRUE(parse({"render", "--output", "a.png", "--list-missing"}).options.listMissing);
    // It reports on the files of an output, so it needs one.
    EXPECT_EQ(parse({"render", "--list-missing"}).action, ParseResult::Action::Fail);
}

// What each output of a command line comes to: path, data type, compression, channels and resize.
struct OutputCase {
    const char* path;
    const char* dataType;
    const char* compression;
    const char* channels;
    // Either these two or the scale is set, never both in the rows below. All three at zero mean
    // that no resize was asked for.
    int width, height;  // --resize WxH
    double scale;       // --resize SCALE
};

// An option after an --output applies to that output alone, and one before the first --output is a
// default for all of them. With just one output the position makes no difference.
TEST(SeveralOutputs, FileOptionsBelongToTheOutputBeforeThemOrToAllBeforeTheFirst) {
    struct Case {
        std::vector<std::string> words;
        std::vector<OutputCase> outputs;
    };
    // In the three-output row, the shared options are rgb and 64x32. The png overrides the
    // channels and keeps the size; the tif overrides the resize and is back to rgb, not the png's
    // rgba. Its scale of 0.25 replaces the shared size entirely, so width and height return to
    // zero instead of mixing with the scale.
    const Case cases[] = {
        // A lone output takes its options from either side, as it always has.
        {{"--data-type", "half", "--output", "a.#.exr"}, {{"a.#.exr", "half", "zip", "", 0, 0, 0}}},
        {{"--output", "a.#.exr", "--data-type", "half"}, {{"a.#.exr", "half", "zip", "", 0, 0, 0}}},
        // A master and a proxy: each output's own options, the other's defaults untouched.
        {{"--output", "m.#.exr", "--data-type", "half", "--compression", "piz", "--output", "p.#.jpg", "--resize",
          "0.5"},
         {{"m.#.exr", "half", "piz", "", 0, 0, 0}, {"p.#.jpg", "uint8", "", "", 0, 0, 0.5}}},
        // Before the first output: every output's, unless one gives its own.
        {{"--channels", "rgb", "--resize", "64x32", "--output", "a.#.exr", "--output", "b.#.png", "--channels", "rgba",
          "--output", "c.#.tif", "--resize", "0.25"},
         {{"a.#.exr", "float", "zip", "rgb", 64, 32, 0},
          {"b.#.png", "uint8", "", "rgba", 64, 32, 0},
          {"c.#.tif", "uint16", "", "rgb", 0, 0, 0.25}}},
        // Of one option given twice for an output, the last.
        {{"--output", "a.#.exr", "--compression", "rle", "--compression", "dwaa", "--output", "b.#.exr"},
         {{"a.#.exr", "float", "dwaa", "", 0, 0, 0}, {"b.#.exr", "float", "zip", "", 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        // Rendering two frames makes a token necessary in every path, which is why all the outputs
        // in the table carry a hash.
        std::vector<std::string> words = {"render", "--frames", "1-2"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const ParseResult r = parse(words);
        ASSERT_EQ(r.action, ParseResult::Action::Render) << r.text;
        // The count is asserted before the loop, since a missing output would make the indexing
        // below run past the end.
        ASSERT_EQ(r.options.outputs.size(), c.outputs.size()) << c.outputs[0].path;
        for (std::size_t i = 0; i < c.outputs.size(); ++i) {
            const app::OutputTarget& got = r.options.outputs[i];
            const OutputCase& want = c.outputs[i];
            EXPECT_EQ(got.path, want.path);
            EXPECT_EQ(got.settings.dataType, want.dataType) << want.path;
            EXPECT_EQ(got.settings.compression, want.compression) << want.path;
            EXPECT_EQ(got.settings.channels, want.channels) << want.path;
            EXPECT_EQ(got.resize.width, want.width) << want.path;
            EXPECT_EQ(got.resize.height, want.height) << want.path;
            // An exact comparison works here because 0, 0.25 and 0.5 have exact values in binary
            // floating point.
            EXPECT_EQ(got.resize.scale, want.scale) << want.path;
        }
        // The hosts that write one file see the first output.
        EXPECT_EQ(r.options.output, c.outputs[0].path);
        EXPECT_EQ(r.options.outputSettings.dataType, c.outputs[0].dataType);
        EXPECT_EQ(r.options.outputSettings.compression, c.outputs[0].compression);
    }
}

// With several outputs the message starts with the path of the one at fault; with one output that
// prefix is left out. Options are checked after the shared ones have been handed out, so a shared
// half that suits the exr is reported against the png.
TEST(SeveralOutputs, AMistakeNamesItsOutput) {
    struct Case {
        std::vector<std::string> words;
        const char* says;  // the whole error line, without the prefix
    };
    // Outputs clash when their expanded names are equal, not their patterns: #### and %04d both
    // give a.0001.exr for frame 1. For 998-1001, # and #### give different names at 998 and 999
    // and equal ones from 1000 on, and the message names 1001. Paths are compared after resolving
    // . and .. in them, so dir/./x/../a.exr is dir/a.exr. Without tokens no frame is named.
    const Case cases[] = {
        {{"--output", "m.#.exr", "--output", "p.#.jpg", "--compression", "piz"},
         "--output 'p.#.jpg': --compression applies to .exr output only, not to .jpg"},
        {{"--output", "m.#.exr", "--output", "p.#.png", "--data-type", "half"},
         "--output 'p.#.png': --data-type half cannot be written to .png (use uint8 or uint16)"},
        // Before the first output it must fit every output that does not give its own.
        {{"--data-type", "half", "--output", "m.#.exr", "--output", "p.#.png"},
         "--output 'p.#.png': --data-type half cannot be written to .png (use uint8 or uint16)"},
        {{"--output", "m.#.exr", "--output", "p.#.jpg", "--channels", "rgba"},
         "--output 'p.#.jpg': --channels rgba: .jpg holds no alpha (use rgb, or write .exr, .png or .tif)"},
        {{"--output", "m.#.exr", "--output", "p.#.jpg", "--resize", "2"},
         "--output 'p.#.jpg': --resize takes WxH (whole numbers from 1 to 65536) or a scale above 0 and at most 1 "
         "(such as 0.5), got '2'"},
        // A lone output's mistake reads as it always has.
        {{"--output", "p.#.jpg", "--resize", "0"},
         "--resize takes WxH (whole numbers from 1 to 65536) or a scale above 0 and at most 1 (such as 0.5), got '0'"},
        {{"--output", "a.####.exr", "--output", "a.%04d.exr"},
         "--output 'a.####.exr' and --output 'a.%04d.exr' name the same file 'a.0001.exr' for frame 1"},
        // Tokens of other widths meet only where the frame fills them: here at the end of the list.
        {{"--frames", "998-1001", "--output", "a.#.exr", "--output", "a.####.exr"},
         "--output 'a.#.exr' and --output 'a.####.exr' name the same file 'a.1001.exr' for frame 1001"},
        {{"--frames", "1", "--output", "dir/a.exr", "--output", "dir/./x/../a.exr"},
         "--output 'dir/a.exr' and --output 'dir/./x/../a.exr' name the same file 'dir/a.exr'"},
        {{"--output", "a.#.exr", "--output", "b.exr"},
         "--output 'b.exr' needs a frame token (#### or %04d) to render several frames"},
    };
    for (const Case& c : cases) {
        // A later --frames replaces an earlier one, so rows that bring their own range are not
        // limited to these three frames. The row with --frames 1 relies on it: with three frames
        // its plain names would fail for lack of a token first.
        std::vector<std::string> words = {"render", "--frames", "1-3"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const ParseResult r = parse(words);
        EXPECT_EQ(r.action, ParseResult::Action::Fail) << c.says;
        EXPECT_EQ(r.exitCode, 2) << c.says;
        // The whole text is compared, so anything extra before or after the message, such as a
        // line end or a second error, fails the test.
        EXPECT_EQ(r.text, std::string(msg::cli::kErrorPrefix) + c.says);
    }
    // Different files, and a frame list in which two widths never meet, are fine.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--output", "a.#.exr", "--output", "a.#.png"},
          {"--frames", "1-999", "--output", "a.#.exr", "--output", "a.####.exr"},
          {"--output", "a/f.#.exr", "--output", "b/f.#.exr"}}) {
        // For 1-999 the two widths stay apart to the end: frame 1 gives a.1.exr and a.0001.exr,
        // and frame 999 gives a.999.exr and a.0999.exr. Equal file names in different directories
        // are different files.
        std::vector<std::string> all = {"render", "--frames", "1-3"};
        all.insert(all.end(), words.begin(), words.end());
        EXPECT_EQ(parse(all).action, ParseResult::Action::Render) << parse(all).text;
    }
}

// A text with an x is a size and one without is a scale, so "1" means full size and not one pixel.
// A size leaves the scale at zero and a scale leaves width and height at zero. Exponents such as
// 1e-1 are refused, although the value would be in range.
TEST(Resize, TakesSizesAndScalesUpToOne) {
    struct Case {
        const char* text;
        bool ok;
        int width, height;
        double scale;
    };
    const Case cases[] = {
        {"960x540", true, 960, 540, 0}, {"1x1", true, 1, 1, 0},      {"65536x2", true, 65536, 2, 0},
        {"0.5", true, 0, 0, 0.5},       {"1", true, 0, 0, 1},        {"0.001", true, 0, 0, 0.001},
        {"0", false, 0, 0, 0},          {"1.5", false, 0, 0, 0},     {"-0.5", false, 0, 0, 0},
        {"0x10", false, 0, 0, 0},       {"10x-1", false, 0, 0, 0},   {"65537x1", false, 0, 0, 0},
        {"10x", false, 0, 0, 0},        {"x10", false, 0, 0, 0},     {"half", false, 0, 0, 0},
        {"", false, 0, 0, 0},           {"0.5x0.5", false, 0, 0, 0}, {"1e-1", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        app::Resize resize;
        std::string error;
        EXPECT_EQ(app::parseResize(c.text, &resize, &error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_NE(error.find(std::string("got '") + c.text + "'"), std::string::npos) << error;
            // A refused text has no defined resize, so the fields are compared only for accepted
            // rows.
            continue;
        }
        EXPECT_EQ(resize.width, c.width) << c.text;
        EXPECT_EQ(resize.height, c.height) << c.text;
        EXPECT_EQ(resize.scale, c.scale) << c.text;
    }
    // A scale rounds to the nearest pixel, never below one.
    EXPECT_EQ(app::resizedSize({0, 0, 0.5}, 1920, 1080), std::make_pair(960, 540));
    // Exact halves round up: 5 times 0.5 is 2.5 and becomes 3, and 3 times 0.5 is 1.5 and becomes
    // 2. Rounding down would give 2 by 1.
    EXPECT_EQ(app::resizedSize({0, 0, 0.5}, 5, 3), std::make_pair(3, 2));
    // Here 100 times 0.001 is 0.1, which rounds to zero, so the lower limit of one pixel takes
    // effect on both sides.
    EXPECT_EQ(app::resizedSize({0, 0, 0.001}, 100, 100), std::make_pair(1, 1));
    // An explicit size is used as given, without keeping the proportions of the source, and an
    // empty resize returns the source size unchanged.
    EXPECT_EQ(app::resizedSize({64, 32, 0}, 1920, 1080), std::make_pair(64, 32));
    EXPECT_EQ(app::resizedSize({}, 1920, 1080), std::make_pair(1920, 1080));
    EXPECT_EQ(app::resizeText({0, 0, 0.5}, 1920, 1080), "960x540");
}

// Asking for help is a success, not an error: the action is Print and the exit code 0, even though
// the command line has no --output, which a render would require.
TEST(CommandLine, HelpAndVersionPrintAndSucceed) {
    const ParseResult help = parse({"render", "--help"});
    EXPECT_EQ(help.action, ParseResult::Action::Print);
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--shader", "--code", "--set", "--format", "--use-input0-format", "--input", "--camera",
                               "--frames", "--output", "--threads", "--quiet", "--plugin-path"}) {
        EXPECT_NE(help.text.find(option), std::string::npos) << option;
    }
    // The version is available with or without a command in front of it.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"render", "--version"}}) {
        const ParseResult version = parse(words);
        EXPECT_EQ(version.action, ParseResult::Action::Print) << version.text;
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.text.rfind("shaderwick ", 0), 0u) << version.text;
    }
    // Every example the help names exists.
    for (std::size_t at = help.text.find("examples/"); at != std::string::npos;
         at = help.text.find("examples/", at + 1)) {
        // The path runs up to the next space or line end. If the help ends right after the path,
        // the search returns npos and substr simply takes the rest of the text.
        const std::string name = help.text.substr(at, help.text.find_first_of(" \n", at) - at);
        // The name is joined to the source directory, so the result does not depend on where the
        // test is started. The temporary stream counts as true only if the file could be opened.
        EXPECT_TRUE(std::ifstream(std::string(SHADERWICK_SOURCE_DIR) + "/" + name)) << name;
    }
    for (const char* option : {"--data-type", "--compression", "--channels", "--skip-existing", "--list-missing"}) {
        EXPECT_NE(help.text.find(option), std::string::npos) << option;
    }
}

TEST(CommandLine, TimeoutTakesSecondsAboveZero) {
    // Whole and fractional seconds are both accepted. The last value is the largest one allowed,
    // as one second more is refused below.
    const std::pair<const char*, double> good[] = {{"60", 60}, {"2.5", 2.5}, {"0.001", 0.001}, {"31536000", 31536000}};
    for (const auto& [text, seconds] : good) {
        const ParseResult r = parse({"render", "--output", "a.png", "--timeout", text});
        ASSERT_EQ(r.action, ParseResult::Action::Render) << text << ": " << r.text;
        EXPECT_DOUBLE_EQ(r.options.timeout, seconds) << text;
    }
    // Zero stands for no timeout given, and it cannot be typed by mistake because --timeout 0 is
    // an error.
    EXPECT_EQ(parse({"render", "--output", "a.png"}).options.timeout, 0.0);
    // The C library's strtod would accept 1e3, inf, nan and 0x10, so the option needs stricter
    // rules than that conversion alone. Text left over after the number, as in 5s, is an error
    // too.
    for (const char* text : {"0", "-1", "abc", "1e3", "inf", "nan", "5s", "", "31536001", "0x10"}) {
        const ParseResult r = parse({"render", "--output", "a.png", "--timeout", text});
        EXPECT_EQ(r.action, ParseResult::Action::Fail) << text;
        EXPECT_EQ(r.exitCode, 2) << text;
        EXPECT_NE(r.text.find("--timeout takes a number of seconds above 0"), std::string::npos) << r.text;
    }
}

}  // namespace
