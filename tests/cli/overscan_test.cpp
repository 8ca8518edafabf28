// The node's image where the data window reaches past the format: what the host pulls outside the rendered image.
#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli::CliTest;
using cli::Picture;
using cli::readPicture;

using OverscanTest = CliTest;

// Display window 8 x 4, data window 12 x 6 reaching two columns and one row past it on every side. The node
// renders the format's 8 x 4 and its box is the input's data window: every pixel outside the display window
// reads 0, never a pixel of a neighbouring row.
TEST_F(OverscanTest, PixelsOutsideTheFormatReadZero) {
    constexpr int kW = 12, kH = 6, kLeft = -2, kTop = -1;
    OIIO::ImageSpec header = cli::pictureSpec(kW, kH, {"R", "G", "B", "A"});
    header.x = kLeft, header.y = kTop, header.full_x = 0, header.full_y = 0, header.full_width = 8;
    header.full_height = 4;
    // File pixel (x, y) of the data window, in display coordinates, holds (1 + x, 1 + y, 0.5, 1).
    std::vector<float> pixels(kW * kH * 4);
    for (int k = 0; k < kH; ++k) {
        for (int i = 0; i < kW; ++i) {
            float* p = &pixels[(k * kW + i) * 4];
            p[0] = 1.0f + (kLeft + i);
            p[1] = 1.0f + (kTop + k);
            p[2] = 0.5f;
            p[3] = 1.0f;
        }
    }
    cli::writePicture(path("in.exr"), header, pixels);
    const cli::RunResult r =
        render({"--code", "void main(){ gl_FragColor = texture2D(iChannel0, gl_FragCoord.xy / iResolution); }\n",
                "--input", "0=" + path("in.exr"), "--use-input0-format", "--output", path("out.exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture p = readPicture(path("out.exr"));
    EXPECT_EQ(p.header.full_width, 8);
    EXPECT_EQ(p.header.full_height, 4);
    ASSERT_EQ(p.header.x, kLeft);
    ASSERT_EQ(p.header.y, kTop);
    ASSERT_EQ(p.width(), kW);
    ASSERT_EQ(p.height(), kH);
    for (int k = 0; k < kH; ++k) {
        for (int i = 0; i < kW; ++i) {
            const int x = kLeft + i, y = kTop + k;
            const bool inside = x >= 0 && x < 8 && y >= 0 && y < 4;
            for (int c = 0; c < 4; ++c) {
                const float expected = inside ? pixels[(k * kW + i) * 4 + c] : 0.0f;
                EXPECT_EQ(p.at(i, k, c), expected) << "pixel " << x << ", " << y << " channel " << c;
            }
        }
    }
}

}  // namespace
