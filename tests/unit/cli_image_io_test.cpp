// Image files in and out of the command-line host: orientation, channels, windows, alpha, clamping, temp files.
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app/image_io.h"
#include "support/box_compare.h"
#include "support/image_parts.h"

namespace {

namespace fs = std::filesystem;
using DD::Image::Box;
using DD::Image::Format;

// Gives each test a directory of its own, removed with everything in it afterwards. The two static
// helpers go through OpenImageIO directly, so the host's reader and writer are each checked
// against the library and not just against each other.
class ImageIo : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/sw_image_io_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Writes top-down interleaved float pixels with the given channel names.
    static void writeFile(const std::string& file, int w, int h, std::vector<std::string> names,
                          const std::vector<float>& pixels, OIIO::TypeDesc type = OIIO::TypeDesc::FLOAT) {
        // The constructor fills in default channel names and an alpha index from the channel count
        // alone. Both are replaced below, because the names passed in may put alpha elsewhere or
        // have none: {"Y", "A"} gives index 1, {"R", "G", "B"} leaves -1.
        OIIO::ImageSpec header(w, h, static_cast<int>(names.size()), type);
        header.channelnames = names;
        header.alpha_channel = -1;
        for (std::size_t c = 0; c < names.size(); ++c) {
            if (names[c] == "A") header.alpha_channel = static_cast<int>(c);
        }
        // Declares the colours as not multiplied by alpha. Without it the PNG writer would divide
        // them by alpha before storing, and the file would no longer hold the values passed in.
        header.attribute("oiio:UnassociatedAlpha", 1);
        auto out = OIIO::ImageOutput::create(file);
        // A failed ASSERT returns from this helper only. The calling test carries on and fails
        // again when it reads the file.
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->open(file, header)) << out->geterror();
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())) << out->geterror();
        ASSERT_TRUE(out->close());
    }

    // Reads a whole file as float, top-down, with its header.
    static std::vector<float> readFile(const std::string& file, OIIO::ImageSpec* header) {
        OIIO::ImageSpec config;
        // The counterpart of the attribute in writeFile: without this hint the PNG reader
        // multiplies colour by alpha, and tests would compare products instead of stored values.
        config.attribute("oiio:UnassociatedAlpha", 1);
        auto in = OIIO::ImageInput::open(file, &config);
        // This function returns a value, so the ASSERT macros can't be used in it. The check is
        // recorded with EXPECT and the null input is then handled by hand, leaving *header
        // untouched.
        EXPECT_TRUE(in) << OIIO::geterror();
        if (!in) return {};
        *header = in->spec();
        // Sized by the data window, not the display window. The cast comes first so that the whole
        // product is computed in std::size_t.
        std::vector<float> pixels(static_cast<std::size_t>(header->width) * header->height * header->nchannels);
        EXPECT_TRUE(in->read_image(0, 0, 0, header->nchannels, OIIO::TypeDesc::FLOAT, pixels.data()));
        return pixels;
    }

    // Set by SetUp without a trailing slash; path() adds the separator.
    std::string dir_;
};

TEST_F(ImageIo, FileRowZeroIsTheTopHostRow) {
    // 2 x 3 RGB, rows top to bottom hold red 0.1, 0.2, 0.3.
    std::vector<float> pixels;
    for (float v : {0.1f, 0.2f, 0.3f}) {
        // Green holds the column number, so a left-right flip would show up separately from a
        // top-bottom one.
        for (int x = 0; x < 2; ++x) pixels.insert(pixels.end(), {v, float(x), 0.5f});
    }
    writeFile(path("rows.exr"), 2, 3, {"R", "G", "B"}, pixels);
    app::Image image;
    std::string error;
    ASSERT_TRUE(app::readImage(path("rows.exr"), &image, &error)) << error;
    EXPECT_EQ(image.format.width(), 2);
    EXPECT_EQ(image.format.height(), 3);
    EXPECT_EQ(image.box, Box(0, 0, 2, 3));
    EXPECT_EQ(image.channels, DD::Image::ChannelSet(DD::Image::Mask_RGB));
    // Plane 3 is alpha. A channel the file lacks leaves its plane empty; it isn't filled with
    // ones.
    EXPECT_TRUE(image.planes[3].empty());
    // Planes run from the bottom row up, so the file's last row (0.3) comes first and its top row
    // (0.1) last.
    EXPECT_EQ(image.planes[0], (std::vector<float>{0.3f, 0.3f, 0.2f, 0.2f, 0.1f, 0.1f}));
    EXPECT_EQ(image.planes[1], (std::vector<float>{0, 1, 0, 1, 0, 1}));
}

