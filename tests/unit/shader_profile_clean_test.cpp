// Cleaning by Shadertoy's rules and by the node's rules with the text's own declarations first: which names a
// text declares and uses, which declarations are added, the version line, the line map and the byte-order mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/messages.h"
#include "gpu/uniform_names.h"
#include "shader/source_clean.h"

namespace {

using Names = std::set<std::string>;

// The names come from a light scan, not a GLSL parser, and the table pins its edges. A prototype
// gives its function's name while a function with a body gives none, "precision mediump float;"
// yields "float", a declaration without its semicolon yields nothing, and a macro's continued
// lines are skipped.
TEST(DeclaredNames, GlobalDeclaratorsAndMacrosInAnyType) {
    const struct {
        const char* code;
        Names names;
    } cases[] = {
        {"uniform vec4 iMouse;", {"iMouse"}},
        {"uniform highp vec3 iResolution ;", {"iResolution"}},
        {"uniform float a, b[2], c = 1.0;", {"a", "b", "c"}},
        {"uniform vec3 iChannelResolution[4];", {"iChannelResolution"}},
        {"const vec3 tint = vec3(1.0, 0.5, 0.25), other = vec3(0.0);", {"tint", "other"}},
        {"float iTime = 0.0;\nint iFrame;", {"iTime", "iFrame"}},
        {"layout(location = 0) uniform float gain;", {"gain"}},
        {"#define iTime time\n#  define SCALE(x) (x * 2.0)\nuniform float time;", {"iTime", "SCALE", "time"}},
        {"#define LONG a \\\n  uniform float hidden;\nuniform float shown;", {"LONG", "shown"}},
        // Function bodies, parameters, struct members and calls declare nothing at file scope.
        {"void f(vec4 iMouse) { float iTime = 1.0; }\nvoid main() { vec3 iResolution; }", {}},
        {"struct S { float iDate; };\nvoid mainImage(out vec4 c, in vec2 p) { c = vec4(0.0); }", {}},
        {"precision mediump float;\nuniform sampler2D iChannel0;", {"float", "iChannel0"}},
        {"float f(float x);\nvec2 g(vec2 p) { return p; }", {"f"}},
        {"uniform float", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(declaredNames(c.code), c.names) << c.code;
}

// Several of the names begin with another one: iTime with iTimeDelta, iChannel0 with iChannel01. A
// plain substring search would find the shorter name in a text that uses the longer one, so the
// characters on both sides have to be checked.
TEST(UsesName, WholeIdentifiersOnly) {
    const struct {
        const char* code;
        const char* name;
        bool uses;
    } cases[] = {
        {"c = iTime;", "iTime", true},
        {"c = iTimeDelta;", "iTime", false},
        {"c = iTimeDelta;", "iTimeDelta", true},
        {"c = myiMouse.x;", "iMouse", false},
        {"iMouse", "iMouse", true},
        {"texture(iChannel0,p)", "iChannel0", true},
        {"iChannel01", "iChannel0", false},
        {"iChannelResolution[0]", "iChannel0", false},
        {"", "iTime", false},
    };
    for (const auto& c : cases) EXPECT_EQ(usesName(c.code, c.name), c.uses) << c.code << " / " << c.name;
}

// White space between "void", the name and the bracket may vary for mainImage, but the bracket
// itself is required: "void mainImage;" does not count. A text that also holds "void main(" has
// its own entry point and gives false.
TEST(IsMainImageText, DefinesMainImageWithoutMain) {
    const struct {
        const char* code;
        bool mainImage;
    } cases[] = {
        {"void mainImage(out vec4 c, in vec2 p) {}", true},
        {"void  mainImage\n( out vec4 c, in vec2 p ) {}", true},
        {"float x;\nvoid mainImage(out vec4 c, in vec2 p) {}\nvoid main () {}", true},  // "void main(" is absent
        {"void mainImage(out vec4 c, in vec2 p) {}\nvoid main(){ mainImage(gl_FragColor, gl_FragCoord.xy); }", false},
        {"void main(){ gl_FragColor = vec4(1.0); }", false},
        {"vec4 mainImage2(vec2 p);", false},
        {"void mainImage;", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isMainImageText(c.code), c.mainImage) << c.code;
}

TEST(ByteOrderMark, DroppedOnlyAtTheVeryStart) {
    // A hex escape takes in every hex digit that follows it. "\xBF" ends here because "v" is not
    // one; a text starting with "float" would need the literal split in two.
    EXPECT_EQ(withoutByteOrderMark("\xEF\xBB\xBFvoid main(){}"), "void main(){}");
    EXPECT_EQ(withoutByteOrderMark("void main(){}"), "void main(){}");
    EXPECT_EQ(withoutByteOrderMark(" \xEF\xBB\xBF"), " \xEF\xBB\xBF");
    // Two of the mark's three bytes are not a mark and stay in the text.
    EXPECT_EQ(withoutByteOrderMark("\xEF\xBB"), "\xEF\xBB");
    EXPECT_EQ(withoutByteOrderMark(""), "");
    // Cleaning drops it by every rule; the text then cleans as the one saved without it.
    CleanRules shadertoy;
    shadertoy.shadertoy = true;
    // The texts become std::string here, which lets the mark be joined on with +. The first one
    // matters for its version line, which stands at the very start of the text once the mark is
    // gone.
    for (const std::string text : {"#version 120\nvoid main(){}\n", "void mainImage(out vec4 c, in vec2 p){}"}) {
        for (const CleanRules& rules : {CleanRules{}, shadertoy}) {
            const CleanedSource marked = autoCleanSource("\xEF\xBB\xBF" + text, rules);
            const CleanedSource plain = autoCleanSource(text, rules);
            EXPECT_EQ(marked.text, plain.text) << text;
            EXPECT_EQ(marked.lineOrigin, plain.lineOrigin) << text;
        }
    }
}

// split() and the expected lists below lean on the form checked here: every entry starts with
// "uniform ", ends with a newline and declares exactly the one name it is listed under.
TEST(ShadertoyNames, TableDeclaresEachNameWithShadertoysType) {
    const std::set<std::string> types = {"vec3", "float", "int", "vec4", "sampler2D"};
    std::set<std::string> names;
    for (const auto& uniform : uniform_names::kShadertoy) {
        const std::string d = uniform.declaration;
        SCOPED_TRACE(d);
        EXPECT_EQ(declaredNames(d), Names{uniform.name});
        EXPECT_EQ(d.rfind("uniform ", 0), 0u);
        EXPECT_EQ(d.back(), '\n');
        // 8 is the length of "uniform ", so the cut takes the word after it. In "uniform vec3
        // iResolution;" the next space is at 12, which gives the four characters "vec3".
        EXPECT_EQ(types.count(d.substr(8, d.find(' ', 8) - 8)), 1u);
        EXPECT_TRUE(uniform_names::isShadertoyName(uniform.name));
        names.insert(uniform.name);
    }
    // The set drops repeats, so equal sizes mean no name stands in the table twice.
    EXPECT_EQ(names.size(), uniform_names::kShadertoy.size());
    for (const char* other : {"iResolution0", "iChannel", "iTexture0", "time", "iMouse ", ""})
        EXPECT_FALSE(uniform_names::isShadertoyName(other)) << other;
}

// The injected declarations of the cleaned text, and what follows them.
struct Split {
    // Without its newline, and empty when the text does not start with a version line.
    std::string version;
    // Each entry keeps its newline, so it can be compared directly with the declarations in
    // uniform_names::kShadertoy.
    std::vector<std::string> declarations;  // in the order they stand
    std::string body;
};

// Lines added on top (origin 0) after the version line count as declarations.
Split split(const CleanedSource& cleaned) {
    Split s;
    const std::string& text = cleaned.text;
    // The byte offset and the line index describe the same place and have to move together, since
    // lineOrigin is indexed by line while the text is read by offset.
    std::size_t at = 0, line = 0;
    // The version line is taken whether it was added or came from the user, as its origin is not
    // looked at. For "#version 130" the newline is at 12, so the version is the first 12
    // characters and reading goes on at 13.
    if (text.rfind("#version", 0) == 0) {
        at = text.find('\n') + 1;
        s.version = text.substr(0, at - 1);
        ++line;
    }
    // The origin test is what parts added uniforms from the user's own: a text that starts with
    // "uniform vec4 iMouse;" has a non-zero origin on that line, so the loop ends there and the
    // line goes to the body.
    while (line < cleaned.lineOrigin.size() && cleaned.lineOrigin[line] == 0 && text.compare(at, 8, "uniform ") == 0) {
        const std::size_t end = text.find('\n', at) + 1;
        s.declarations.push_back(text.substr(at, end - at));
        at = end;
        ++line;
    }
    s.body = text.substr(at);
    return s;
}

// Compares whole lines, so the line asked for must end in its newline as well.
bool has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

// Counts lines by whole identifier whatever the type, so a second declaration of iMouse as vec2 is
// noticed, while the iTimeDelta line does not count for iTime.
std::size_t countName(const std::vector<std::string>& lines, const std::string& name) {
    std::size_t n = 0;
    for (const std::string& l : lines) n += usesName(l, name) ? 1 : 0;
    return n;
}

TEST(ShadertoyClean, DeclaresUsedNamesWithShadertoysTypesUnlessTheTextDoes) {
    CleanRules rules;
    rules.shadertoy = true;
    rules.versionLine = "#version 130";
    // Added lines follow the table's order, not the order of use: "pasted" mentions iChannel0
    // first but gets it last. In the third case iTime is the text's own macro, yet its body uses
    // iFrame, so iFrame is still added.
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> added;  // Shadertoy declarations expected, in this order on top
    } cases[] = {
        {"pasted",
         "void mainImage(out vec4 c, in vec2 p) {\n  c = texture(iChannel0, p / iResolution.xy) * iMouse;\n}",
         {"uniform vec3 iResolution;\n", "uniform vec4 iMouse;\n", "uniform sampler2D iChannel0;\n"}},
        {"every name",
         "void mainImage(out vec4 c, in vec2 p) { c = vec4(iTime + iGlobalTime + iTimeDelta + iFrameRate + "
         "float(iFrame) + iChannelTime[1] + iChannelResolution[2].z + iSampleRate) + iDate + iMouse + "
         "texture(iChannel1, p) + texture(iChannel2, p) + texture(iChannel3, p) + vec4(iResolution, 1.0); }",
         {"uniform vec3 iResolution;\n", "uniform float iTime;\n", "uniform float iGlobalTime;\n",
          "uniform float iTimeDelta;\n", "uniform float iFrameRate;\n", "uniform int iFrame;\n",
          "uniform float iChannelTime[4];\n", "uniform vec3 iChannelResolution[4];\n", "uniform vec4 iMouse;\n",
          "uniform vec4 iDate;\n", "uniform float iSampleRate;\n", "uniform sampler2D iChannel1;\n",
          "uniform sampler2D iChannel2;\n", "uniform sampler2D iChannel3;\n"}},
        {"own declarations in any type",
         "uniform vec2 iResolution;\nuniform vec4 iMouse;\n#define iTime (float(iFrame) / 30.0)\n"
         "void mainImage(out vec4 c, in vec2 p) { c = vec4(p / iResolution, iTime, iMouse.z); }",
         {"uniform int iFrame;\n"}},
        {"names only in comments", "// iTime iMouse\nvoid mainImage(out vec4 c, in vec2 p) { c = vec4(1.0); }", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CleanedSource cleaned = autoCleanSource(c.text, rules);
        const std::string& all = cleaned.text;
        const Split s = split(cleaned);
        EXPECT_EQ(s.version, "#version 130");
        // The next line builds a range of c.added.size() entries from the start, which would run
        // past the end if fewer were there.
        ASSERT_GE(s.declarations.size(), c.added.size());
        // Compares just the front of the list, because the node's own declarations follow
        // Shadertoy's.
        EXPECT_EQ(std::vector<std::string>(s.declarations.begin(), s.declarations.begin() + c.added.size()), c.added);
        // At most one declaration of each of Shadertoy's names: none of the node's, none beside the text's own.
        for (const auto& uniform : uniform_names::kShadertoy) {
            // Comments are stripped first so that a name mentioned in one is not taken for the
            // text's own declaration.
            const bool own = declaredNames(stripComments(c.text)).count(uniform.name) != 0;
            // A name the text declares expects 0, one listed in added expects 1, and one that is
            // neither expects 0. For "pasted" that means 1 for iMouse and 0 for iTime.
            EXPECT_EQ(countName(s.declarations, uniform.name), own                                 ? 0u
                                                               : has(c.added, uniform.declaration) ? 1u
                                                                                                   : 0u)
                << uniform.name;
        }
        // The node's other names stay declared as before.
        for (const char* line : {"uniform vec2 mouse;\n", "uniform vec2 resolution;\n", "uniform float time;\n",
                                 "uniform sampler2D iFeedback;\n", "uniform mat4 camMatrix;\n",
                                 "uniform float iIteration;\n", "uniform sampler2D iTexture0;\n"})
            EXPECT_TRUE(has(s.declarations, line)) << line;
        // The texture declaration would hide texture(): left out when the text calls it.
        EXPECT_EQ(has(s.declarations, "uniform sampler2D texture;\n"), !callsTextureFunction(c.text));
        // Added lines map to no user line; the user's lines keep theirs.
        const std::size_t lines =
            static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')) + (all.back() == '\n' ? 0 : 1);
        // The sum counts newlines plus one for a last line that has none. The map needs one entry
        // per line, and the checks below index into it.
        ASSERT_EQ(cleaned.lineOrigin.size(), lines);
        for (std::size_t i = 0; i <= s.declarations.size(); ++i) EXPECT_EQ(cleaned.lineOrigin[i], 0) << i;
        EXPECT_GE(cleaned.lineOrigin[s.declarations.size() + 1], 1);
    }
}

TEST(ShadertoyClean, KeepsTheTextsVersionLineAndTellsTimeUse) {
    CleanRules rules;
    rules.shadertoy = true;
    const CleanedSource own =
        autoCleanSource("// header\n#version 300 es\nvoid mainImage(out vec4 c, in vec2 p) {}", rules);
    EXPECT_EQ(split(own).version, "#version 300 es");
    EXPECT_EQ(own.lineOrigin.front(), 2);
    const CleanedSource added = autoCleanSource("void mainImage(out vec4 c, in vec2 p) {}", rules);
    // These rules set no versionLine, so this is the default that a text without its own gets.
    EXPECT_EQ(split(added).version, "#version 330 compatibility");
    EXPECT_EQ(added.lineOrigin.front(), 0);
    // The text defines mainImage but no main, so a main that calls it has to be appended before it
    // can run as a shader.
    EXPECT_TRUE(added.wrapperAppended);
    EXPECT_NE(added.text.find(msg::kMainWrapper), std::string::npos);

    // Frame counters, dates and channel times count as time use as much as iTime does; the mouse
    // and the sample rate do not.
    const struct {
        const char* body;
        bool time;
    } cases[] = {
        {"c = vec4(iGlobalTime);", true},  {"c = iDate;", true},        {"c = vec4(iChannelTime[0]);", true},
        {"c = vec4(iTime);", true},        {"c = vec4(iFrame);", true}, {"c = iMouse;", false},
        {"c = vec4(iTimeDelta);", true},  // holds "iTime", as the node's own test reads it
        {"c = vec4(iSampleRate);", false},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("void mainImage(out vec4 c, in vec2 p) { ") + c.body + " }";
        EXPECT_EQ(autoCleanSource(text, rules).timeDependent, c.time) << c.body;
    }
}

// By default the node adds its declarations even beside the text's own, which here puts a vec2
// iMouse next to the user's vec4. With ownDeclarationsWin set, a name the text declares is left
// out of the added lines.
TEST(OwnDeclarationsWin, NodeRulesLeaveOutOnlyNamesTheTextDeclares) {
    CleanRules own;
    own.ownDeclarationsWin = true;
    const std::string text = "uniform vec4 iMouse;\nuniform float time = 2.0;\nvoid main(){ gl_FragColor = iMouse; }\n";
    const CleanedSource node = autoCleanSource(text);
    const CleanedSource mended = autoCleanSource(text, own);
    const Split n = split(node), m = split(mended);
    EXPECT_TRUE(has(n.declarations, "uniform vec2 iMouse;\n"));
    EXPECT_TRUE(has(n.declarations, "uniform float time;\n"));
    // Exactly two declarations go, iMouse and time. Together with the two checks below, this shows
    // that the rest of the node's list is kept.
    EXPECT_EQ(m.declarations.size() + 2, n.declarations.size());
    EXPECT_FALSE(has(m.declarations, "uniform vec2 iMouse;\n"));
    EXPECT_FALSE(has(m.declarations, "uniform float time;\n"));
    EXPECT_EQ(m.version, "");  // no version line is added by the node's rules
    // The user's own uniform lines count as body, not as added declarations, so the rule must
    // leave them and all that follows unchanged.
    EXPECT_EQ(m.body, n.body);
    // A text declaring none of the node's names cleans the same by both.
    const std::string plain = "uniform float gain;\nvoid main(){ gl_FragColor = vec4(gain * iTime); }\n";
    // gain is not one of the node's names, and iTime is used but not declared, so the rule finds
    // nothing to leave out.
    EXPECT_EQ(autoCleanSource(plain, own).text, autoCleanSource(plain).text);
}

}  // namespace
