// Colour management of the command line: known values through the shipped config and an ACES-style one, the
// Nuke-like defaults, data spaces and alpha left alone, which config is used, and names that do not resolve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/colour.h"
#include "app/image_io.h"
#include "app/output_spec.h"

namespace {

using app::ColourOptions;
using app::ColourPlan;

// The shipped config is what plan() falls back to. The ACES-style one has other space names and
// another scene_linear, so it shows that names and roles are taken from the config in use.
const std::string kShipped = std::string(SHADERWICK_SOURCE_DIR) + "/share/shaderwick/ocio/config.ocio";
const std::string kAces = std::string(SHADERWICK_TEST_DATA) + "/ocio_aces/config.ocio";

// The OCIO environment variable set (or removed) for one scope.
class OcioVariable {
public:
    // The old value is copied before the variable changes, since the pointer from getenv may not
    // survive setenv. Null removes the variable, while an empty string sets it to empty; the
    // config lookup test uses the latter. The environment belongs to the whole process, so two of
    // these must not overlap on different threads.
    explicit OcioVariable(const char* value) {
        if (const char* old = std::getenv("OCIO")) old_ = old;
        if (value)
            setenv("OCIO", value, 1);
        else
            unsetenv("OCIO");
    }
    // Puts back the earlier value, or removes the variable if there was none, so later tests see
    // the environment they would have seen anyway.
    ~OcioVariable() {
        if (old_)
            setenv("OCIO", old_->c_str(), 1);
        else
            unsetenv("OCIO");
    }

private:
    // Empty when the variable was not set at all, which is different from set to an empty string.
    std::optional<std::string> old_;
};

// Builds a plan that is expected to succeed, for four input slots of which the first two have file
// names. A failure is recorded here and null is returned, because ASSERT cannot be used in a
// function that returns a value.
std::unique_ptr<ColourPlan> plan(ColourOptions options, const std::string& outputType = "exr",
                                 const std::string& dataType = "float") {
    // Naming a config explicitly keeps an OCIO variable on the machine running the tests from
    // changing the expected values.
    if (options.config.empty()) options.config = kShipped;
    std::string error;
    bool commandLine = false;
    auto made = ColourPlan::make(options, {"in0.png", "in1.exr", "", ""}, outputType, dataType, &error, &commandLine);
    EXPECT_TRUE(made) << error;
    return made;
}

// One pixel of an input image, red, green, blue and alpha.
app::Image pixel(float r, float g, float b, float a) {
    app::Image image;
    image.format = DD::Image::Format(1, 1);
    image.box = DD::Image::Box(0, 0, 1, 1);
    const float v[4] = {r, g, b, a};
    // Input images are planar, one vector for each channel, so a single pixel is four vectors of
    // one value.
    for (int c = 0; c < 4; ++c) image.planes[c] = {v[c]};
    return image;
}

// Two pixels of an output frame, held whole.
app::OutputFrame frame(std::vector<float> rgba) {
    app::OutputFrame out;
    // Output frames are interleaved, four floats to a pixel, unlike the planes of an input. The
    // format and box below suit two pixels; tests with other sizes replace the box, and the format
    // where they need it.
    out.rgba = std::move(rgba);
    out.format = DD::Image::Format(2, 1);
    out.box = DD::Image::Box(0, 0, 2, 1);
    out.channels = DD::Image::Mask_RGBA;
    return out;
}

TEST(Colour, KnownValuesOnRead) {
    struct Case {
        const char* config;  // null: the shipped one
        const char* input;
        const char* working;  // empty: scene_linear
        float in[3];
        float expected[3];
    };
    const float lin = 0.21404114f;  // sRGB 0.5 decoded
    // The curves can be checked by hand: sRGB gives ((0.5 + 0.055) / 1.055)^2.4 = 0.21404, Rec.709
    // gives ((0.5 + 0.099) / 1.099)^(1 / 0.45) = 0.25959, and gamma 2.2 gives 0.5^2.2 = 0.21764.
    // The ACES texture case chains a curve and a matrix: red 0.5 decodes to 0.21404, and 0.21404
    // times 0.613097 is 0.13123.
    const Case cases[] = {
        {nullptr, "srgb_tx", "", {0.5f, 0.5f, 0.5f}, {lin, lin, lin}},
        {nullptr, "sRGB", "", {0.5f, 0.0f, 1.0f}, {lin, 0.0f, 1.0f}},  // an alias
        {nullptr, "rec709_tx", "", {0.5f, 0.5f, 0.5f}, {0.2595894f, 0.2595894f, 0.2595894f}},
        {nullptr, "gamma22_tx", "", {0.5f, 0.5f, 0.5f}, {0.2176376f, 0.2176376f, 0.2176376f}},
        // Rec.709 to ACEScg, the published matrix's columns.
        {nullptr, "lin_srgb", "ACEScg", {1, 0, 0}, {0.613097402f, 0.070193722f, 0.020615593f}},
        {nullptr, "linear", "ACEScg", {0, 1, 0}, {0.339523146f, 0.916353879f, 0.109569773f}},
        {nullptr, "lin_rec709", "ACEScg", {0, 0, 1}, {0.047379452f, 0.013452398f, 0.869814634f}},
        // Through ACES2065-1 and back: the identity.
        {nullptr, "ACES2065-1", "ACES2065-1", {0.3f, 0.2f, 0.1f}, {0.3f, 0.2f, 0.1f}},
        {nullptr, "ACEScg", "lin_srgb", {0.613097402f, 0.070193722f, 0.020615593f}, {1, 0, 0}},
        // Data is never converted, whatever the working space.
        {nullptr, "raw", "ACEScg", {0.5f, 2.0f, -1.0f}, {0.5f, 2.0f, -1.0f}},
        {nullptr, "data", "", {0.5f, 2.0f, -1.0f}, {0.5f, 2.0f, -1.0f}},  // the role
        // An ACES-style config: sRGB texture into ACEScg, its scene_linear.
        {kAces.c_str(), "Utility - sRGB - Texture", "", {0.5f, 0, 0}, {0.1312281f, 0.0150243f, 0.0044126f}},
        {kAces.c_str(), "Utility - Raw", "", {0.5f, 2.0f, -1.0f}, {0.5f, 2.0f, -1.0f}},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.input) + " to " + (*c.working ? c.working : "scene_linear");
        ColourOptions options;
        // Left empty for a null config, which plan() then replaces with the shipped one.
        if (c.config) options.config = c.config;
        options.inputs[0] = c.input;
        options.working = c.working;
        const auto p = plan(options);
        ASSERT_TRUE(p) << what;
        app::Image image = pixel(c.in[0], c.in[1], c.in[2], 0.25f);
        p->convertInput(0, false, &image);
        // Colour goes through float curves and matrices, so it gets a tolerance. Alpha must not be
        // processed, so it is compared exactly.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(image.planes[k][0], c.expected[k], 1e-5) << what << " channel " << k;
        EXPECT_EQ(image.planes[3][0], 0.25f) << what << ": alpha";
    }
}