TEST_F(ImageIo, GreyFeedsColourAndGreyAlphaFeedsAlpha) {
    // Samples of 0 and 1 survive the trip through eight bits exactly, which lets the planes be
    // compared with plain equality.
    writeFile(path("grey.png"), 2, 1, {"Y"}, {0.0f, 1.0f}, OIIO::TypeDesc::UINT8);
    // Interleaved as Y, A pairs: the first pixel is white with alpha 0, the second white with
    // alpha 1.
    writeFile(path("greyalpha.png"), 2, 1, {"Y", "A"}, {1.0f, 0.0f, 1.0f, 1.0f}, OIIO::TypeDesc::UINT8);
    app::Image grey, greyAlpha;
    std::string error;
    ASSERT_TRUE(app::readImage(path("grey.png"), &grey, &error)) << error;
    ASSERT_TRUE(app::readImage(path("greyalpha.png"), &greyAlpha, &error)) << error;
    EXPECT_EQ(grey.channels, DD::Image::ChannelSet(DD::Image::Mask_RGB));
    for (int c = 0; c < 3; ++c) EXPECT_EQ(grey.planes[c], (std::vector<float>{0.0f, 1.0f})) << c;
    EXPECT_EQ(greyAlpha.channels, DD::Image::ChannelSet(DD::Image::Mask_RGBA));
    // Unassociated alpha is kept: colour 1 under alpha 0 stays 1.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(greyAlpha.planes[c], (std::vector<float>{1.0f, 1.0f})) << c;
    EXPECT_EQ(greyAlpha.planes[3], (std::vector<float>{0.0f, 1.0f}));
}

TEST_F(ImageIo, PngColoursAreNotMultipliedByAlpha) {
    // Each value is a whole number of 255ths (0.6 is 153, 0.2 is 51), so storing it in eight bits
    // loses nothing beyond float rounding.
    writeFile(path("rgba.png"), 1, 1, {"R", "G", "B", "A"}, {1.0f, 0.6f, 0.2f, 0.2f}, OIIO::TypeDesc::UINT8);
    app::Image image;
    std::string error;
    ASSERT_TRUE(app::readImage(path("rgba.png"), &image, &error)) << error;
    // Eight-bit codes 255, 153, 51, 51; a product with alpha would give 51, 31, 10.
    EXPECT_FLOAT_EQ(image.planes[0][0], 1.0f);
    EXPECT_FLOAT_EQ(image.planes[1][0], 153.0f / 255.0f);
    EXPECT_FLOAT_EQ(image.planes[2][0], 51.0f / 255.0f);
    EXPECT_FLOAT_EQ(image.planes[3][0], 51.0f / 255.0f);
}

