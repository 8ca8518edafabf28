// .chan camera files: parsing and the camera transformation in rotation order ZXY.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

#include "app/chan.h"

namespace {

using DD::Image::Matrix4;

TEST(Chan, ParsesFramesWithAndWithoutFieldOfView) {
    const std::string text =
        "# exported camera\n"
        "\n"
        "1 1 2 3 10 20 30\r\n"
        "  2\t-1.5 0 0.25 0 0 0 45.5\n"
        "3 1e1 0 0 0 0 0 40\n";
    app::ChanCurve curve;
    std::string error;
    ASSERT_TRUE(app::parseChan(text, &curve, &error)) << error;
    ASSERT_EQ(curve.size(), 3u);
    const app::ChanKey& one = curve.at(1);
    EXPECT_DOUBLE_EQ(one.translate[0], 1);
    EXPECT_DOUBLE_EQ(one.translate[2], 3);
    EXPECT_DOUBLE_EQ(one.rotate[0], 10);
    EXPECT_DOUBLE_EQ(one.rotate[2], 30);
    EXPECT_FALSE(one.verticalFov);
    EXPECT_DOUBLE_EQ(curve.at(2).translate[0], -1.5);
    EXPECT_DOUBLE_EQ(curve.at(2).verticalFov.value_or(0), 45.5);
    EXPECT_DOUBLE_EQ(curve.at(3).translate[0], 10);
}

TEST(Chan, RejectsBadLinesNamingTheLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"1 0 0 0 0 0\n", "line 1"},
        {"1 0 0 0 0 0 0 0 0\n", "line 1"},
        {"1 0 0 0 0 0 0\n2 0 0 x 0 0 0\n", "line 2"},
        {"1 0 0 0 0 0 0 45deg\n", "line 1"},
        {"\n\n1.5 0 0 0 0 0 0\n", "line 3"},
    };
    for (const auto& [text, where] : cases) {
        app::ChanCurve curve;
        std::string error;
        EXPECT_FALSE(app::parseChan(text, &curve, &error)) << text;
        EXPECT_NE(error.find(where), std::string::npos) << error;
    }
}

TEST(Chan, RefusesValuesTheShaderCouldNotTakeNamingTheLine) {
    // Line 2 of each text is bad; the shader gets 32-bit floats and a focal length from the field of view.
    const std::pair<const char*, const char*> cases[] = {
        {"1e400", "out of range"},        {"-1e400", "out of range"},      {"nan", "not a finite number"},
        {"inf", "not a finite number"},   {"-inf", "not a finite number"}, {"1e39", "not a finite number"},
        {"-4e38", "not a finite number"},
    };
    for (const auto& [value, says] : cases) {
        for (int column = 1; column <= 7; ++column) {
            std::string line = "2";
            for (int c = 1; c <= 7; ++c) line += " " + std::string(c == column ? value : (c == 7 ? "45" : "0"));
            app::ChanCurve curve;
            std::string error;
            EXPECT_FALSE(app::parseChan("1 0 0 0 0 0 0\n" + line + "\n", &curve, &error)) << line;
            EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << line << ": " << error;
            EXPECT_NE(error.find(says), std::string::npos) << line << ": " << error;
        }
    }
    for (const char* fov : {"0", "180", "-10", "200", "1e-300", "-0"}) {
        app::ChanCurve curve;
        std::string error;
        EXPECT_FALSE(app::parseChan(std::string("\n1 0 0 0 0 0 0 ") + fov + "\n", &curve, &error)) << fov;
        EXPECT_NE(error.find("line 2: field of view"), std::string::npos) << fov << ": " << error;
    }
    // Values that fit, turned so that the transformation's inverse would not.
    {
        app::ChanCurve curve;
        std::string error;
        EXPECT_FALSE(app::parseChan("1 3e38 3e38 3e38 0 45 0\n", &curve, &error));
        EXPECT_NE(error.find("line 1: the camera's transformation"), std::string::npos) << error;
    }
    // The edges that stay: a wide and a narrow lens, the largest float, a leading plus.
    app::ChanCurve curve;
    std::string error;
    ASSERT_TRUE(app::parseChan("1 3.4e38 -3.4e38 +1 0 0 0 179.9\n2 0 0 0 0 0 0 0.001\n", &curve, &error)) << error;
    EXPECT_DOUBLE_EQ(curve.at(1).verticalFov.value_or(0), 179.9);
    EXPECT_DOUBLE_EQ(curve.at(1).translate[2], 1);
}

std::array<float, 3> apply(const Matrix4& m, std::array<float, 3> v, float w) {
    std::array<float, 3> out{};
    for (int r = 0; r < 3; ++r) out[r] = m.at(r, 0) * v[0] + m.at(r, 1) * v[1] + m.at(r, 2) * v[2] + m.at(r, 3) * w;
    return out;
}

TEST(Chan, TranslationLandsInTheLastColumn) {
    app::ChanKey key;
    key.translate[0] = 1, key.translate[1] = 2, key.translate[2] = 3;
    const Matrix4 m = app::chanMatrix(key);
    EXPECT_EQ(m.array()[12], 1.0f);
    EXPECT_EQ(m.array()[13], 2.0f);
    EXPECT_EQ(m.array()[14], 3.0f);
    Matrix4 expected = Matrix4::translation(1, 2, 3);
    EXPECT_TRUE(m == expected);
}

// Quarter turns tell the orders apart: ZXY rotates about z first, then x, then y, then translates.
TEST(Chan, RotationOrderIsZThenXThenY) {
    struct Case {
        double rotate[3];
        double translate[3];
        std::array<float, 3> in, out;
        float w;
    };
    const Case cases[] = {
        // z takes x to y, then x takes y to z.
        {{90, 0, 90}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0},
        // x takes y to z, then y takes z to x.
        {{90, 90, 0}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 0},
        // z takes x to y, which y leaves alone.
        {{0, 90, 90}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0},
        // Rotation before translation; directions ignore the translation.
        {{0, 0, 90}, {1, 2, 3}, {1, 0, 0}, {1, 3, 3}, 1},
        {{0, 0, 90}, {1, 2, 3}, {1, 0, 0}, {0, 1, 0}, 0},
    };
    for (const Case& c : cases) {
        app::ChanKey key;
        for (int i = 0; i < 3; ++i) key.rotate[i] = c.rotate[i], key.translate[i] = c.translate[i];
        const std::array<float, 3> got = apply(app::chanMatrix(key), c.in, c.w);
        for (int i = 0; i < 3; ++i) {
            // Single-precision sin and cos of a quarter turn leave about 1e-7.
            EXPECT_NEAR(got[i], c.out[i], 1e-6)
                << "rotate " << c.rotate[0] << " " << c.rotate[1] << " " << c.rotate[2] << ", component " << i;
        }
    }
}

}  // namespace