TEST(Colour, KnownValuesOnWrite) {
    struct Case {
        const char* output;
        const char* working;
        float in[3];
        float expected[3];
    };
    // The write direction inverts the read one: 0.18 becomes 1.055 * 0.18^(1 / 2.4) - 0.055 =
    // 0.46136. In the last case the working space is the data one, which switches conversion off
    // just as a data output does.
    const Case cases[] = {
        {"srgb_tx", "", {0.18f, 0.18f, 0.18f}, {0.4613561f, 0.4613561f, 0.4613561f}},
        {"srgb_tx", "", {0.21404114f, 0.0f, 1.0f}, {0.5f, 0.0f, 1.0f}},
        {"ACEScg", "", {1, 0, 0}, {0.613097402f, 0.070193722f, 0.020615593f}},
        {"raw", "", {0.5f, 2.0f, -1.0f}, {0.5f, 2.0f, -1.0f}},
        {"lin_srgb", "raw", {0.5f, 2.0f, -1.0f}, {0.5f, 2.0f, -1.0f}},
    };
    for (const Case& c : cases) {
        const std::string what = std::string("working ") + c.working + " to " + c.output;
        ColourOptions options;
        options.output = c.output;
        options.working = c.working;
        const auto p = plan(options);
        ASSERT_TRUE(p) << what;
        // Alpha stays as it is, and colour under a small alpha is not divided by it.
        app::OutputFrame out = frame({c.in[0], c.in[1], c.in[2], 0.1f, c.in[0], c.in[1], c.in[2], 0.0f});
        p->convertOutput(&out);
        // Both pixels carry the same colour under alphas 0.1 and 0, and both must give the same
        // result. Dividing by alpha before the curve would shift the first one.
        for (int x = 0; x < 2; ++x) {
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(out.rgba[x * 4 + k], c.expected[k], 1e-5) << what;
        }
        EXPECT_EQ(out.rgba[3], 0.1f) << what;
        EXPECT_EQ(out.rgba[7], 0.0f) << what;
    }
}

