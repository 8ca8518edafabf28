// The host layer's image side: rows, the black operator, requests, images held in memory, pulling whole
// images on several threads, matrices and cameras.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "DDImage/CameraOp.h"
#include "DDImage/Host.h"
#include "DDImage/Interest.h"
#include "DDImage/Iop.h"
#include "DDImage/Matrix4.h"
#include "support/box_compare.h"

using namespace DD::Image;

namespace {

// Small images are filled with computed values and read back through Row, get() or the host's pull
// functions. The values encode channel, row and column, so a pixel taken from the wrong place
// differs from the expected one. An image is validated, requested and opened before it is pulled.
// Rows and columns are absolute image coordinates, and the right and top edges of a box are
// exclusive. The later tests check Matrix4 and CameraOp with points whose projected positions can
// be worked out by hand.
TEST(Row, IndexedByAbsoluteColumnAndZeroUntilWritten) {
    Row row(10, 14);
    EXPECT_EQ(row.getLeft(), 10);
    EXPECT_EQ(row.getRight(), 14);
    // The pointer is indexed by absolute column: red[10] is the first float and red[13] the last.
    float* red = row.writable(Chan_Red);
    for (int X = 10; X < 14; ++X) red[X] = static_cast<float>(X);
    for (int X = 10; X < 14; ++X) {
        EXPECT_EQ(row[Chan_Red][X], static_cast<float>(X));
        EXPECT_EQ(row[Chan_Alpha][X], 0.0f);
    }
    EXPECT_EQ(row.writable(Chan_Red), red) << "a plane is allocated once";
    row.erase(Mask_Red);
    EXPECT_EQ(row[Chan_Red][12], 0.0f);
}

TEST(Black, ZeroEverywhereAtItsFormat) {
    // Full size 300 x 100, then the box from 10, 20 to 290, 80, then the pixel aspect.
    const Format wide(300, 100, 10, 20, 290, 80, 2.0);
    Black black(&wide, nullptr);
    EXPECT_EQ(black.format().width(), 300);
    EXPECT_DOUBLE_EQ(black.full_size_format().pixel_aspect(), 2.0);
    EXPECT_EQ(Box(black.x(), black.y(), black.r(), black.t()), Box(10, 20, 290, 80));
    EXPECT_EQ(black.channels(), ChannelSet(Mask_RGBA));

    // The planes are dirtied with 9 first: a new row reads 0 anyway, so a get() that wrote nothing
    // would otherwise pass.
    Row row(0, 8);
    for (int c = 1; c <= 4; ++c)
        for (int X = 0; X < 8; ++X) row.writable(static_cast<Channel>(c))[X] = 9.0f;
    row.get(black, 30, 0, 8, Mask_RGBA);
    for (int c = 1; c <= 4; ++c)
        for (int X = 0; X < 8; ++X) EXPECT_EQ(row[static_cast<Channel>(c)][X], 0.0f);

    // Both operators give black, so the format is what has to make their hashes differ.
    Black other(Format::find("PAL"), nullptr);
    EXPECT_NE(black.hash(), other.hash());
    // Without a format of its own, the operator takes the project's.
    EXPECT_EQ(Black(nullptr).format().width(), host::projectFormat().width());
}

// Passes its input on; the base class's request, info copy and validation are what is under test.
class PassIop : public Iop {
public:
    PassIop() : Iop(nullptr) {}
    const char* Class() const override { return "Pass"; }
    const char* node_help() const override { return "pass"; }
    // Two inputs tell the rules apart: info comes from input 0 alone, while a request goes to
    // both.
    int maximum_inputs() const override { return 2; }
    void engine(int y, int x, int r, ChannelMask channels, Row& row) override {
        static_cast<Iop*>(input(0))->get(y, x, r, channels, row);
    }
};

TEST(Iop, BaseRequestsInputsAndCopiesInfoOfInputZero) {
    // The two images differ in format, box and channels, so what pass reports shows which input it
    // came from.
    host::MemoryIop a(Format(64, 32), Box(4, 2, 60, 30), Mask_RGB);
    host::MemoryIop b(Format(16, 16), Box(0, 0, 16, 16), Mask_RGBA);
    PassIop pass;
    ASSERT_TRUE(pass.set_input(0, &a));
    ASSERT_TRUE(pass.set_input(1, &b));
    pass.validate();
    EXPECT_EQ(&pass.format(), &a.format());
    EXPECT_EQ(Box(pass.x(), pass.y(), pass.r(), pass.t()), Box(4, 2, 60, 30));
    EXPECT_EQ(pass.channels(), ChannelSet(Mask_RGB));
    // Replaces the info taken from a with that of b, whose format is 16 wide instead of 64.
    pass.copy_info(1);
    EXPECT_EQ(pass.format().width(), 16);

    // The request has to arrive unchanged at both inputs: the same box, channels and count on all
    // three operators, and one request each.
    pass.request(1, 2, 3, 4, Mask_Red, 2);
    for (const Iop* in : {static_cast<const Iop*>(&pass), static_cast<const Iop*>(&a), static_cast<const Iop*>(&b)}) {
        EXPECT_EQ(in->requestedBox(), Box(1, 2, 3, 4));
        EXPECT_EQ(in->requestedChannels(), ChannelSet(Mask_Red));
        EXPECT_EQ(in->requestedCount(), 2);
        EXPECT_EQ(in->requests(), 1);
    }

    Interest interest(a, 4, 2, 60, 30, Mask_RGBA, true, nullptr);
    EXPECT_FALSE(interest.unlocked());
    interest.unlock();
    EXPECT_TRUE(interest.unlocked());
}

// Distinct values per channel and pixel: channel c, box row j, box column i.
float sample(int c, int j, int i) { return static_cast<float>(1000 * c + 100 * j + i); }

// Each plane is a run of w * h floats, row by row from the box's own corner. Channels outside the
// set get no plane, even if the image declares them. validate() comes last, so a caller can
// request or read at once.
void fill(host::MemoryIop& image, const Box& box, ChannelSet channels) {
    // z is the channel's number, with red 1, green 2 and blue 3, and goes into the value as the
    // thousands.
    foreach (z, channels) {
        std::vector<float> plane;
        for (int j = 0; j < box.h(); ++j)
            for (int i = 0; i < box.w(); ++i) plane.push_back(sample(z, j, i));
        image.setPlane(z, plane);
    }
    image.validate();
}

TEST(MemoryIop, RowsOfAnOffsetBoxWithMissingChannels) {
    // 8 x 6 format, data only in columns 2..5 of rows 1..3; red, green and blue, but no plane for green.
    const Box box(2, 1, 6, 4);
    host::MemoryIop image(Format(8, 6), box, Mask_RGB);
    fill(image, box, ChannelSet(std::uint64_t{Mask_Red | Mask_Blue}));
    EXPECT_EQ(image.format().width(), 8);
    EXPECT_EQ(Box(image.x(), image.y(), image.r(), image.t()), box);
    EXPECT_NE(image.plane(Chan_Blue), nullptr);
    EXPECT_EQ(image.plane(Chan_Green), nullptr);

    // Rows -1 to 6 and columns -2 to 9 pass both the box and the 8 x 6 format on all four sides.
    for (int y = -1; y <= 6; ++y) {
        Row row(-2, 10);
        for (int X = -2; X < 10; ++X)
            for (int c = 1; c <= 4; ++c) row.writable(static_cast<Channel>(c))[X] = -1.0f;  // must all be overwritten
        row.get(image, y, -2, 10, Mask_RGBA);
        for (int X = -2; X < 10; ++X)
            for (int c = 1; c <= 4; ++c) {
                // Red at row 2, column 3 is box row 1, box column 1, so 1000 + 100 + 1 = 1101 is
                // expected. Green is declared but has no plane, and alpha is not declared: both
                // read 0.
                const bool inside = y >= 1 && y < 4 && X >= 2 && X < 6 && (c == 1 || c == 3);
                const float expected = inside ? sample(c, y - 1, X - 2) : 0.0f;
                ASSERT_EQ(row[static_cast<Channel>(c)][X], expected)
                    << "row " << y << " column " << X << " channel " << c;
            }
    }
}

TEST(PullImage, InterleavesRowsAndThreadsAgree) {
    const Box box(3, 5, 40, 28);
    host::MemoryIop image(Format(48, 32), box, Mask_RGB);
    fill(image, box, Mask_RGB);
    // Alpha is requested although the image has only three channels; its place in each pixel is
    // filled with 0.
    image.request(box.x(), box.y(), box.r(), box.t(), Mask_RGBA, 1);
    image.open();

    // The box is 37 x 23, which makes 37 * 23 * 4 = 3404 floats, with the four channels of a pixel
    // side by side.
    const std::vector<float> one = host::pullImage(image, 1);
    ASSERT_EQ(one.size(), static_cast<std::size_t>(box.w() * box.h() * 4));
    for (int j = 0; j < box.h(); ++j)
        for (int i = 0; i < box.w(); ++i)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(one[(static_cast<std::size_t>(j) * box.w() + i) * 4 + c], c < 3 ? sample(c + 1, j, i) : 0.0f);

    // 23 rows do not divide evenly among 4 threads, so uneven shares are covered too.
    EXPECT_EQ(host::pullImage(image, 4), one);
    EXPECT_EQ(host::pullImage(image, 100), one) << "more threads than rows";

    // Left and right edge are both 2, so the box has no columns and the result is empty rather
    // than an error.
    host::MemoryIop empty(Format(4, 4), Box(2, 2, 2, 4), Mask_RGBA);
    EXPECT_TRUE(host::pullImage(empty, 2).empty());
}

TEST(PullImage, BandsOfRowsLandWhereTheStrideSaysAndNowhereElse) {
    const Box box(3, 5, 40, 28);
    host::MemoryIop image(Format(48, 32), box, Mask_RGBA);
    fill(image, box, Mask_RGBA);
    image.request(box.x(), box.y(), box.r(), box.t(), Mask_RGBA, 1);
    image.open();
    const std::vector<float> whole = host::pullImage(image, 1);
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(box.w()) * 4;

    // The whole box top row first, in bands of 7 rows pulled bottom band first, on 3 threads.
    std::vector<float> flipped(whole.size() + 2 * row, -1.0f);  // a guard row on either side
    // top skips the leading guard row. The image has 23 rows, and the guard row after them starts
    // at top + 23 * row.
    float* top = flipped.data() + row;
    for (int y0 = box.y(); y0 < box.t(); y0 += 7) {
        // Bands start at rows 5, 12, 19 and 26. The last would end at 33 and is cut to 28, which
        // leaves it 2 rows.
        const int y1 = std::min(y0 + 7, box.t());
        // out is where row y0 goes, and the negative stride moves each following row one output
        // row back. The first band starts at output row 28 - 1 - 5 = 22, the last one, and fills
        // 22 down to 16.
        host::pullRows(image, y0, y1, 3, top + (box.t() - 1 - y0) * row, -row);
    }
    for (int j = 0; j < box.h(); ++j) {
        for (std::ptrdiff_t i = 0; i < row; ++i) {
            ASSERT_EQ(top[(box.h() - 1 - j) * row + i], whole[j * row + i]) << "row " << j;
        }
    }
    // Sample values start at 1000, so a -1 that is still there proves the guard rows were not
    // written.
    for (std::ptrdiff_t i = 0; i < row; ++i) {
        ASSERT_EQ(flipped[i], -1.0f);
        ASSERT_EQ(flipped[flipped.size() - 1 - i], -1.0f);
    }

    // A band reaching past the box is cut to it.
    std::vector<float> band(static_cast<std::size_t>(row) * 4, -1.0f);
    // Rows 26 to 29 are asked for but the box ends after 27: two rows are written, and the other
    // two of the band keep their -1.
    host::pullRows(image, box.t() - 2, box.t() + 2, 2, band.data(), row);
    EXPECT_TRUE(std::equal(band.begin(), band.begin() + 2 * row, whole.end() - 2 * row));
    EXPECT_TRUE(std::all_of(band.begin() + 2 * row, band.end(), [](float v) { return v == -1.0f; }));

    // So is one starting below it: row y still lands at out + (y - y0) * rowStride.
    std::fill(band.begin(), band.end(), -1.0f);
    // Rows 3 and 4 lie below the box, so rows 5 and 6 land at band rows 2 and 3. Cutting the band
    // must not move them to the front.
    host::pullRows(image, box.y() - 2, box.y() + 2, 2, band.data(), row);
    EXPECT_TRUE(std::all_of(band.begin(), band.begin() + 2 * row, [](float v) { return v == -1.0f; }));
    EXPECT_TRUE(std::equal(band.begin() + 2 * row, band.end(), whole.begin()));
}

// ---- Matrices and cameras

void expectNear(const Matrix4& a, const Matrix4& b, float tolerance) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.array()[i], b.array()[i], tolerance) << "element " << i;
}

