// Reports of failed program builds, in the terms of the user's text: the one-line error and the diagnostics.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "common/messages.h"
#include "shader/compile_error.h"

namespace {

// Clears both flags because a program whose fragment shader failed cannot have linked.
// vertexCompiled keeps its default, which has to mean success: the vertex stage is reported first
// and would otherwise hide the fragment error.
ProgramLogs fragmentFailure(const std::string& log) {
    ProgramLogs logs;
    logs.fragmentCompiled = false;
    logs.linked = false;
    logs.fragmentLog = log;
    return logs;
}

// Default logs stand for a successful build. The flags decide whether there is a message, not the
// log text, so a warning left by a successful compile gives an empty string.
TEST(CompileError, SuccessGivesNoMessage) {
    ProgramLogs logs;
    logs.fragmentLog = "0:3(1): warning: unused\n";
    EXPECT_EQ(programErrorMessage(logs, nullptr), "");
}

TEST(CompileError, QuotesTheFirstErrorWithTheDriversLineWhenNotCleaned) {
    const std::pair<const char*, const char*> cases[] = {
        {"0:3(5): error: `foo' undeclared\n", "line 3: error: `foo' undeclared"},
        {"0:1(10): warning: extension not supported\n0:4(2): error: syntax error, unexpected '}'\n0:5(1): error: x\n",
         "line 4: error: syntax error, unexpected '}'"},
        {"0:7(1): preprocessor error: Unterminated #if\n", "line 7: preprocessor error: Unterminated #if"},
        {"ERROR: 0:12: 'foo' : undeclared identifier\nERROR: 1 compilation errors.  No code generated.\n",
         "line 12: error: 'foo' : undeclared identifier"},
        {"0(12) : error C1008: undefined variable \"foo\"\r\n", "line 12: error C1008: undefined variable \"foo\""},
        {"error: something went wrong\n", "error: something went wrong"},
        {"0:0(0): error: no location\n", "error: no location"},
    };
    for (const auto& [log, detail] : cases)
        EXPECT_EQ(programErrorMessage(fragmentFailure(log), nullptr),
                  std::string("fragment shader does not compile: ") + detail)
            << log;
    // With no log text the prefix stands alone, without a trailing colon.
    EXPECT_EQ(programErrorMessage(fragmentFailure(""), nullptr), "fragment shader does not compile");
}

TEST(CompileError, MapsCleanedLinesToUserLines) {
    CleanedSource cleaned;
    cleaned.lineOrigin = {2, 0, 0, 4, 7, 0};
    const std::pair<const char*, const char*> cases[] = {
        {"0:1(1): error: a\n", "line 2: error: a"},
        {"0:2(1): error: a\n", "in a line added by auto-cleaning: error: a"},
        {"0:5(9): error: a\n", "line 7: error: a"},
        {"ERROR: 0:4: a\n", "line 4: error: a"},
        // Past the end: the end of the user's text.
        {"0:9(1): error: a\n", "line 7: error: a"},
    };
    for (const auto& [log, detail] : cases)
        EXPECT_EQ(programErrorMessage(fragmentFailure(log), &cleaned),
                  std::string("fragment shader does not compile: ") + detail)
            << log;
}

TEST(CompileError, VertexBeforeFragmentBeforeLink) {
    CleanedSource cleaned;
    cleaned.lineOrigin = {0, 0, 0};
    ProgramLogs logs = fragmentFailure("0:1(1): error: f\n");
    logs.vertexCompiled = false;
    logs.vertexLog = "0:2(1): error: v\n";
    EXPECT_EQ(programErrorMessage(logs, &cleaned), "vertex shader does not compile: line 2: error: v");

    // Both compile flags stay at their defaults, so the link log is the one quoted. Its error has
    // no location, and passing the cleaned source changes nothing.
    ProgramLogs link;
    link.linked = false;
    link.programLog = "error: fragment shader lacks `main'\n";
    EXPECT_EQ(programErrorMessage(link, &cleaned), "shader program does not link: error: fragment shader lacks `main'");
    link.programLog.clear();
    EXPECT_EQ(programErrorMessage(link, nullptr), "shader program does not link");
}

// A text with errors where the driver's columns and lines need mapping: no blanks, a tab, runs of blanks, a
// comment before the error, a block comment carrying it onto the next line, a macro, and a warning. The logs are
// what Mesa printed for it, compiled as written and cleaned (the cleaned text's lines are 56 further on).
constexpr const char* kColumns =
    "void main()\n"
    "{\n"
    "float a = u1;\n"
    "\tfloat b =\tu2;\n"
    "    float   c   =   u3 ;\n"
    "  float d = 1.0 /* x */ + u4;\n"
    "  float e = 1.0 /* x\n"
    " */ + u5;\n"
    "#define F(x) (x + u6)\n"
    "  float f = F(1.0);\n"
    "  gl_FragColor = vec4(a);\n"
    "}\n";

// The driver's log for kColumns, with the lines it named compiled as written or cleaned.
std::string columnsLog(bool cleaned) {
    const std::array<int, 7> written = {3, 4, 5, 6, 7, 10, 11}, clean = {59, 60, 61, 62, 63, 65, 66};
    // The columns are the same for both forms and count each run of blanks, or a comment with the
    // blanks around it, as one blank. For u3 the driver counts " float c = u3" and says 12, while
    // the user's line has the name at 21.
    const char* rest[] = {"(11): error: `u1' undeclared",         "(12): error: `u2' undeclared",
                          "(12): error: `u3' undeclared",         "(18): error: `u4' undeclared",
                          "(18): error: `u5' undeclared",         "(19): error: `u6' undeclared",
                          "(22): warning: `a' used uninitialized"};
    std::string log;
    for (std::size_t i = 0; i < written.size(); ++i)
        log += "0:" + std::to_string((cleaned ? clean : written)[i]) + rest[i] + "\n";
    return log;
}

TEST(CompileDiagnostics, MapsEveryLineAndColumnToTheUsersText) {
    struct Expected {
        int line, column;
        const char* severity;
        const char* message;
    };
    const Expected expected[] = {
        {3, 11, "error", "`u1' undeclared"},
        {4, 12, "error", "`u2' undeclared"},
        {5, 21, "error", "`u3' undeclared"},
        {6, 27, "error", "`u4' undeclared"},
        {8, 7, "error", "`u5' undeclared"},
        {10, 0, "error", "`u6' undeclared"},  // a macro's column: none
        {11, 23, "warning", "`a' used uninitialized"},
    };
    const std::string user = kColumns;
    const CleanedSource cleaned = autoCleanSource(user);
    ASSERT_EQ(cleaned.lineOrigin[58], 3);  // the log below was printed for this cleaning
    for (const bool clean : {false, true}) {
        const ProgramLogs logs = fragmentFailure(columnsLog(clean));
        // The first text is the one the driver compiled, the second the user's. Without cleaning
        // they are the same text and the map is null.
        const std::vector<Diagnostic> got = clean ? programDiagnostics(logs, cleaned.text, user, &cleaned, "a.glsl")
                                                  : programDiagnostics(logs, user, user, nullptr, "a.glsl");
        // Has to be an ASSERT: the loop below indexes expected by the position in got.
        ASSERT_EQ(got.size(), std::size(expected)) << clean;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const Diagnostic& d = got[i];
            EXPECT_EQ(d.path, "a.glsl");
            EXPECT_EQ(d.line, expected[i].line) << clean << " " << i;
            EXPECT_EQ(d.column, expected[i].column) << clean << " " << i;
            EXPECT_EQ(d.severity, expected[i].severity) << clean << " " << i;
            EXPECT_EQ(d.message, expected[i].message) << clean << " " << i;
            EXPECT_FALSE(d.added);
            // The column points at the name the message is about.
            if (d.column > 0 && d.severity == std::string("error")) {
                // Columns are 1-based, hence the - 1. The message opens with a quote mark, so its
                // characters 1 and 2 are the name, such as u1. The warning is left out because its
                // name has a single letter and the second character would be the closing quote.
                EXPECT_EQ(d.source.substr(d.column - 1, 2), std::string(d.message).substr(1, 2)) << i;
            }
        }
    }
}