TEST(Colour, RowsPulledWhileEncodingAreConvertedBandByBand) {
    ColourOptions options;
    options.output = "srgb_tx";
    const auto p = plan(options);
    ASSERT_TRUE(p);
    // Holds no pixels: the frame is produced on demand by the rows callback set below.
    app::OutputFrame out = frame({});
    out.box = DD::Image::Box(0, 0, 2, 3);
    // Row y goes to rows + (y - y0) * stride. The stride counts floats and may be negative, so the
    // callback must not assume that rows ascend in memory.
    out.rows = [](int y0, int y1, float* rows, std::ptrdiff_t stride) {
        for (int y = y0; y < y1; ++y) {
            for (int i = 0; i < 8; ++i) rows[(y - y0) * stride + i] = i % 4 == 3 ? 0.5f : 0.18f;
        }
    };
    // Nothing has been rendered at this point. The call has to leave out.rows converting what the
    // callback above delivers, each time it is pulled.
    p->convertOutput(&out);
    // Bottom up, as the encoder asks for a file's top rows first.
    std::vector<float> band(2 * 8);
    // With a stride of -8, row 1 lands at band + 8 and row 2 at band + 0. Code that took the
    // buffer to begin at the given pointer would run past its end.
    out.rows(1, 3, band.data() + 8, -8);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(band[i], i % 4 == 3 ? 0.5f : 0.4613561f, 1e-5) << i;
}

