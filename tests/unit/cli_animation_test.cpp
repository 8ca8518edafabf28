// Keyed controls: KEYS as the command line gives them, curves at frames, and --set against --animate.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/animation.h"
#include "app/options.h"

namespace {

using app::Animation;
using app::NumericKey;

// Parsing sorts the keys by frame, trims blanks around frames and values, and takes a closing
// "smooth" as a flag rather than a key.
TEST(AnimateArgument, ParsesKeysInFrameOrder) {
    struct Case {
        std::string text, name;
        // Expected keys by rising frame. Values are still text at this stage, so "1,0,0" and
        // "node" pass through the same check.
        std::vector<std::pair<int, std::string>> keys;
        bool smooth;
    };
    const std::vector<Case> cases = {
        {"exposure=1001:0.5;1048:2.0", "exposure", {{1001, "0.5"}, {1048, "2.0"}}, false},
        {"tint=1001:1,0,0;1048:0,0,1", "tint", {{1001, "1,0,0"}, {1048, "0,0,1"}}, false},
        {"mouseposition=1:10 20;5:30 40", "mouseposition", {{1, "10 20"}, {5, "30 40"}}, false},
        {"gain=20:3;10:1;15:2;smooth", "gain", {{10, "1"}, {15, "2"}, {20, "3"}}, true},
        {"gain= 1 : 2 ; 3:4 ; smooth ", "gain", {{1, "2"}, {3, "4"}}, true},
        {"gain=-5:1", "gain", {{-5, "1"}}, false},
        {"profile=1:node;10:shadertoy", "profile", {{1, "node"}, {10, "shadertoy"}}, false},
        // A value may hold ':' of its own; the frame ends at the first one.
        {"label=1:a:b", "label", {{1, "a:b"}}, false},
    };
    for (const Case& c : cases) {
        Animation a;
        std::string error;
        ASSERT_TRUE(app::parseAnimateArgument(c.text, &a, &error)) << c.text << ": " << error;
        EXPECT_EQ(a.name, c.name) << c.text;
        // keysText is the raw text after the first '=', neither sorted nor trimmed:
        // "gain=20:3;10:1;15:2;smooth" keeps "20:3;10:1;15:2;smooth" while its keys come out as
        // 10, 15, 20.
        EXPECT_EQ(a.keysText, c.text.substr(c.text.find('=') + 1)) << c.text;
        EXPECT_EQ(a.smooth, c.smooth) << c.text;
        // Stops the test on a wrong count, since the loop below indexes a.keys by the expected
        // size.
        ASSERT_EQ(a.keys.size(), c.keys.size()) << c.text;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            EXPECT_EQ(a.keys[i].frame, c.keys[i].first) << c.text;
            EXPECT_EQ(a.keys[i].value, c.keys[i].second) << c.text;
        }
    }
}

// A list needs at least one real key, so "smooth" alone is refused like any malformed key, and so
// is the empty item between two semicolons.
TEST(AnimateArgument, RefusesWhatIsNoKeyList) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"gain", "--animate needs NAME=KEYS"},
        {"=1:2", "--animate needs NAME=KEYS"},
        {"gain=", "--animate needs NAME=KEYS"},
        {"gain=1001", "--animate gain: each key is FRAME:VALUE with a whole frame number, got '1001'"},
        {"gain=1.5:2", "got '1.5:2'"},
        {"gain=x:2", "got 'x:2'"},
        {"gain=1:2;;3:4", "got ''"},
        {"gain=1:2;3:", "--animate gain: the key of frame 3 has no value"},
        {"gain=1:2;1:3", "--animate gain: frame 1 is keyed twice"},
        {"gain=smooth", "got 'smooth'"},
        {"shader_file=1:a.glsl", "--animate shader_file: the control 'shader_file' cannot be animated"},
        {"fragment_shader_code=1:x", "the control 'fragment_shader_code' cannot be animated"},
    };
    for (const auto& [text, message] : cases) {
        Animation a;
        std::string error;
        EXPECT_FALSE(app::parseAnimateArgument(text, &a, &error)) << text;
        // Matched as a part of the error, so the rows that begin with "got" pin only the quoted
        // item and leave the wording before it free.
        EXPECT_NE(error.find(message), std::string::npos) << text << ": " << error;
    }
}

