// Text on its way to a terminal: control characters escaped, the rest as it stands.
#include <gtest/gtest.h>

#include <string>

#include "common/printable.h"

namespace {

// Each text goes through printable() and is compared with its expected form, and
// hasControlCharacters() must answer true exactly where the two differ.
TEST(Printable, ControlCharactersAreEscaped) {
    struct Case {
        std::string text, shown;
    };
    // The csi literal is split before 2J because a hex escape takes in each hex digit that
    // follows, so \x9b2 would be read as one escape.
    const Case cases[] = {
        {"", ""},
        {"Gain (brightness), min=0", "Gain (brightness), min=0"},
        {"back\\slash \"quoted\"", "back\\slash \"quoted\""},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {std::string("nul\0bell\x07 del\x7f", 14), "nul\\x00bell\\x07 del\\x7f"},
        {"csi \xc2\x9b"
         "2J, nel \xc2\x85",
         "csi \\u009b2J, nel \\u0085"},
        {"degree \xc2\xb0, \xc3\xa9t\xc3\xa9, \xe2\x82\xac", "degree \xc2\xb0, \xc3\xa9t\xc3\xa9, \xe2\x82\xac"},
        {"cut \xc2", "cut \xc2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(printable(c.text), c.shown);
        EXPECT_EQ(hasControlCharacters(c.text), c.text != c.shown);
    }
}

}  // namespace