// A frame split in bands of rows over threads gives, bit for bit, what one thread gives; alpha (even infinite or
// not a number) is never read into colour and comes back as it was.
TEST(Colour, ThreadsSplittingAFrameGiveOneThreadsValues) {
    constexpr int kW = 5, kH = 37;  // bands of rows, the last one short
    const float kInf = std::numeric_limits<float>::infinity(), kNan = std::numeric_limits<float>::quiet_NaN();
    const float alphas[] = {0.5f, kInf, -kInf, kNan, -0.0f, 2.0f};
    // Pixels in pairs of the same colour, the second of each with alpha 0.
    std::vector<float> values(kW * kH * 4);
    // Pixels 2p and 2p + 1 share colour p and differ only in alpha. The count, 5 * 37 = 185, is
    // odd, so the last pixel has no partner.
    for (int i = 0; i < kW * kH; ++i) {
        const int pair = i / 2;
        // Spreads the colours from -0.1 to 1.125, so negative values and values above 1 are
        // covered too. Pair 0 is -0.1, 0.225, 0.55.
        for (int c = 0; c < 3; ++c) values[i * 4 + c] = float((pair * 7 + c * 13) % 50) / 40.0f - 0.1f;
        values[i * 4 + 3] = i % 2 ? 0.0f : alphas[pair % std::size(alphas)];
    }
    // Compares bits, because == would call two NaNs different and would not tell -0.0 from 0.0.
    const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    struct Case {
        const char* working;
        const char* output;
    };
    // The three cases exercise a transfer curve alone, a matrix alone, and a matrix followed by a
    // curve.
    for (const Case& c : {Case{"", "srgb_tx"}, Case{"", "ACEScg"}, Case{"ACEScg", "rec709_tx"}}) {
        const std::string what = std::string(c.working) + " to " + c.output;
        ColourOptions options;
        options.working = c.working;
        options.output = c.output;
        const auto p = plan(options);
        ASSERT_TRUE(p) << what;
        // Converts a fresh copy of the values on each call, so no run sees the result of another.
        const auto whole = [&](int threads) {
            app::OutputFrame out = frame(values);
            out.format = DD::Image::Format(kW, kH);
            out.box = DD::Image::Box(0, 0, kW, kH);
            p->convertOutput(&out, threads);
            return out.rgba;
        };
        // The single-threaded result is the reference for both the split frame and the pulled
        // rows.
        const std::vector<float> one = whole(1);
        // Rows pulled bottom up by the encoder, in two pulls.
        app::OutputFrame pulled = frame({});
        pulled.box = DD::Image::Box(0, 0, kW, kH);
        // Serves unconverted rows straight from values, which outlives each pull.
        pulled.rows = [&](int y0, int y1, float* rows, std::ptrdiff_t stride) {
            for (int y = y0; y < y1; ++y) std::copy_n(values.data() + y * kW * 4, kW * 4, rows + (y - y0) * stride);
        };
        p->convertOutput(&pulled, 3);
        std::vector<float> bottomUp(values.size());
        // Rows 20 to 36 fill the first 17 rows of the buffer: row 20 goes to slot 36 - 20 = 16 and
        // row 36 to slot 0.
        pulled.rows(20, kH, bottomUp.data() + (kH - 1 - 20) * kW * 4, -kW * 4);
        // Rows 0 to 19 go to slots 36 down to 17, which completes the buffer. Cutting at row 20
        // makes the two pulls unequal, 17 and 20 rows.
        pulled.rows(0, 20, bottomUp.data() + (kH - 1) * kW * 4, -kW * 4);
        // Turned back to ascending rows, so that index i means the same value here as in the
        // reference.
        std::vector<float> byRows(values.size());
        for (int y = 0; y < kH; ++y)
            std::copy_n(bottomUp.data() + (kH - 1 - y) * kW * 4, kW * 4, byRows.data() + y * kW * 4);
        for (const auto& [how, got] : {std::pair{"4 threads", whole(4)}, std::pair{"rows on 3 threads", byRows}}) {
            for (std::size_t i = 0; i < values.size(); ++i) {
                ASSERT_TRUE(same(got[i], one[i])) << what << ", " << how << ": value " << i;
            }
        }
        // One step is a pair of pixels, eight floats. The bound leaves out the unpaired last
        // pixel, whose partner would lie past the end.
        for (std::size_t i = 0; i + 8 <= values.size(); i += 8) {
            // Equal colours must stay equal although one alpha is 0 and the other may be infinite
            // or NaN; a difference would mean that alpha had been read into colour.
            for (int k = 0; k < 3; ++k) ASSERT_TRUE(same(one[i + k], one[i + 4 + k])) << what << ": pixel " << i / 4;
            ASSERT_TRUE(same(one[i + 3], values[i + 3])) << what << ": alpha of pixel " << i / 4;
            ASSERT_TRUE(std::isfinite(one[i])) << what << ": pixel " << i / 4;
        }

        // An input's planes, read in c.output and converted to the working space.
        ColourOptions reading;
        // The same spaces in the opposite direction: what was the output space above is now the
        // input's.
        reading.working = c.working;
        reading.inputs[0] = c.output;
        const auto r = plan(reading);
        ASSERT_TRUE(r) << what;
        const auto planes = [&](int threads) {
            app::Image image;
            image.format = DD::Image::Format(kW, kH);
            image.box = DD::Image::Box(0, 0, kW, kH);
            for (int ch = 0; ch < 4; ++ch) {
                // Splits the interleaved values into planes, so position i in a plane is pixel i.
                for (int i = 0; i < kW * kH; ++i) image.planes[ch].push_back(values[i * 4 + ch]);
            }
            r->convertInput(0, false, &image, threads);
            return image;
        };
        const app::Image single = planes(1), split = planes(4);
        for (int ch = 0; ch < 4; ++ch) {
            for (int i = 0; i < kW * kH; ++i) {
                ASSERT_TRUE(same(split.planes[ch][i], single.planes[ch][i])) << what << ": input channel " << ch;
                // The split run was compared with the single one just above, so checking the
                // single run against the source covers alpha in both.
                if (ch == 3) {
                    ASSERT_TRUE(same(single.planes[ch][i], values[i * 4 + 3])) << what << ": input alpha";
                }
            }
        }
    }
}