// Builds one-component keys in the order given; callers list them by rising frame.
std::vector<NumericKey> keys(std::vector<std::pair<int, double>> points) {
    std::vector<NumericKey> out;
    for (const auto& [frame, value] : points) out.push_back({frame, {value}});
    return out;
}

TEST(Curve, LinearBetweenKeysAndHeldBeyondThem) {
    const std::vector<NumericKey> k = keys({{10, 1.0}, {20, 3.0}, {40, -1.0}});
    // Between keys the value follows the share of the span covered: frame 35 is 15 of 20 frames
    // from 3 to -1, so 3 - 4 * 0.75 = 0. Frames 0 and 100 lie outside the keys and take the
    // nearest end's value.
    const std::vector<std::pair<double, double>> expected = {{0, 1.0},  {10, 1.0}, {15, 2.0},  {19, 2.8},  {20, 3.0},
                                                             {30, 1.0}, {35, 0.0}, {40, -1.0}, {100, -1.0}};
    for (const auto& [frame, value] : expected) {
        EXPECT_NEAR(app::curveValue(k, false, frame)[0], value, 1e-12) << frame;
    }
}

TEST(Curve, VectorsInterpolateEachComponent) {
    const std::vector<NumericKey> k = {{1001, {1, 0, 0}}, {1049, {0, 0, 1}}};
    // Frame 1025 is 24 of the 48 frames along, so each component should be halfway between its two
    // keys.
    const std::vector<double> mid = app::curveValue(k, false, 1025);
    ASSERT_EQ(mid.size(), 3u);
    EXPECT_DOUBLE_EQ(mid[0], 0.5);
    EXPECT_DOUBLE_EQ(mid[1], 0.0);
    EXPECT_DOUBLE_EQ(mid[2], 0.5);
}

// A cubic Hermite span written out independently: slopes through the neighbours (toward the one neighbour at
// the ends), basis in its expanded form.
double hermite(double v0, double v1, double m0, double m1, double h, double s) {
    // The slopes are per frame, so h, the span's length in frames, scales them to s, which runs
    // from 0 to 1. At s = 0 only v0 is left, at s = 1 only v1.
    return v0 * (1 + 2 * s) * (1 - s) * (1 - s) + m0 * h * s * (1 - s) * (1 - s) + v1 * s * s * (3 - 2 * s) -
           m1 * h * s * s * (1 - s);
}