TEST(CompileDiagnostics, AddedLinesEndsAndLinksAndOtherDrivers) {
    // The wrapper on a line of its own, and behind a last line without a line end.
    for (const std::string user : {"void mainImage(out vec4 c, in vec3 p) { c = vec4(1.0); }\n",
                                   "void mainImage(out vec4 c, in vec3 p) { c = vec4(1.0); }"}) {
        const CleanedSource cleaned = autoCleanSource(user);
        // The map has one entry per cleaned line, so its size is also the number of the last line,
        // the one that holds the wrapper.
        const std::string last = std::to_string(cleaned.lineOrigin.size());
        // The call to mainImage is at column 19 of the wrapper. Without a final line end the
        // wrapper follows the user's 56 characters on the same line, which moves the call to 19 +
        // 56 = 75.
        const std::vector<Diagnostic> got =
            programDiagnostics(fragmentFailure("0:" + last + "(" + (user.back() == '\n' ? "19" : "75") +
                                               "): error: no matching function\n0:" + last + "(1): error: x\n"),
                               cleaned.text, user, &cleaned, "<code>");
        ASSERT_EQ(got.size(), 2u);
        EXPECT_TRUE(got[0].added);
        // An added line has no counterpart in the user's text, so its line is 0. The source and
        // column still describe the wrapper, as the next two checks show.
        EXPECT_EQ(got[0].line, 0);
        EXPECT_NE(got[0].source.find(msg::kMainWrapper), std::string::npos);
        EXPECT_EQ(got[0].source.substr(got[0].column - 1, 15), "mainImage(gl_Fr") << user;
        // The first column of the joined line is the user's.
        EXPECT_EQ(got[1].added, user.back() == '\n') << user;
    }
    const std::string user = "void mainImage(out vec4 c, in vec3 p) { c = vec4(1.0); }";
    const CleanedSource cleaned = autoCleanSource(user);
    const int last = static_cast<int>(cleaned.lineOrigin.size());
    std::vector<Diagnostic> got = programDiagnostics(
        fragmentFailure("0:" + std::to_string(last + 3) + "(1): error: syntax error, unexpected end of file\n"),
        cleaned.text, user, &cleaned, "<code>");
    ASSERT_EQ(got.size(), 1u);
    // Past the end: the user's last line, without a column.
    EXPECT_FALSE(got[0].added);
    EXPECT_EQ(got[0].line, 1);
    EXPECT_EQ(got[0].column, 0);
    EXPECT_EQ(got[0].source, user);

    // Other drivers' shapes give lines without columns; lines without a location name the text alone.
    const std::string text = "a\nb\nc\n";
    got = programDiagnostics(fragmentFailure("ERROR: 0:2: 'b' : undeclared identifier\r\n"
                                             "0(3) : error C1008: undefined variable \"c\"\n"
                                             "ERROR: 2 compilation errors.  No code generated.\n"),
                             text, text, nullptr, "t.glsl");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].line, 2);
    EXPECT_EQ(got[0].message, "'b' : undeclared identifier");
    EXPECT_EQ(got[1].line, 3);
    // The severity word is split off into its own field, so the message starts at the code. The
    // one-line error keeps "error C1008" together.
    EXPECT_EQ(got[1].message, "C1008: undefined variable \"c\"");
    EXPECT_EQ(got[1].source, "c");
    EXPECT_EQ(got[2].line, 0);
    EXPECT_EQ(got[2].source, "");

    // A link failure names no line; a consequence of a failed compile is not repeated; a success says nothing.
    ProgramLogs link;
    link.linked = false;
    link.programLog = "error: unresolved reference to function `f'\n";
    got = programDiagnostics(link, text, text, nullptr, "t.glsl");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, "unresolved reference to function `f'");
    // fragmentFailure also clears linked, so the link log would qualify for a report by its flag
    // alone. The count of 1 shows that the compile failure suppresses it.
    ProgramLogs both = fragmentFailure("0:1(1): error: x\n");
    both.programLog = "error: linking with uncompiled/unspecialized shader\n";
    EXPECT_EQ(programDiagnostics(both, text, text, nullptr, "t.glsl").size(), 1u);
    // A warning is listed only along with a failure: the same kind of line in a failed build's log
    // does give a diagnostic, as the last row of the column test expects.
    ProgramLogs fine;
    fine.fragmentLog = "0:1(1): warning: unused\n";
    EXPECT_TRUE(programDiagnostics(fine, text, text, nullptr, "t.glsl").empty());
}