TEST_F(ImageIo, ExrWindowsBecomeFormatAndBox) {
    // Display window 10 x 8; data window 3 x 4 at (2, 1) counted from the top left.
    OIIO::ImageSpec header(3, 4, 4, OIIO::TypeDesc::FLOAT);
    // x and y place the data window's top left corner; the full_ fields describe the display
    // window. With rows counted from the top, the window covers file rows 1 to 4 of 0 to 7.
    header.x = 2, header.y = 1, header.full_x = 0, header.full_y = 0, header.full_width = 10, header.full_height = 8;
    std::vector<float> pixels(3 * 4 * 4);
    // Each sample is its own index, (row * 3 + column) * 4 + channel, so a wrong row, column or
    // channel gives a different number.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = float(i);
    auto out = OIIO::ImageOutput::create(path("window.exr"));
    ASSERT_TRUE(out && out->open(path("window.exr"), header) && out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    // Closing completes the file, which must happen before readImage opens it below.
    out->close();

    app::Image image;
    std::string error;
    ASSERT_TRUE(app::readImage(path("window.exr"), &image, &error)) << error;
    EXPECT_EQ(image.format.width(), 10);
    EXPECT_EQ(image.format.height(), 8);
    // Rows 1 to 4 from the top are host rows 6 down to 3.
    EXPECT_EQ(image.box, Box(2, 3, 5, 7));
    // The box's bottom row (host 3) is the data window's last file row.
    EXPECT_EQ(image.planes[0][0], pixels[3 * 3 * 4 + 0]);
    // The other end of the box: plane index 11 is its top row, last column, which is file row 0,
    // pixel 2. Its alpha is sample 2 * 4 + 3 = 11.
    EXPECT_EQ(image.planes[3][3 * 3 + 2], pixels[2 * 4 + 3]);
}

TEST_F(ImageIo, WritesExrWithDisplayAndDataWindows) {
    const Format format(10, 8);
    // Left, bottom, right, top, with right and top exclusive: 3 columns by 4 rows, standing on
    // host row 3.
    const Box box(2, 3, 5, 7);
    std::vector<float> rgba(3 * 4 * 4);
    // The values run from -7.5 to 39.5 in whole steps, all exact in a float, so the comparisons
    // below need no tolerance.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = float(i) - 7.5f;  // negative and above 1 stay
    std::string error;
    ASSERT_TRUE(app::writeImage(path("out.exr"), rgba, format, box, &error)) << error;

    OIIO::ImageSpec header;
    const std::vector<float> file = readFile(path("out.exr"), &header);
    EXPECT_EQ(header.format, OIIO::TypeDesc::FLOAT);
    EXPECT_EQ(header.nchannels, 4);
    EXPECT_EQ(header.full_width, 10);
    EXPECT_EQ(header.full_height, 8);
    EXPECT_EQ(header.x, 2);
    // The file counts from the top: format height 8 minus the box's top 7 gives 1.
    EXPECT_EQ(header.y, 1);
    EXPECT_EQ(header.width, 3);
    EXPECT_EQ(header.height, 4);
    // Host bottom row first in, file top row first out.
    for (int k = 0; k < 4; ++k) {
        // A row is 3 pixels of 4 samples, 12 floats. File row 0 must equal rgba[36] to rgba[47],
        // the last row passed in.
        for (int i = 0; i < 12; ++i) EXPECT_EQ(file[k * 12 + i], rgba[(3 - k) * 12 + i]);
    }
    // And back in through the reader, unchanged.
    app::Image image;
    ASSERT_TRUE(app::readImage(path("out.exr"), &image, &error)) << error;
    EXPECT_EQ(image.box, box);
    for (int c = 0; c < 4; ++c) {
        // The writer takes interleaved pixels and the reader returns one plane per channel, both
        // bottom row first. Only the indexing differs, so sample p * 4 + c goes to place p of
        // plane c.
        for (int p = 0; p < 12; ++p) EXPECT_EQ(image.planes[c][p], rgba[p * 4 + c]);
    }
}

TEST_F(ImageIo, EightAndSixteenBitFilesAreClampedAndKeepAlphaUnassociated) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One row of three pixels over a 3 x 1 format.
    const std::vector<float> rgba = {-1.0f, 0.5f, 2.0f, 0.25f, nan, 1.0f, 0.0f, 1.0f, 0.2f, 0.4f, 0.6f, 0.0f};
    std::string error;
    for (const char* name : {"a.png", "a.tif", "a.jpg"}) {
        ASSERT_TRUE(app::writeImage(path(name), rgba, Format(3, 1), Box(0, 0, 3, 1), &error)) << error;
    }
    OIIO::ImageSpec png, tif, jpg;
    const std::vector<float> p = readFile(path("a.png"), &png);
    const std::vector<float> t = readFile(path("a.tif"), &tif);
    // Only the header is of interest here. JPEG is lossy, so its pixels aren't compared with exact
    // values.
    readFile(path("a.jpg"), &jpg);
    EXPECT_EQ(png.format, OIIO::TypeDesc::UINT8);
    EXPECT_EQ(tif.format, OIIO::TypeDesc::UINT16);
    EXPECT_EQ(png.nchannels, 4);
    // JPEG has no alpha channel, so the fourth channel is dropped.
    EXPECT_EQ(jpg.nchannels, 3);
    // Worked per sample: -1 and NaN become 0, 2.0 becomes 1, 0.5 is 127.5 steps and rounds up to
    // 128, 0.25 is 63.75 steps and rounds to 64. The last pixel keeps 51, 102 and 153 under alpha
    // 0, which a multiplication by alpha would have wiped out.
    const std::vector<float> expected8 = {
        0, 128 / 255.0f, 1, 64 / 255.0f, 0, 1, 0, 1, 51 / 255.0f, 102 / 255.0f, 153 / 255.0f, 0};
    // Must stop the test on a mismatch, since the loop below indexes expected8 by the size of p.
    ASSERT_EQ(p.size(), expected8.size());
    for (std::size_t i = 0; i < p.size(); ++i) EXPECT_FLOAT_EQ(p[i], expected8[i]) << i;
    // Sixteen bits: within one step of 65535.
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], expected8[i], 1.0 / 255.0) << i;
}

