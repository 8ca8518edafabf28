// The pixels an output file is written from: the file's layout read through makeOutputImage's view (flipped
// rows, chosen channels, the format's area, clamping) against a plain reference, and no copy of the frame
// where the layout allows none.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "app/output_spec.h"

namespace {

using DD::Image::Box;
using DD::Image::ChannelSet;
using DD::Image::Format;

// Distinct values with negatives, values above 1 and a NaN among them.
std::vector<float> frameValues(const Box& box) {
    // Rows lie bottom row first, four floats to a pixel, so channel k of pixel p is at p * 4 + k.
    // The buffer is four wide even where a case holds fewer channels.
    std::vector<float> rgba(static_cast<std::size_t>(box.w()) * box.h() * 4);
    // The values run from -0.6 to 1.6 and repeat after 23 floats, which is no multiple of a pixel,
    // so a shifted channel or pixel reads a different value.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<float>(i % 23) * 0.1f - 0.6f;
    // Index 5 is the second pixel's green, in the bottom row of the box.
    if (rgba.size() > 5) rgba[5] = std::numeric_limits<float>::quiet_NaN();
    return rgba;
}

// NaN compares unequal to itself, so a plain == would refuse a NaN that was carried over
// correctly.
bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// One layout with its expected outcome written out by hand, so that the reference does not lean on
// the code under test.
struct Case {
    const char* what;
    std::string type;
    app::OutputSettings settings;
    ChannelSet held;
    Format format;
    // The right and top edges are exclusive: Box(2, 1, 5, 4) covers columns 2 to 4 and rows 1 to
    // 3.
    Box box;
    std::vector<int> channels;  // the frame's channels (0..3) in the file, in order
    bool clamp;
    bool copied;  // the file's layout needs a copy of the frame
};

// How the frame's rows reach makeOutputImage.
enum class Rows { BottomUp, TopFirst, FromSource };

// Makes the file's pixels of a frame whose rows are at hand (either way up) or come from a source, and checks
// every value the file would hold against the reference.
void checkLayout(const Case& c, Rows rows) {
    const bool fromSource = rows == Rows::FromSource;
    SCOPED_TRACE(fromSource               ? "rows pulled from a source"
                 : rows == Rows::TopFirst ? "top row first"
                                          : "bottom row first");
    // Stays bottom row first whichever way the frame gets its rows, because the reference below
    // indexes it that way.
    const std::vector<float> original = frameValues(c.box);
    app::OutputFrame frame;
    frame.channels = c.held;
    frame.format = c.format;
    frame.box = c.box;
    if (fromSource) {
        const int w = c.box.w();
        // Rows are counted from the bottom of the box, not of the format, and rowStride is in
        // floats. The lambda holds original by reference, so original has to outlive the calls to
        // pixels.band further down.
        frame.rows = [&original, w](int y0, int y1, float* out, std::ptrdiff_t rowStride) {
            for (int y = y0; y < y1; ++y) {
                std::memcpy(out + (y - y0) * rowStride, original.data() + static_cast<std::size_t>(y) * w * 4,
                            static_cast<std::size_t>(w) * 4 * sizeof(float));
            }
        };
    } else if (rows == Rows::TopFirst) {
        const std::size_t row = static_cast<std::size_t>(c.box.w()) * 4;
        // Appends whole rows from the top down: for 5 x 3 pixels, floats 40 to 59 come first, then
        // 20 to 39, then 0 to 19.
        for (int y = c.box.h() - 1; y >= 0; --y) {
            frame.rgba.insert(frame.rgba.end(), original.begin() + y * row, original.begin() + (y + 1) * row);
        }
        frame.topRowFirst = true;
    } else {
        frame.rgba = original;
    }
    OIIO::ImageSpec header;
    // Without a copy its data points into frame.rgba, so the frame must stay alive and unchanged
    // while the pixels are read.
    app::OutputPixels pixels;
    std::string error;
    ASSERT_TRUE(app::makeOutputImage(c.type, frame, c.settings, &header, &pixels, &error)) << c.what << error;
    // Has to be fatal: the comparison below reads that many floats from every pixel.
    ASSERT_EQ(header.nchannels, static_cast<int>(c.channels.size())) << c.what;
    EXPECT_EQ(!pixels.owned.empty(), c.copied) << c.what;
    std::vector<float> bands;
    if (!c.copied && fromSource) {
        // Band after band, two rows at a time, as the encoder takes them.
        ASSERT_EQ(pixels.data, nullptr) << c.what;
        ASSERT_TRUE(pixels.band) << c.what;
        // ystride is in bytes, while the band buffer is sized and indexed in floats.
        const std::ptrdiff_t rowFloats = pixels.ystride / static_cast<std::ptrdiff_t>(sizeof(float));
        // The filler -7 lies outside the range of frameValues, so a value that no band wrote fails
        // the comparison.
        bands.assign(static_cast<std::size_t>(rowFloats) * header.height, -7.0f);
        for (int k0 = 0; k0 < header.height; k0 += 2) {
            // The last band is cut to the image height: three rows are fetched as 0 to 2 and then
            // 2 to 3.
            pixels.band(k0, std::min(k0 + 2, header.height), bands.data() + k0 * rowFloats);
        }
        // Moves the start to the first chosen channel, after which the comparison can walk the
        // bands like pixels in memory.
        pixels.data = bands.data() + pixels.bandChannel;
    } else if (!c.copied) {
        const char* begin = reinterpret_cast<const char*>(frame.rgba.data());
        const char* at = reinterpret_cast<const char*>(pixels.data);
        // A pointer into the frame's own buffer shows that the pixels are a view of it, not a copy
        // kept elsewhere.
        EXPECT_TRUE(at >= begin && at < begin + frame.rgba.size() * sizeof(float)) << c.what;
    }

    const bool exr = c.type == "exr";
    // An exr file covers just the box, its data window; the other types cover the whole format.
    const int width = exr ? c.box.w() : c.format.width(), height = exr ? c.box.h() : c.format.height();
    ASSERT_EQ(header.width, width) << c.what;
    ASSERT_EQ(header.height, height) << c.what;
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            // The frame's pixel under file pixel (x, row), or none outside the box.
            const int hx = exr ? c.box.x() + x : x;
            // File row 0 is the top one and frame rows count upwards. For the exr of Box(2, 1, 5,
            // 4), file row 0 is frame row 3 and file row 2 is frame row 1.
            const int hy = exr ? c.box.t() - 1 - row : c.format.height() - 1 - row;
            const bool inside = hx >= c.box.x() && hx < c.box.r() && hy >= c.box.y() && hy < c.box.t();
            // Index within the box: in Box(2, 1, 5, 4), pixel (3, 2) gives 1 * 3 + 1 = 4. The 0
            // used outside the box is a placeholder and is not read.
            const std::size_t p = inside ? static_cast<std::size_t>(hy - c.box.y()) * c.box.w() + (hx - c.box.x()) : 0;
            // Both strides are in bytes. For a view of rows stored bottom first ystride is
            // negative, as the next file row lies earlier in memory.
            const char* pixel = reinterpret_cast<const char*>(pixels.data) + row * pixels.ystride + x * pixels.xstride;
            for (std::size_t k = 0; k < c.channels.size(); ++k) {
                // Format pixels outside the box are expected to be zero in all channels, alpha
                // included.
                float expected = inside ? original[p * 4 + c.channels[k]] : 0.0f;
                // The order of the comparisons matters: NaN > 0 is false, so a NaN becomes 0 and
                // not 1.
                if (c.clamp) expected = expected > 0.0f ? (expected < 1.0f ? expected : 1.0f) : 0.0f;
                float got;
                std::memcpy(&got, pixel + k * sizeof(float), sizeof got);
                ASSERT_TRUE(same(got, expected)) << c.what << ": file pixel " << x << ", " << row << " channel " << k
                                                 << ": " << got << " instead of " << expected;
            }
        }
    }
}

