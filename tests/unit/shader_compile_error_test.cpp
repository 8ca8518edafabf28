// The one-line report of a failed program build, in the terms of the user's text.
#include <gtest/gtest.h>

#include "shader/compile_error.h"

namespace {

// vertexCompiled keeps its default, so the fragment shader is the failing stage. linked is cleared
// too, as a program with a shader that did not compile cannot link.
ProgramLogs fragmentFailure(const std::string& log) {
    ProgramLogs logs;
    logs.fragmentCompiled = false;
    logs.linked = false;
    logs.fragmentLog = log;
    return logs;
}

// The flags decide, not the logs: a driver may write warnings into the log of a successful build.
TEST(CompileError, SuccessGivesNoMessage) {
    ProgramLogs logs;
    logs.fragmentLog = "0:3(1): warning: unused\n";
    EXPECT_EQ(programErrorMessage(logs, nullptr), "");
}

// The first line that reports an error is quoted, so a warning above it is skipped. Line number 0
// counts as no location, a carriage return at the end is dropped, and ERROR: in front of the
// location comes out as error: behind it.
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

    ProgramLogs link;
    // Both compile flags stay at their default, so the link log is the one consulted. An empty one
    // leaves the bare sentence.
    link.linked = false;
    link.programLog = "error: fragment shader lacks `main'\n";
    EXPECT_EQ(programErrorMessage(link, &cleaned), "shader program does not link: error: fragment shader lacks `main'");
    link.programLog.clear();
    EXPECT_EQ(programErrorMessage(link, nullptr), "shader program does not link");
}

}  // namespace