TEST_F(ImageIo, FormatAreaOutsideTheBoxIsZeroInEightBitFiles) {
    std::string error;
    // The vector holds the box's single pixel, not the 2 x 2 format. The writer has to fill in the
    // other three pixels, because the PNG covers the whole format.
    ASSERT_TRUE(app::writeImage(path("a.png"), {1, 1, 1, 1}, Format(2, 2), Box(1, 0, 2, 1), &error)) << error;
    OIIO::ImageSpec header;
    const std::vector<float> p = readFile(path("a.png"), &header);
    // Host (1, 0) is the file's bottom-right pixel.
    EXPECT_EQ(p, (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
}

TEST_F(ImageIo, FailuresLeaveNoFile) {
    std::string error;
    EXPECT_FALSE(app::writeImage(path("missing/a.exr"), {0, 0, 0, 0}, Format(1, 1), Box(0, 0, 1, 1), &error));
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
    // Three floats for a 1 x 1 box that needs four: a buffer whose size doesn't match the box is
    // refused. The empty directory checked next shows that neither a target nor a temporary file
    // was left.
    EXPECT_FALSE(app::writeImage(path("a.exr"), {0, 0, 0}, Format(1, 1), Box(0, 0, 1, 1), &error));
    EXPECT_TRUE(fs::is_empty(dir_));

    app::Image image;
    EXPECT_FALSE(app::readImage(path("none.exr"), &image, &error));
    EXPECT_NE(error.find(path("none.exr")), std::string::npos) << error;
}

TEST_F(ImageIo, RewritingReplacesTheFileAndLeavesNoTemporary) {
    std::string error;
    ASSERT_TRUE(app::writeImage(path("a.exr"), {1, 1, 1, 1}, Format(1, 1), Box(0, 0, 1, 1), &error));
    ASSERT_TRUE(app::writeImage(path("a.exr"), {2, 2, 2, 2}, Format(1, 1), Box(0, 0, 1, 1), &error));
    std::vector<std::string> names;
    // Listing the directory, rather than asking whether a.exr exists, catches a leftover under any
    // name.
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"a.exr"});
    OIIO::ImageSpec header;
    EXPECT_EQ(readFile(path("a.exr"), &header), (std::vector<float>{2, 2, 2, 2}));
}

}  // namespace