TEST(Colour, NukeDefaultsFollowTheFileType) {
    struct Case {
        const char* outputType;
        const char* dataType;
        bool floatInput;
        float input;        // read from 0.5
        float output;       // written from 0.18
        const char* space;  // the output's space
    };
    const float lin = 0.21404114f, srgb = 0.4613561f;
    // The input space follows only the float flag passed to convertInput(): plan() names input 1
    // in1.exr, yet with the flag false it is read as sRGB. The output space follows the data type:
    // integer files get sRGB, half and float files stay linear, so tif appears with both results.
    const Case cases[] = {
        {"png", "uint8", false, lin, srgb, "srgb_tx"},   {"png", "uint16", true, 0.5f, srgb, "srgb_tx"},
        {"tif", "uint16", false, lin, srgb, "srgb_tx"},  {"tif", "float", false, lin, 0.18f, "lin_srgb"},
        {"jpg", "uint8", true, 0.5f, srgb, "srgb_tx"},   {"exr", "half", false, lin, 0.18f, "lin_srgb"},
        {"exr", "float", true, 0.5f, 0.18f, "lin_srgb"},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.outputType) + " " + c.dataType + (c.floatInput ? ", float input" : "");
        ColourOptions options;
        options.defaults = "nuke";
        const auto p = plan(options, c.outputType, c.dataType);
        ASSERT_TRUE(p) << what;
        app::Image image = pixel(0.5f, 0.5f, 0.5f, 0.5f);
        // convertInput() returns the name of the space it read from, so the choice is checked as
        // well as the pixel value.
        EXPECT_EQ(p->convertInput(1, c.floatInput, &image), c.floatInput ? "lin_srgb" : "srgb_tx") << what;
        EXPECT_NEAR(image.planes[0][0], c.input, 1e-5) << what;
        EXPECT_EQ(image.planes[3][0], 0.5f) << what;
        app::OutputFrame out = frame({0.18f, 0.18f, 0.18f, 1.0f, 0.18f, 0.18f, 0.18f, 1.0f});
        p->convertOutput(&out);
        EXPECT_NEAR(out.rgba[0], c.output, 1e-5) << what;
        std::vector<std::pair<std::string, std::string>> metadata;
        p->describeFile({"srgb_tx", "", "", ""}, &metadata);
        const std::pair<std::string, std::string> output{"shaderwick:colorspace:output", c.space};
        // Searched for instead of compared whole, as the metadata has other entries too.
        EXPECT_NE(std::find(metadata.begin(), metadata.end(), output), metadata.end()) << what;
    }
    // An explicit name wins over the defaults.
    ColourOptions options;
    // Both defaults would pick sRGB here, for a non-float input and for an 8-bit PNG. Naming
    // lin_srgb must override them.
    options.defaults = "nuke";
    options.inputs[0] = "lin_srgb";
    options.output = "lin_srgb";
    const auto p = plan(options, "png", "uint8");
    app::Image image = pixel(0.5f, 0.5f, 0.5f, 1.0f);
    EXPECT_EQ(p->convertInput(0, false, &image), "lin_srgb");
    // Exact, because the input space and the default working space are the same and the value must
    // come through unchanged.
    EXPECT_EQ(image.planes[0][0], 0.5f);
}

// Names are looked up without regard to case and through aliases: both sRGB and srgb resolve to
// srgb_tx. The metadata and the description carry the resolved name, not the one typed.
TEST(Colour, FileMetadataNamesTheSpaces) {
    ColourOptions options;
    options.inputs[0] = "sRGB";
    options.output = "srgb";
    struct Case {
        const char* type;
        const char* fileSpace;  // a PNG's writer stores the sRGB chunk only for "sRGB"
    };
    for (const Case& c : {Case{"png", "sRGB"}, Case{"exr", "srgb_tx"}, Case{"tif", "srgb_tx"}}) {
        const auto p = plan(options, c.type, c.type == std::string("exr") ? "float" : "uint8");
        ASSERT_TRUE(p);
        std::vector<std::pair<std::string, std::string>> metadata;
        p->describeFile({"srgb_tx", "", "", ""}, &metadata);
        // Compared as a whole, so order counts and extra entries fail. The three inputs with an
        // empty space name must leave no entry.
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"oiio:ColorSpace", c.fileSpace},
            {"shaderwick:colorconfig", kShipped},
            {"shaderwick:colorspace:input0", "srgb_tx"},
            {"shaderwick:colorspace:working", "lin_srgb"},
            {"shaderwick:colorspace:output", "srgb_tx"},
        };
        EXPECT_EQ(metadata, expected) << c.type;
        EXPECT_NE(p->describe().find("input 0 srgb_tx, working lin_srgb, output srgb_tx"), std::string::npos)
            << p->describe();
    }
}

