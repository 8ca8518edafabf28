// The numbered listing of a text about to be compiled.
#include <gtest/gtest.h>

#include <sstream>

#include "shader/default_texts.h"
#include "shader/listing.h"

namespace {

// A newline ends a line and does not start another: a text with and without its final newline
// lists the same, and a text of one newline is one empty line. Carriage returns pass through.
TEST(Listing, NumbersEachLineFromZero) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"a", "(0): a\n"},
        {"a\n", "(0): a\n"},
        {"a\n\nb", "(0): a\n(1): \n(2): b\n"},
        {"\n", "(0): \n"},
        {"a\r\nb\r\n", "(0): a\r\n(1): b\r\n"},
        {kDefaultFragmentText,
         "(0): #version 120\n(1): uniform float iTime;\n(2): uniform vec2 iResolution;\n(3): void main(){\n"
         "(4):     gl_FragColor = vec4(1, 0, 0, 1);\n(5): };\n"},
    };
    for (const auto& [text, expected] : cases) {
        std::ostringstream out;
        printNumberedSource(out, text);
        EXPECT_EQ(out.str(), expected) << "text: " << text;
    }
}

TEST(Listing, TwoDigitNumbersAndNullText) {
    std::string text;
    for (int i = 0; i < 11; ++i) text += "x\n";
    std::ostringstream out;
    printNumberedSource(out, text.c_str());
    printNumberedSource(out, nullptr);
    EXPECT_NE(out.str().find("\n(10): x\n"), std::string::npos);
    // 22 bytes of text, ten prefixes of 5 bytes for the numbers 0 to 9 and one of 6 for 10 make
    // 78. The null text adds nothing.
    EXPECT_EQ(out.str().size(), text.size() + 10 * 5 + 6);
}

}  // namespace