// Each case writes a file of flat parts and reads it through both readImage and readImageLayout.
// The table sets an empty layer name against a named one, and the wanted channels in the first
// part against the second.
TEST_F(ImageIo, InputsTakeTheUnlayeredChannelsOrTheNamedLayerFromWhicheverPartHoldsThem) {
    const ImagePart layered{"", {"diffuse.R", "diffuse.G", "diffuse.B", "specular.R"}, {0.1f, 0.2f, 0.3f, 0.9f}};
    const ImagePart depth{"depth", {"Z"}, {7.0f}};
    const ImagePart rgba{"rgba", {"R", "G", "B", "A"}, {0.4f, 0.5f, 0.6f, 0.7f}};
    const ImagePart mixed{
        "", {"R", "G", "B", "specular.R", "specular.G", "specular.B", "specular.A"}, {1, 2, 3, 4, 5, 6, 8}};
    const ImagePart grey{"", {"Y"}, {0.25f}};
    const ImagePart greyLayer{"", {"mask.Y", "mask.A"}, {0.5f, 0.75f}};
    const struct {
        const char* what;
        std::vector<ImagePart> parts;
        std::string layer;
        int part;
        std::vector<float> rgba;  // -1: the input has no such channel
    } cases[] = {
        // No alpha made up from another layer's channel.
        {"layer of three", {layered}, "diffuse", 0, {0.1f, 0.2f, 0.3f, -1}},
        {"layer of one", {layered}, "specular", 0, {0.9f, -1, -1, -1}},
        {"Z part first", {depth, rgba}, "", 1, {0.4f, 0.5f, 0.6f, 0.7f}},
        {"unlayered beside a layer", {mixed}, "", 0, {1, 2, 3, -1}},
        {"layer beside unlayered", {mixed}, "specular", 0, {4, 5, 6, 8}},
        {"layer in the second part",
         {rgba, {"light", {"key.B", "key.G", "key.R"}, {0.3f, 0.2f, 0.1f}}},
         "key",
         1,
         {0.1f, 0.2f, 0.3f, -1}},
        {"Y only", {grey}, "", 0, {0.25f, 0.25f, 0.25f, -1}},
        {"grey layer with alpha", {greyLayer}, "mask", 0, {0.5f, 0.5f, 0.5f, 0.75f}},
    };
    // The case's description doubles as the file name, so descriptions must differ and be usable
    // as names.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path(std::string(c.what) + ".exr");
        writeParts(file, 3, 2, c.parts);
        app::Image image;
        std::string error;
        ASSERT_TRUE(app::readImage(file, &image, &error, c.layer)) << error;
        EXPECT_EQ(image.part, c.part);
        EXPECT_EQ(image.parts, static_cast<int>(c.parts.size()));
        EXPECT_EQ(image.layer, c.layer);
        EXPECT_EQ(image.format.width(), 3);
        // Host channel numbers start at 1 for red, since 0 is the black channel, while planes are
        // indexed from 0; hence ch + 1. A present channel must fill all 3 * 2 = 6 pixels with the
        // part's value. An absent one, marked -1, must have an empty plane. The marker works
        // because no sample in the table is negative.
        for (int ch = 0; ch < 4; ++ch) {
            const bool present = c.rgba[ch] >= 0;
            EXPECT_EQ(image.channels.contains(static_cast<DD::Image::Channel>(ch + 1)), present) << ch;
            EXPECT_EQ(image.planes[ch], present ? std::vector<float>(6, c.rgba[ch]) : std::vector<float>()) << ch;
        }
        // The header-only read predicts the same part, layer and channels.
        app::Image layout;
        ASSERT_TRUE(app::readImageLayout(file, &layout, &error, c.layer)) << error;
        EXPECT_EQ(layout.part, image.part);
        EXPECT_EQ(layout.parts, image.parts);
        EXPECT_EQ(layout.layer, image.layer);
        EXPECT_EQ(layout.channels, image.channels);
        EXPECT_EQ(layout.box, image.box);
    }
}