TEST(CompileDiagnostics, ProgramsNameTheFileOrPassOfEachLine) {
    const std::string user = "float common1;\nvoid mainImage(out vec4 c, in vec2 p) {\n  c = vec4(x);\n}\n";
    const CleanedSource cleaned = autoCleanSource(user);
    int compiledLine = 0;
    while (cleaned.lineOrigin[compiledLine] != 3) ++compiledLine;
    const LineOwner owner = [](int line) {
        return line <= 1 ? std::make_pair(std::string("Common"), line)
                         : std::make_pair(std::string("a.frag"), line - 1);
    };
    const std::vector<Diagnostic> got =
        programDiagnostics(fragmentFailure("0:" + std::to_string(compiledLine + 1) + "(11): error: `x' undeclared\n"),
                           cleaned.text, user, &cleaned, "a.frag", owner);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, "a.frag");
    EXPECT_EQ(got[0].line, 2);
    // The driver's 11 counts the two leading blanks as one, so x is at 12 in the user's line. The
    // owner changes the path and line but not the column.
    EXPECT_EQ(got[0].column, 12);
}

TEST(CompileDiagnostics, PrintsAsCompilersDo) {
    auto diagnostic = [](const char* path, int line, int column, const char* message, const char* source) {
        Diagnostic d;
        d.path = path;
        d.line = line;
        d.column = column;
        d.severity = "error";
        d.message = message;
        d.source = source;
        return d;
    };
    // The cases are a tab before the marked name, a missing column, a missing line and source, and
    // control bytes in the path, message and source.
    std::vector<Diagnostic> list = {diagnostic("a.glsl", 4, 12, "`u2' undeclared", "\tfloat b =\tu2;"),
                                    diagnostic("a.glsl", 7, 0, "syntax error", "}"),
                                    diagnostic("<code>", 0, 0, "unresolved reference", ""),
                                    diagnostic("a\x1b.glsl", 2, 3, "bad\x07", "x\x1bé ok")};
    list[1].severity = "warning";
    Diagnostic added = diagnostic("<code>", 0, 6, "no matching function", "void main() {}");
    added.added = true;
    list.push_back(added);
    // The caret line repeats the source's tabs so that it lines up at any tab width. An escaped
    // control byte takes four places: for column 3 of the fourth entry, x and \x1b fill 1 + 4 = 5
    // places before the caret. An empty source prints neither a source line nor a caret.
    EXPECT_EQ(formatDiagnostics(list),
              "a.glsl:4:12: error: `u2' undeclared\n"
              "\tfloat b =\tu2;\n"
              "\t         \t^\n"
              "a.glsl:7: warning: syntax error\n"
              "}\n"
              "<code>: error: unresolved reference\n"
              "a\\x1b.glsl:2:3: error: bad\\x07\n"
              "x\\x1bé ok\n"
              "     ^\n"
              "<code>: error: in a line added by auto-cleaning: no matching function\n"
              "void main() {}\n"
              "     ^\n");
    EXPECT_EQ(formatDiagnostics({}), "");

    // With no source each diagnostic takes one line. The default limit shows 20 of the 23, and the
    // note makes 21 lines and counts the other 3.
    std::vector<Diagnostic> many(23, diagnostic("m.glsl", 1, 0, "e", ""));
    const std::string text = formatDiagnostics(many);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 21);
    EXPECT_NE(text.find("\nm.glsl: note: 3 more diagnostics not shown\n"), std::string::npos) << text;
    // A limit of 22 leaves one over, which puts the note in the singular. Cutting from the last
    // match to the end also checks that nothing follows the note.
    EXPECT_EQ(formatDiagnostics(many, 22).substr(formatDiagnostics(many, 22).rfind("m.glsl: note")),
              "m.glsl: note: 1 more diagnostic not shown\n");
}

}  // namespace