TEST(Curve, SmoothIsCatmullRomThroughTheKeys) {
    // Keys 0 -> 0, 10 -> 10, 30 -> 0, 40 -> 5: slopes 1 (end), (0 - 0) / 30 = 0, (5 - 10) / 30, 0.5 (end).
    const std::vector<NumericKey> k = keys({{0, 0.0}, {10, 10.0}, {30, 0.0}, {40, 5.0}});
    // The spans are 10, 20 and 10 frames long, so a curve that took its slopes per key instead of
    // per frame would miss the values below.
    const double m[] = {1.0, 0.0, -5.0 / 30.0, 0.5};
    struct Case {
        double frame, value;
    };
    // The last argument of hermite is the share of the span covered: frame 27 lies in the span
    // from 10 to 30, so s = 17 / 20 = 0.85. The keys themselves are hit exactly, and smooth curves
    // too are held beyond their ends.
    const std::vector<Case> cases = {
        {5, 6.25},  // 0 * .5 + .125 * 10 * 1 + 10 * .5 - .125 * 10 * 0
        {2.5, hermite(0, 10, m[0], m[1], 10, 0.25)},
        {20, hermite(10, 0, m[1], m[2], 20, 0.5)},
        {27, hermite(10, 0, m[1], m[2], 20, 0.85)},
        {35, hermite(0, 5, m[2], m[3], 10, 0.5)},
        {10, 10.0},
        {30, 0.0},
        {-3, 0.0},
        {41, 5.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(app::curveValue(k, true, c.frame)[0], c.value, 1e-12) << c.frame;
    // Two keys: a straight line either way.
    const std::vector<NumericKey> two = keys({{1, 2.0}, {5, 4.0}});
    // Both end slopes equal the chord's, (4 - 2) / 4 = 0.5 per frame, which reduces the cubic to a
    // line: 2 + 0.5 at frame 2.
    EXPECT_NEAR(app::curveValue(two, true, 2)[0], 2.5, 1e-12);
    // One key: its value everywhere.
    EXPECT_EQ(app::curveValue(keys({{7, 3.0}}), true, 100)[0], 3.0);
}

// heldKey returns an index into the keys, not a value. A key takes over at its own frame, so 19
// still gives 0 and 20 gives 1; frames before the first key use the first.
TEST(Curve, HeldKeysStepAtTheirFrames) {
    const std::vector<app::AnimationKey> k = {{10, "a"}, {20, "b"}, {30, "c"}};
    const std::vector<std::pair<int, std::size_t>> cases = {{0, 0},  {10, 0}, {19, 0}, {20, 1},
                                                            {29, 1}, {30, 2}, {99, 2}};
    for (const auto& [frame, index] : cases) EXPECT_EQ(app::heldKey(k, frame), index) << frame;
}

TEST(Curve, NumberListsReadAndWriteAsFloatControlsDo) {
    std::vector<double> v;
    ASSERT_TRUE(app::parseNumberList("1 0.5 -2e-3", &v));
    EXPECT_EQ(v, (std::vector<double>{1, 0.5, -2e-3}));
    // v still holds three numbers from the call above, so the comparison also shows that a parse
    // replaces the list instead of adding to it.
    ASSERT_TRUE(app::parseNumberList("1,2", &v));
    EXPECT_EQ(v, (std::vector<double>{1, 2}));
    EXPECT_FALSE(app::parseNumberList("", &v));
    EXPECT_FALSE(app::parseNumberList("node", &v));
    // One unreadable word refuses the whole list, even after a good number.
    EXPECT_FALSE(app::parseNumberList("1 x", &v));
    // Numbers are written with no padding zeros and at most seven significant digits here: 2/3
    // becomes 0.6666667 and 1.0 becomes 1.
    EXPECT_EQ(app::floatListText({0.1, 1.0, 2.0 / 3.0}), "0.1 1 0.6666667");
    EXPECT_EQ(app::floatListText({-0.25}), "-0.25");
}

app::ParseResult parse(std::vector<std::string> words) {
    // The program name goes in before any pointer is taken, because inserting moves the strings.
    // The pointers borrow from words, which lives until parseCommandLine has returned.
    words.insert(words.begin(), "shaderwick");
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    return app::parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// The later option removes the earlier one of the same name, whichever kind it was: gain ends up
// animated, tint set, and debug, given once, is untouched.
TEST(AnimateOption, TheLastOfSetAndAnimateOfANameWins) {
    const app::ParseResult r =
        parse({"render", "--set", "gain=1", "--animate", "gain=1:0;2:1", "--animate", "tint=1:1,0,0", "--set",
               "tint=0,1,0", "--animate=mix=1:0;5:1;smooth", "--set", "debug=on", "--animate", "mix=3:0.5", "--output",
               "a.####.png", "--frames", "1-5"});
    ASSERT_EQ(r.action, app::ParseResult::Action::Render) << r.text;
    const std::vector<std::pair<std::string, std::string>> sets = {{"tint", "0,1,0"}, {"debug", "on"}};
    EXPECT_EQ(r.options.sets, sets);
    ASSERT_EQ(r.options.animations.size(), 2u);
    EXPECT_EQ(r.options.animations[0].name, "gain");
    EXPECT_EQ(r.options.animations[1].name, "mix");
    // The second mix replaces the first entirely, so neither its keys nor its "smooth" carry over.
    EXPECT_EQ(r.options.animations[1].keysText, "3:0.5");
    EXPECT_FALSE(r.options.animations[1].smooth);
}

// The key list is checked while the command line is parsed, so the error arrives as a Fail result
// with exit code 2, the parser's message following the program's prefix.
TEST(AnimateOption, ABadKeyListIsACommandLineError) {
    const app::ParseResult r = parse({"render", "--animate", "gain=1:0;1:2", "--output", "a.png"});
    EXPECT_EQ(r.action, app::ParseResult::Action::Fail);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.text, "shaderwick: error: --animate gain: frame 1 is keyed twice");
}

}  // namespace
