// Decimal numbers read without the process's locale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/numbers.h"
#include "support/comma_locale.h"

namespace {

struct NumberCase {
    const char* text;
    bool ok;
    double value;  // when ok
};

const NumberCase kCases[] = {
    {"0", true, 0.0},     {"1.5", true, 1.5},
    {"-2", true, -2.0},   {"+2", true, 2.0},
    {".25", true, 0.25},  {"3.", true, 3.0},
    {"1e-3", true, 1e-3}, {"2.5E+2", true, 250.0},
    {"-0.1", true, -0.1}, {"123456789012345678901234567890", true, 123456789012345678901234567890.0},
    {"", false, 0},       {"-", false, 0},
    {".", false, 0},      {"+-1", false, 0},
    {"1,5", false, 0},    {"1.5.2", false, 0},
    {" 1", false, 0},     {"1 ", false, 0},
    {"1e", false, 0},     {"1e+", false, 0},
    {"e5", false, 0},     {"0x10", false, 0},
    {"0x1p3", false, 0},  {"inf", false, 0},
    {"nan", false, 0},    {"1f", false, 0},
    {"1e400", false, 0},
};

// A value that is refused leaves the variable alone.
void expectTable() {
    for (const NumberCase& c : kCases) {
        SCOPED_TRACE(c.text);
        double d = 42.0;
        EXPECT_EQ(numbers::parseDouble(c.text, &d), c.ok);
        EXPECT_EQ(d, c.ok ? c.value : 42.0);
        float f = 42.0f;
        EXPECT_EQ(numbers::parseFloat(c.text, &f), c.ok);
        EXPECT_EQ(f, c.ok ? static_cast<float>(c.value) : 42.0f);
    }
}

TEST(Numbers, DecimalTexts) { expectTable(); }

TEST(Numbers, RoundingAndRange) {
    // Each type's own nearest value, not a double rounded again to a float.
    float f = 0.0f;
    ASSERT_TRUE(numbers::parseFloat("0.1", &f));
    EXPECT_EQ(f, 0.1f);
    // Halfway between two floats as a double, nearer the upper one as written.
    ASSERT_TRUE(numbers::parseFloat("1.00000005960464477550", &f));
    EXPECT_EQ(f, std::nextafter(1.0f, 2.0f));
    ASSERT_TRUE(numbers::parseFloat("3.4028235e38", &f));
    EXPECT_EQ(f, std::numeric_limits<float>::max());
    EXPECT_FALSE(numbers::parseFloat("3.5e38", &f));
    EXPECT_FALSE(numbers::parseFloat("-1e39", &f));

    // Too small for the type: its nearest value.
    ASSERT_TRUE(numbers::parseFloat("1e-50", &f));
    EXPECT_EQ(f, 0.0f);
    ASSERT_TRUE(numbers::parseFloat("1e-40", &f));
    EXPECT_EQ(f, 1e-40f);
    double d = 1.0;
    ASSERT_TRUE(numbers::parseDouble("1e-50", &d));
    EXPECT_EQ(d, 1e-50);
    ASSERT_TRUE(numbers::parseDouble("-1e-400", &d));
    EXPECT_EQ(d, 0.0);
    EXPECT_TRUE(std::signbit(d));

    // A long text is read whole, not cut at a buffer's end.
    const std::string longText = "0." + std::string(100, '0') + "1e101";
    ASSERT_TRUE(numbers::parseDouble(longText, &d));
    EXPECT_EQ(d, 1.0);
    EXPECT_FALSE(numbers::parseDouble(longText + "x", &d));
}

TEST(Numbers, SameInAnyLocale) {
    const CommaLocale comma;
    SCOPED_TRACE(comma.describe());
    expectTable();
}

}  // namespace
