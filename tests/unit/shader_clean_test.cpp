// Auto-cleaning of fragment texts: comment removal, the texture() test and the whole cleaning.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/messages.h"
#include "shader/default_texts.h"
#include "shader/source_clean.h"

namespace {

struct StripCase {
    const char* input;
    const char* expected;
};

TEST(StripComments, RemovesCommentsAsScanned) {
    // A line loses its newline only when comments and blanks are all it held. In the row where a
    // block comment over two lines follows x; the joined line still holds x; and so keeps its
    // newline and the two blanks around the comments.
    const StripCase cases[] = {
        {"a/* x */b", "ab"},
        {"a /* x\ny */ b", "a  b"},
        {"a/**/b", "ab"},
        {"a/*/b*/c", "ac"},
        {"/* a // b */c", "c"},
        {"a */ b", "a */ b"},
        {"a /* open\nto the end", "a "},
        {"x; // open to the end", "x; "},
        {"a//\nb", "a\nb"},
        // Quotes mean nothing to the scanner.
        {"s = \"//\";\nt;", "s = \"\nt;"},
        // A comment behind code keeps its newline, so a directive does not swallow the next line.
        {"#define A 1 // note\nfloat y = A;\n", "#define A 1 \nfloat y = A;\n"},
        {"#if X // a\n#endif // b\n", "#if X \n#endif \n"},
        // A line of nothing but comments goes away whole, blanks and newline included.
        {"// one\n// two /* x\n#version 330\n", "#version 330\n"},
        {"   \t// indented\nx;\n", "x;\n"},
        {"/* a */ // b\nx;", "x;"},
        {"x;\n  // last", "x;\n"},
        {"a\r\n// c\r\nb", "a\r\nb"},
        {"x; /* a\nb */ // c\ny;", "x;  \ny;"},
        {"", ""},
    };
    for (const StripCase& c : cases) EXPECT_EQ(stripComments(c.input), c.expected) << "input: " << c.input;
}

// A match needs no identifier character before the word and nothing but white space between it and
// the parenthesis. The search has to go on after a failed hit: texture2D(texture, p) holds the
// word twice, once with 2D behind it and once with a comma, and neither counts.
TEST(CallsTextureFunction, NeedsTheWholeWordBeforeParenthesis) {
    const std::pair<const char*, bool> cases[] = {
        {"texture(s, p)", true},
        {"c = texture (s, p);", true},
        {"c=texture\n\t(s, p);", true},
        {"c = texture2D(s, p);", false},
        {"c = mytexture(s, p);", false},
        {"c = _texture(s, p);", false},
        {"uniform sampler2D texture;", false},
        {"c = texture2D(texture, p);", false},
        {"texture", false},
        {"", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(callsTextureFunction(text), expected) << "text: " << text;
}

// Held as a std::string so that rows can join it with +. It has to stand above kCleanCases, as
// does kMainImage, since these objects are initialised from top to bottom and the rows copy their
// values.
const std::string kWrapper = msg::kMainWrapper;

// A cleaning expected as: `version` on top, then every declaration the text lacks (listed by 1-based number
// in `declared`; the texture declaration counts as declared when the text calls texture()), 56 first, then
// `body`. `versionOrigin` and `bodyOrigins` are the user lines of those lines.
struct CleanCase {
    const char* name;
    std::string input;
    // Empty when no version line is moved to the top. That includes a #version behind a block
    // comment: removing the comment leaves a newline first, so the line stays in the body.
    std::string version;
    std::string body;
    bool wrapper;
    // Judged on the user's text without comments and by plain substring: iFrameCount counts as
    // iFrame, while time alone does not count. The injected iTime line has no say, as the empty
    // text is expected to give false.
    bool time;
    // A declaration counts only when its whole line matches, newline included. With `uniform float
    // iTime; // t` the blank left behind the semicolon spoils the match, so the entry is injected
    // all the same and the set stays empty.
    std::set<int> declared;
    // Counted from 1, and not used when version is empty.
    int versionOrigin;
    // One number for each line of body, 0 for a line the cleaning added, such as a wrapper on a
    // line of its own. A wrapper that continues the user's last line shares that line's number.
    std::vector<int> bodyOrigins;
};

std::string expectedText(const CleanCase& c) {
    std::string text = c.version;
    // Entry numbers start at 1 and the array at 0, so entry 56 is element 55. Counting down puts
    // the highest entry right below the version line.
    for (int entry = 56; entry >= 1; --entry)
        if (!c.declared.count(entry)) text += injectedDeclarations[static_cast<std::size_t>(entry - 1)];
    return text + c.body;
}

std::vector<int> expectedOrigins(const CleanCase& c) {
    std::vector<int> origins;
    if (!c.version.empty()) origins.push_back(c.versionOrigin);
    // Injected lines have no user line and count as 0. With {1, 3, 32} declared, 56 - 3 = 53 zeros
    // stand between the version line and the body.
    origins.insert(origins.end(), 56 - c.declared.size(), 0);
    origins.insert(origins.end(), c.bodyOrigins.begin(), c.bodyOrigins.end());
    return origins;
}

const std::string kMainImage = "void mainImage(out vec4 c, in vec2 p) { c = vec4(iTime); }";

// clang-format off
const CleanCase kCleanCases[] = {
    {"empty text", "", "", kWrapper, true, false, {}, 0, {0}},
    {"mainImage only", kMainImage, "", kMainImage + kWrapper, true, true, {}, 0, {1}},
    {"mainImage ending in a newline", kMainImage + "\n", "", kMainImage + "\n" + kWrapper, true, true, {}, 0,
     {1, 0}},
    {"line comments above the version line", "// a\n  // b\n#version 130\nvoid main(){}\n", "#version 130\n",
     "void main(){}\n", false, false, {}, 3, {4}},
    {"block comment above the version line", "/* a */\n#version 130\nvoid main(){}\n", "",
     "\n#version 130\nvoid main(){}\n", false, false, {}, 0, {1, 2, 3}},
    {"version line with a comment behind", "#version 130 // core\nvoid main(){}\n", "#version 130 \n",
     "void main(){}\n", false, false, {}, 1, {2}},
    {"version line with carriage returns", "#version 120\r\nvoid main(){}\r\n", "#version 120\r\n",
     "void main(){}\r\n", false, false, {}, 1, {2}},
    // No newline to remove up to: the whole text, wrapper included, is the version line.
    {"version line alone", "#version 130", "#version 130" + kWrapper + "\n", "", true, false, {}, 1, {}},
    {"declarations as written", "uniform float time;\nuniform float iTime;\nuniform vec2 iResolution;\nvoid main(){}\n",
     "", "uniform float time;\nuniform float iTime;\nuniform vec2 iResolution;\nvoid main(){}\n", false, true,
     {1, 3, 32}, 0, {1, 2, 3, 4}},
    {"declaration of another type", "uniform vec3 iResolution;\nvoid main(){}\n", "",
     "uniform vec3 iResolution;\nvoid main(){}\n", false, false, {}, 0, {1, 2}},
    {"declaration with a comment behind", "uniform float iTime; // t\nvoid main(){}\n", "",
     "uniform float iTime; \nvoid main(){}\n", false, true, {}, 0, {1, 2}},
    {"declaration with other spacing", "uniform  float iFrame;\nvoid main(){}\n", "",
     "uniform  float iFrame;\nvoid main(){}\n", false, true, {}, 0, {1, 2}},
    {"two blanks in main", "void  main(){}", "", "void  main(){}" + kWrapper, true, false, {}, 0, {1}},
    {"blank before the parenthesis", "void main (){}", "", "void main (){}" + kWrapper, true, false, {}, 0, {1}},
    {"time used, not declared", "void main(){ gl_FragColor = vec4(time + Frame); }", "",
     "void main(){ gl_FragColor = vec4(time + Frame); }", false, false, {}, 0, {1}},
    {"iTime inside an identifier", "float myiTimeScale;\nvoid main(){}", "", "float myiTimeScale;\nvoid main(){}",
     false, true, {}, 0, {1, 2}},
    {"iFrame inside an identifier", "float iFrameCount;\nvoid main(){}", "", "float iFrameCount;\nvoid main(){}",
     false, true, {}, 0, {1, 2}},
    {"version line holding iTime", "#version 130 // iTime\nvoid main(){}", "#version 130 \n", "void main(){}",
     false, false, {}, 1, {2}},
    {"texture() called",
     "#version 330 compatibility\nvoid mainImage(out vec4 c, in vec2 p) { c = texture (iChannel0, p); }",
     "#version 330 compatibility\n",
     "void mainImage(out vec4 c, in vec2 p) { c = texture (iChannel0, p); }" + kWrapper, true, false, {36}, 1, {2}},
    {"texture() only in a comment", "// texture(iChannel0, p)\nvoid main(){}", "", "void main(){}", false, false,
     {}, 0, {2}},
    {"comments between lines", "a;\n/* x\ny */ b;\n// only\nc; // tail\nvoid main(){}\n", "",
     "a;\n b;\nc; \nvoid main(){}\n", false, false, {}, 0, {1, 3, 5, 6}},
    // A line a block comment joined counts from its first code.
    {"code after a block comment over lines", "void main(){\n    /* a\n  b */ x;\n  /* c\n */\n}\n", "",
     "void main(){\n     x;\n  \n}\n", false, false, {}, 0, {1, 3, 4, 6}},
};
// clang-format on

TEST(AutoClean, EdgeCases) {
    for (const CleanCase& c : kCleanCases) {
        SCOPED_TRACE(c.name);
        const CleanedSource cleaned = autoCleanSource(c.input);
        EXPECT_EQ(cleaned.text, expectedText(c));
        EXPECT_EQ(cleaned.wrapperAppended, c.wrapper);
        EXPECT_EQ(cleaned.timeDependent, c.time);
        // Comparing the whole vector also fixes its length: one origin for each line of the
        // cleaned text.
        EXPECT_EQ(cleaned.lineOrigin, expectedOrigins(c));
    }
}

// The second pass finds main() and the injected lines already there, so it adds neither.
// timeDependent is left out: the first pass may have brought in the iTime and iFrame declarations,
// and those names count as use.
TEST(AutoClean, CleaningTwiceGivesTheSameText) {
    for (const CleanCase& c : kCleanCases) {
        SCOPED_TRACE(c.name);
        const CleanedSource once = autoCleanSource(c.input);
        EXPECT_EQ(autoCleanSource(c.input).text, once.text);
        const CleanedSource twice = autoCleanSource(once.text);
        EXPECT_EQ(twice.text, once.text);
        EXPECT_FALSE(twice.wrapperAppended);
    }
}

TEST(AutoClean, DefaultTextWorkedExample) {
    // Of the 56 entries, 54 appear in the injected block: iTime (3) and iResolution (32) are
    // missing from it since the default text declares them itself, and they follow below in their
    // own place.
    const std::string expected =
        "#version 120\n"
        "uniform sampler2D adsk_texture_grid;\n"
        "uniform sampler2D iChannel3;\n"
        "uniform sampler2D iChannel2;\n"
        "uniform sampler2D iChannel1;\n"
        "uniform sampler2D iChannel0;\n"
        "uniform sampler2D iChannel;\n"
        "uniform sampler2D iTexture3;\n"
        "uniform sampler2D iTexture2;\n"
        "uniform sampler2D iTexture1;\n"
        "uniform sampler2D iTexture0;\n"
        "uniform sampler2D iTexture;\n"
        "uniform sampler2D Texture3;\n"
        "uniform sampler2D Texture2;\n"
        "uniform sampler2D Texture1;\n"
        "uniform sampler2D Texture0;\n"
        "uniform sampler2D Texture;\n"
        "uniform sampler2D texture3;\n"
        "uniform sampler2D texture2;\n"
        "uniform sampler2D texture1;\n"
        "uniform sampler2D texture0;\n"
        "uniform sampler2D texture;\n"
        "uniform vec2 iMouse;\n"
        "uniform vec2 Mouse;\n"
        "uniform vec2 mouse;\n"
        "uniform vec2 Resolution;\n"
        "uniform vec2 resolution;\n"
        "uniform float iIterationCount;\n"
        "uniform float IterationCount;\n"
        "uniform float iterationcount;\n"
        "uniform float iIteration;\n"
        "uniform float Iteration;\n"
        "uniform float iteration;\n"
        "uniform sampler2D iFeedback;\n"
        "uniform sampler2D Feedback;\n"
        "uniform sampler2D feedback;\n"
        "uniform mat4 camMatrixInv;\n"
        "uniform mat4 camMatrix;\n"
        "uniform vec3 camPosition;\n"
        "uniform float camProjectionIsLinear;\n"
        "uniform float camProjectionMode;\n"
        "uniform float camWinRoll;\n"
        "uniform vec2 camWinScale;\n"
        "uniform vec2 camWinTranslate;\n"
        "uniform float camFStop;\n"
        "uniform float camFocalPoint;\n"
        "uniform float camFar;\n"
        "uniform float camNear;\n"
        "uniform vec2 camFilmBack;\n"
        "uniform float camFocalLength;\n"
        "uniform float iFrame;\n"
        "uniform float Frame;\n"
        "uniform float frame;\n"
        "uniform float Time;\n"
        "uniform float time;\n"
        "uniform float iTime;\n"
        "uniform vec2 iResolution;\n"
        "void main(){\n"
        "    gl_FragColor = vec4(1, 0, 0, 1);\n"
        "};\n";
    const CleanedSource cleaned = autoCleanSource(kDefaultFragmentText);
    EXPECT_EQ(cleaned.text, expected);
    EXPECT_TRUE(cleaned.timeDependent);
    EXPECT_FALSE(cleaned.wrapperAppended);
    std::vector<int> origins(55, 0);
    origins[0] = 1;
    origins.insert(origins.end(), {2, 3, 4, 5, 6});
    EXPECT_EQ(cleaned.lineOrigin, origins);
}

// No entry may occur inside another, or a text that declares one could be taken to declare both.
// The semicolon keeps them apart: `iChannel;` is not part of `iChannel0;`.
TEST(InjectedDeclarations, EntriesAreWholeLinesNotInsideOneAnother) {
    for (const char* entry : injectedDeclarations) {
        const std::string e = entry;
        EXPECT_EQ(e.rfind("uniform ", 0), 0u) << e;
        // The first newline has to be the last character, so an entry adds exactly one line and
        // one origin.
        EXPECT_EQ(e.find('\n'), e.size() - 1) << e;
        for (const char* other : injectedDeclarations) {
            if (other != entry) {
                EXPECT_EQ(std::string(other).find(e), std::string::npos) << e << " inside " << other;
            }
        }
    }
    // This index counts from 0, so it is 35 for the declaration that the CleanCase rows call entry
    // 36.
    EXPECT_STREQ(injectedDeclarations[kTextureDeclarationIndex], "uniform sampler2D texture;\n");
}

}  // namespace