TEST(OutputPixels, TheFilesLayoutMatchesAPlainReferenceAndCopiesOnlyWhenItMust) {
    const ChannelSet rgba(DD::Image::Mask_RGBA), rgb(DD::Image::Mask_RGB);
    // Green lies between the two in memory, so a view whose channels are consecutive floats cannot
    // skip it, and a copy is expected.
    ChannelSet redBlue(DD::Image::Chan_Red);
    redBlue += DD::Image::Chan_Blue;
    // Besides split channels, a copy is expected where a format-sized file differs from the box.
    // Box(-1, 2, 3, 6) in a 4 x 4 format fills columns 0 to 2 of rows 2 and 3; the rest is zero
    // and the overhang is dropped.
    const Case cases[] = {
        {"exr float rgba",
         "exr",
         {"float", "zip", ""},
         rgba,
         Format(5, 3),
         Box(0, 0, 5, 3),
         {0, 1, 2, 3},
         false,
         false},
        {"exr half of an output without alpha",
         "exr",
         {"half", "none", ""},
         rgb,
         Format(5, 3),
         Box(0, 0, 5, 3),
         {0, 1, 2},
         false,
         false},
        {"exr data window inside the format",
         "exr",
         {"float", "zip", ""},
         rgba,
         Format(8, 6),
         Box(2, 1, 5, 4),
         {0, 1, 2, 3},
         false,
         false},
        {"exr of channels that are not neighbours",
         "exr",
         {"float", "zip", ""},
         redBlue,
         Format(4, 2),
         Box(0, 0, 4, 2),
         {0, 2},
         false,
         true},
        {"png rgba clamped", "png", {"uint8", "", ""}, rgba, Format(5, 3), Box(0, 0, 5, 3), {0, 1, 2, 3}, true, false},
        {"png of a box inside the format",
         "png",
         {"uint8", "", ""},
         rgba,
         Format(6, 4),
         Box(1, 1, 4, 3),
         {0, 1, 2, 3},
         true,
         true},
        {"png of a box reaching outside the format",
         "png",
         {"uint8", "", "rgb"},
         rgba,
         Format(4, 4),
         Box(-1, 2, 3, 6),
         {0, 1, 2},
         true,
         true},
        {"jpg drops alpha", "jpg", {"uint8", "", ""}, rgba, Format(5, 3), Box(0, 0, 5, 3), {0, 1, 2}, true, false},
        {"tif float keeps values",
         "tif",
         {"float", "", ""},
         rgba,
         Format(5, 3),
         Box(0, 0, 5, 3),
         {0, 1, 2, 3},
         false,
         false},
        {"tif uint16 rgb", "tif", {"uint16", "", "rgb"}, rgba, Format(5, 3), Box(0, 0, 5, 3), {0, 1, 2}, true, false},
    };
    for (const Case& c : cases) {
        // The three calls share the expected values, so the way the rows arrive must change
        // neither the pixels nor whether a copy is made.
        checkLayout(c, Rows::BottomUp);
        checkLayout(c, Rows::TopFirst);
        checkLayout(c, Rows::FromSource);
    }
}

}  // namespace