TEST(Colour, ConfigComesFromTheOptionThenOcioThenTheInstallation) {
    {
        // Lives to the end of this block, so the next block starts from the original environment.
        OcioVariable ocio(kAces.c_str());
        // The option wins although OCIO is set. The second string says where the path came from,
        // and error messages quote it.
        EXPECT_EQ(app::colourConfigPath(kShipped), std::make_pair(kShipped, std::string("--colorconfig")));
        EXPECT_EQ(app::colourConfigPath(""), std::make_pair(kAces, std::string("OCIO")));
        std::string text, error;
        ASSERT_TRUE(app::listColourSpaces("", &text, &error)) << error;
        EXPECT_NE(text.find("config: " + kAces), std::string::npos) << text;
        EXPECT_NE(text.find("ACES - ACEScg  family: ACES"), std::string::npos) << text;
        EXPECT_NE(text.find("scene_linear  ACES - ACEScg"), std::string::npos) << text;
    }
    {
        // A variable set to an empty string must count as not set, so the lookup goes on to the
        // installed config.
        OcioVariable ocio("");
        const auto [path, source] = app::colourConfigPath("");
        EXPECT_EQ(source, "installed");
        std::string text, error;
        ASSERT_TRUE(app::listColourSpaces("", &text, &error)) << error;
        EXPECT_NE(text.find("srgb_tx  family: Texture  aliases: sRGB"), std::string::npos) << text;
        EXPECT_NE(text.find("lin_srgb  family: Linear  aliases: linear, lin_rec709"), std::string::npos) << text;
        EXPECT_NE(text.find("raw  family: data  (data)"), std::string::npos) << text;
        // Each of these pairs a role with the space it stands for.
        for (const char* role :
             {"scene_linear  lin_srgb", "color_picking  srgb_tx", "texture_paint  srgb_tx", "data  raw"}) {
            EXPECT_NE(text.find(role), std::string::npos) << role;
        }
    }
}

TEST(Colour, NamesThatDoNotResolveAndConfigsThatCannotBeRead) {
    struct Case {
        ColourOptions options;
        // True when a space name from the command line does not resolve, false when the trouble
        // lies in the config itself.
        bool commandLine;
        std::vector<std::string> words;
    };
    ColourOptions unknownInput, unknownWorking, unknownOutput, missing, broken, noSrgb;
    // These cases call ColourPlan::make() directly, since plan() would record the expected failure
    // as an error. Its fallback does not apply, so each case names its config.
    unknownInput.config = kShipped;
    unknownInput.inputs[0] = "sRGB2";
    unknownWorking.config = kShipped;
    unknownWorking.working = "ACEScc";
    unknownOutput.config = kShipped;
    unknownOutput.output = "Linear Rec.2020";
    missing.config = "/nonexistent/config.ocio";
    // A file that exists and can be opened but is no config, as opposed to the missing one above.
    broken.config = std::string(SHADERWICK_SOURCE_DIR) + "/README.md";
    // KnownValuesOnRead uses this config without trouble by naming its spaces. It fails here
    // because the nuke defaults need an sRGB space that they cannot find in it.
    noSrgb.config = kAces;
    noSrgb.defaults = "nuke";
    const Case cases[] = {
        {unknownInput, true, {"--input-colorspace 0=sRGB2", "no colour space 'sRGB2'", "lin_srgb, srgb_tx"}},
        {unknownWorking, true, {"--working-colorspace ACEScc", "ACES2065-1, raw"}},
        {unknownOutput, true, {"--output-colorspace Linear Rec.2020", "rec709_tx"}},
        {missing, false, {"cannot read colour config '/nonexistent/config.ocio' (from --colorconfig)"}},
        {broken, false, {"cannot read colour config '", "README.md' (from --colorconfig): "}},
        {noSrgb, false, {"has no sRGB space"}},
    };
    for (const Case& c : cases) {
        std::string error;
        // Starts as the opposite of the expected value, so the check fails if make() leaves the
        // flag untouched.
        bool commandLine = !c.commandLine;
        EXPECT_FALSE(ColourPlan::make(c.options, {"a.png", "", "", ""}, "png", "uint8", &error, &commandLine));
        EXPECT_EQ(commandLine, c.commandLine) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        // The words include part of the list of available spaces, so a mistyped name is answered
        // with ones that work.
        for (const std::string& word : c.words) EXPECT_NE(error.find(word), std::string::npos) << error;
    }
}

}  // namespace