// Clip coordinates of a point after the perspective divide.
std::vector<float> project(const Matrix4& m, float x, float y, float z) {
    float out[4];
    // The point is taken as (x, y, z, 1). out[3] is the divisor below, so the point must not lie
    // where it becomes 0.
    for (int row = 0; row < 4; ++row) out[row] = m.at(row, 0) * x + m.at(row, 1) * y + m.at(row, 2) * z + m.at(row, 3);
    return {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}

TEST(Matrix4, ColumnMajorProductAndInverse) {
    const Matrix4 t = Matrix4::translation(1, 2, 3);
    // array() runs column by column, so the translation sits at 12, 13 and 14. at() takes the row
    // first, so the same y offset is at(1, 3).
    EXPECT_EQ(t.array()[12], 1.0f);
    EXPECT_EQ(t.array()[14], 3.0f);
    EXPECT_EQ(t.at(1, 3), 2.0f);

    // Rotations with unequal scales and a translation: the transpose is not the inverse here, so a
    // full inversion is needed.
    const Matrix4 m = Matrix4::translation(1, -2, 3) * Matrix4::rotationZ(0.3f) * Matrix4::rotationY(-0.7f) *
                      Matrix4::rotationX(1.1f) * Matrix4::scaling(2, 3, 0.5f);
    expectNear(m * m.inverse(), Matrix4::identity(), 1e-5f);
    expectNear(m.inverse() * m, Matrix4::identity(), 1e-5f);
    // Tolerance 0: the inverse of a plain translation has to be exact.
    expectNear(t.inverse(), Matrix4::translation(-1, -2, -3), 0.0f);

    // A rotation about Z by 90 degrees takes x onto y; scaling then translation apply right to left.
    const std::vector<float> p = project(Matrix4::translation(5, 0, 0) * Matrix4::rotationZ(1.5707963f), 1, 0, 0);
    // (1, 0, 0) turns to (0, 1, 0) and then moves to (5, 1, 0). In the other order it would move
    // to (6, 0, 0) first and end at (0, 6, 0).
    EXPECT_NEAR(p[0], 5.0f, 1e-6f);
    EXPECT_NEAR(p[1], 1.0f, 1e-6f);

    Matrix4 singular = Matrix4::scaling(1, 0, 1);
    Matrix4 zero;
    // Written element by element, so the expected value does not depend on what a default Matrix4
    // holds.
    for (int i = 0; i < 16; ++i) zero.array()[i] = 0.0f;
    // The scale of 0 in y leaves no inverse; the answer is then all zeros, not infinities from a
    // division by 0.
    EXPECT_EQ(singular.inverse(), zero);
}

TEST(CameraOp, MatrixInverseAndProjections) {
    CameraOp camera(nullptr);
    EXPECT_EQ(camera.matrix(), Matrix4::identity());
    EXPECT_EQ(camera.imatrix(), Matrix4::identity());
    camera.setMatrix(Matrix4::translation(1, 2, 3));
    // The inverse has to follow setMatrix(), not stay the identity that was read before it.
    EXPECT_EQ(camera.imatrix().array()[12], -1.0f);
    EXPECT_EQ(camera.imatrix().array()[13], -2.0f);
    EXPECT_EQ(camera.imatrix().array()[14], -3.0f);

    const bool linear[] = {true, true, false, false};
    for (int mode = 0; mode < 4; ++mode) EXPECT_EQ(camera.projection_is_linear(mode), linear[mode]) << "mode " << mode;
    EXPECT_EQ(camera.projection(CameraOp::LENS_UV), Matrix4::identity());
    EXPECT_EQ(camera.projection(CameraOp::LENS_SPHERICAL), Matrix4::identity());

    // Defaults: focal 50, film back 24.576 x 18.672, near 0.1, far 10000. A point at half the film width
    // scaled out to its distance lands on the right edge; the near and far planes on -1 and 1.
    const Matrix4 perspective = camera.projection(CameraOp::LENS_PERSPECTIVE);
    // At distance 100 with focal length 50, half the film width, 12.288, grows to 24.576.
    // Projected, 24.576 * 50 / 100 / 12.288 = 1.
    std::vector<float> p = project(perspective, 24.576f / 2 * 100 / 50, 18.672f / 2 * 100 / 50, -100);
    EXPECT_NEAR(p[0], 1.0f, 1e-5f);
    EXPECT_NEAR(p[1], 1.0f, 1e-5f);
    EXPECT_NEAR(project(perspective, 0, 0, -0.1f)[2], -1.0f, 1e-4f);
    EXPECT_NEAR(project(perspective, 0, 0, -10000)[2], 1.0f, 1e-4f);

    camera.set_win_translate(0.5f, 0);
    camera.set_win_scale(2, 1);
    // The same x as before, which gave 1 without a window. With it, (1 - 0.5) / 2 = 0.25.
    p = project(camera.projection(CameraOp::LENS_PERSPECTIVE), 24.576f / 2 * 100 / 50, 0, -100);
    EXPECT_NEAR(p[0], 0.25f, 1e-5f) << "shifted by the translate, then divided by the scale";

    // The window settings stay on the camera, so they are set back to neutral before the next
    // projection is checked.
    camera.set_win_translate(0, 0);
    camera.set_win_scale(1, 1);
    camera.set_clipping(1, 11);
    // Half the film size lands on the edge here without any scaling by distance. Depth -6 is
    // midway between the planes at 1 and 11, so z comes out as 0.
    p = project(camera.projection(CameraOp::LENS_ORTHOGRAPHIC), 24.576f / 2, -18.672f / 2, -6);
    EXPECT_NEAR(p[0], 1.0f, 1e-5f);
    EXPECT_NEAR(p[1], -1.0f, 1e-5f);
    EXPECT_NEAR(p[2], 0.0f, 1e-5f);

    // Twice the angle whose tangent is half the film height over the focal length: 9.336 / 50,
    // written as 18.672 / 100. Solved for the focal length, it gives 50.
    camera.set_vertical_fov(2.0 * std::atan(18.672 / 100.0) * 180.0 / M_PI);
    EXPECT_NEAR(camera.focal_length(), 50.0, 1e-9);
}

}  // namespace