// Both readers must refuse a file that lacks the requested channels, and the message must give
// enough of the file's contents to choose a layer from.
TEST_F(ImageIo, AFileWithoutTheChannelsIsAnErrorListingItsPartsAndChannels) {
    const ImagePart layered{"", {"diffuse.R", "diffuse.G", "specular.R"}, {0.1f, 0.2f, 0.9f}};
    const struct {
        const char* what;
        std::vector<ImagePart> parts;
        std::string layer;
        // Fragments the message must contain. Each is searched for on its own, so their order
        // isn't checked.
        std::vector<std::string> said;
    } cases[] = {
        {"layers only",
         {layered},
         "",
         {"it holds no unlayered R, G, B, A or Y channel; part 0 (", "diffuse.R", "specular.R",
          "; choose a layer with --input-layer N=NAME"}},
        {"no such layer",
         {layered},
         "beauty",
         {"it holds no channel of layer 'beauty' (beauty.R, beauty.G, beauty.B, beauty.A); part 0 ("}},
        {"no part holds them",
         {{"depth", {"Z"}, {1.0f}}, {"normals", {"N.x", "N.y", "N.z"}, {0, 0, 1}}},
         "",
         {"; part 0 'depth' (Z); part 1 'normals' (N.x, N.y, N.z)"}},
        // The layer's name is the whole prefix: "diffuse" does not take "diffuse.extra.R".
        {"prefix of a deeper layer", {{"", {"diffuse.extra.R"}, {1.0f}}}, "diffuse", {"(diffuse.extra.R)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path(std::string(c.what) + ".exr");
        writeParts(file, 2, 2, c.parts);
        app::Image image;
        std::string error;
        EXPECT_FALSE(app::readImage(file, &image, &error, c.layer));
        // rfind with position 0 can match only at the start, so this tests that the message begins
        // with the given text.
        EXPECT_EQ(error.rfind("cannot read image '" + file + "': ", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        for (const std::string& part : c.said) EXPECT_NE(error.find(part), std::string::npos) << error;
        std::string layoutError;
        EXPECT_FALSE(app::readImageLayout(file, &image, &layoutError, c.layer));
        // The header-only read must fail with exactly the same words as the full read.
        EXPECT_EQ(layoutError, error);
    }
}

namespace {

using DD::Image::Box;
using DD::Image::Format;

// A frame of the host's layout, rows from the bottom up: red alternates 0 and 1 by column, green is 0.25, blue a
// ramp across and alpha 1.
app::OutputFrame stripes(int w, int h) {
    app::OutputFrame frame;
    frame.channels = DD::Image::Mask_RGBA;
    frame.format = Format(w, h);
    frame.box = Box(0, 0, w, h);
    for (int y = 0; y < h; ++y) {
        // Appends pixels left to right, row by row from the bottom. The blue ramp runs from 0 to
        // (w - 1) / w and never reaches 1.
        for (int x = 0; x < w; ++x) frame.rgba.insert(frame.rgba.end(), {float(x % 2), 0.25f, x / float(w), 1.0f});
    }
    return frame;
}

TEST(ResizeFrame, ShrinksWithOpenImageIOsDefaultFilterInBandsOnThreadsHoweverTheRowsCome) {
    // 40 resized rows: three bands.
    const int W = 64, H = 80;
    const app::OutputFrame source = stripes(W, H);
    // OpenImageIO's own resize of the same pixels, file row 0 first, is the reference.
    OIIO::ImageSpec header(W, H, 4, OIIO::TypeDesc::FLOAT);
    std::vector<float> top(source.rgba.size());
    const std::size_t row = static_cast<std::size_t>(W) * 4;
    // Turns the rows over: row k of top comes from source row H - 1 - k, so row 0 is source row
    // 79. Each row is W * 4 = 256 floats.
    for (int k = 0; k < H; ++k) std::copy_n(source.rgba.data() + (H - 1 - k) * row, row, top.data() + k * row);
    // This ImageBuf wraps the memory of top without copying it, so top must stay alive and
    // unchanged until the reference is computed.
    const OIIO::ImageBuf original(header, top.data());
    // The size given here is what the library's resize fills: it takes the output region from an
    // already allocated destination.
    OIIO::ImageBuf reference(OIIO::ImageSpec(W / 2, H / 2, 4, OIIO::TypeDesc::FLOAT));
    ASSERT_TRUE(OIIO::ImageBufAlgo::resize(reference, original));
    std::vector<float> expected(static_cast<std::size_t>(W / 2) * (H / 2) * 4);
    ASSERT_TRUE(reference.get_pixels(reference.roi(), OIIO::TypeDesc::FLOAT, expected.data()));

    // The three ways a frame can supply its pixels: stored from the bottom up, stored from the top
    // down, or pulled through a callback. All must give the same resized values.
    enum class Rows { BottomFirst, TopFirst, FromSource };
    for (const Rows rows : {Rows::BottomFirst, Rows::TopFirst, Rows::FromSource}) {
        SCOPED_TRACE(static_cast<int>(rows));
        app::OutputFrame frame = source;
        if (rows == Rows::TopFirst) {
            frame.rgba = top;
            frame.topRowFirst = true;
        } else if (rows == Rows::FromSource) {
            // The callback captures this copy by value and so owns its pixels. With frame.rgba
            // cleared, the callback is the one source of pixels left in the frame.
            const std::vector<float> values = source.rgba;
            frame.rgba.clear();
            // Delivers host rows y0 up to but not including y1, counted from the bottom, with row
            // y0 at out. The stride counts floats from one output row to the next and may differ
            // from the row length, so it is applied to out and not to values.
            frame.rows = [values, row](int y0, int y1, float* out, std::ptrdiff_t stride) {
                for (int y = y0; y < y1; ++y) std::copy_n(values.data() + y * row, row, out + (y - y0) * stride);
            };
        }
        app::OutputFrame resized;
        std::string error;
        // Bands of 16 rows on 3 threads: each pixel as one call of the whole frame makes it.
        ASSERT_TRUE(app::resizeFrame(frame, {0, 0, 0.5}, &resized, 3, &error)) << error;
        EXPECT_EQ(resized.format.width(), W / 2);
        EXPECT_EQ(resized.format.height(), H / 2);
        EXPECT_EQ(resized.box, Box(0, 0, W / 2, H / 2));
        // The result runs top row first whichever way the source came, which is why it can be
        // compared with expected index by index.
        EXPECT_TRUE(resized.topRowFirst);
        ASSERT_EQ(resized.rgba.size(), expected.size());
        // Exact equality, with no tolerance: splitting the work into bands must not change a
        // single value. ASSERT stops at the first of the 32 * 40 * 4 = 5120 samples that differs.
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(resized.rgba[i], expected[i]) << i;
        // Away from the edges the filter averages the stripes and keeps the flat channels.
        const float* middle = resized.rgba.data() + (4 * (W / 2) + 8) * 4;
        EXPECT_NEAR(middle[0], 0.5f, 0.02f);
        EXPECT_NEAR(middle[1], 0.25f, 1e-4f);
        // The pixel is column 8 of the half-size image and covers source columns 16 and 17. Their
        // ramp values 16 / 64 and 17 / 64 average to 16.5 / 64.
        EXPECT_NEAR(middle[2], 16.5f / W, 0.01f);
        EXPECT_NEAR(middle[3], 1.0f, 1e-4f);
        // The source is only read.
        if (rows == Rows::BottomFirst) {
            // Checked for this order alone, because the other two replaced or emptied frame.rgba
            // above.
            EXPECT_EQ(frame.rgba, source.rgba);
        }
    }
}

TEST(ResizeFrame, TheResizedFileHoldsItsDisplayWindowAtTheScaledOrigin) {
    // An 8 x 8 format whose data window is its middle 4 x 4, standing at (4, 2) as a file counts it.
    app::OutputFrame frame;
    frame.channels = DD::Image::Mask_RGBA;
    frame.format = Format(8, 8);
    // Half-open bounds: columns and rows 2 to 5, leaving a border of two empty pixels on each side
    // of the format.
    frame.box = Box(2, 2, 6, 6);
    frame.originX = 4;
    frame.originY = 2;
    // Holds the 4 x 4 pixels of the box, not the 8 x 8 format, with 4 channels each.
    frame.rgba.assign(4 * 4 * 4, 1.0f);
    app::OutputFrame resized;
    std::string error;
    // The size is given here as width and height, with 0 for the scale; the test above does the
    // reverse, with 0, 0 and a scale of 0.5. Going from 8 to 4 is a scale of one half.
    ASSERT_TRUE(app::resizeFrame(frame, {4, 4, 0}, &resized, 1, &error)) << error;
    EXPECT_EQ(resized.format.width(), 4);
    EXPECT_EQ(resized.format.height(), 4);
    // The box has grown from the middle of the format to all of it, so the result also holds the
    // surrounding border.
    EXPECT_EQ(resized.box, Box(0, 0, 4, 4));
    // The origin shrinks with the image: (4, 2) halved is (2, 1).
    EXPECT_EQ(resized.originX, 2);
    EXPECT_EQ(resized.originY, 1);
    // Outside the data window counts as 0: the corners are darker than the middle.
    const auto at = [&](int x, int k) { return resized.rgba[(k * 4 + x) * 4]; };
    // Result pixel (1, 1) covers source columns and rows 2 and 3, inside the box, so it stays near
    // 1. Pixel (0, 0) covers 0 and 1, in the empty border, and gets just what the filter's reach
    // brings in from the box. The bounds are loose since the exact values depend on the filter.
    EXPECT_GT(at(1, 1), 0.6f);
    EXPECT_LT(at(0, 0), 0.35f);
    // The layout alone, as a resume expects it.
    app::OutputFrame layout = frame;
    // Rewrites the layout in place without producing pixels. Its format, box and origin must agree
    // with what resizeFrame gave for the same request.
    app::resizeLayout({4, 4, 0}, &layout);
    EXPECT_EQ(layout.format.width(), 4);
    EXPECT_EQ(layout.box, resized.box);
    EXPECT_EQ(layout.originX, 2);
    EXPECT_EQ(layout.originY, 1);
}

}  // namespace
