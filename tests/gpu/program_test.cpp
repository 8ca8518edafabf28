// Program building on a real driver: logs, statuses, the auto-cleaned texts and failures named in user lines.
#include "shader/program.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "gl_harness.h"
#include "gpu/glfw_owner.h"
#include "shader/compile_error.h"
#include "shader/default_texts.h"
#include "shader/source_clean.h"

namespace {

// A hidden window whose 2.1 context (a compatibility context on Mesa) is current for each test. The suite holds
// GLFW throughout, so the display is opened once rather than once per test.
class Program : public ::testing::Test {
protected:
    // A failed acquire is not reported here. The result is kept so that the suite's teardown gives
    // back only a hold it really has, and each test's own SetUp asserts its acquire.
    static void SetUpTestSuite() { suiteHoldsGlfw = glfw_owner::acquire(); }
    static void TearDownTestSuite() {
        // The suite owns a hold but no window, hence the null argument.
        if (suiteHoldsGlfw) glfw_owner::release(nullptr);
        suiteHoldsGlfw = false;
    }

    // The order matters: the error callback comes first so that errors from acquiring GLFW are
    // caught too, the window needs GLFW, and glewInit needs a current context. A failing ASSERT
    // leaves SetUp early, but TearDown still runs and relies on the members to know how far setup
    // got.
    void SetUp() override {
        // Turns a GLFW error raised during a test into a failure of that test without ending it.
        previousCallback = glfwSetErrorCallback(
            [](int code, const char* description) { ADD_FAILURE() << "GLFW error " << code << ": " << description; });
        ASSERT_TRUE(glfw_owner::acquire());
        acquired = true;
        {
            // Window hints are state of the whole process, so they are set and used under one
            // lock. Otherwise another thread's hints could slip in between.
            const auto guard = glfw_owner::lock();
            // Hints outlast the window they were set for, so earlier ones would carry over without
            // this reset.
            glfwDefaultWindowHints();
            glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
            glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
            glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
            window = glfwCreateWindow(8, 8, "program_test", nullptr, nullptr);
        }
        ASSERT_NE(window, nullptr);
        glfwMakeContextCurrent(window);
        ASSERT_EQ(glewInit(), GLEW_OK);
        pinMesaDriver();
    }

    void TearDown() override {
        // The context is detached before its window is handed to release. The error callback is
        // restored last, so that GLFW errors during teardown still count as failures.
        glfwMakeContextCurrent(nullptr);
        if (acquired) glfw_owner::release(window);
        glfwSetErrorCallback(previousCallback);
    }

    // Builds the fixed vertex text with a fragment text, cleaned first when asked.
    unsigned build(const std::string& fragment, bool clean, ProgramLogs& logs, std::string* message = nullptr) {
        // Runs even when the raw text is compiled. Declared out here, the result outlives both the
        // c_str() pointer given to compileProgram and the pointer given to programErrorMessage.
        const CleanedSource cleaned = autoCleanSource(fragment);
        std::ostringstream out;
        const unsigned program =
            compileProgram(kVertexShaderText, clean ? cleaned.text.c_str() : fragment.c_str(), out, &logs);
        // The cleaned source goes along only if it was what the driver compiled. For a raw text
        // the driver's line numbers already are the user's.
        if (message) *message = programErrorMessage(logs, clean ? &cleaned : nullptr);
        return program;
    }

    static int attachedShaders(unsigned program) {
        // A failed query leaves the count untouched, so -1 keeps an error, such as one for program
        // 0, from passing as "no shaders attached".
        GLint count = -1;
        glGetProgramiv(program, GL_ATTACHED_SHADERS, &count);
        return count;
    }

    // Static because googletest makes a new fixture object for each test, while this hold spans
    // them all.
    static inline bool suiteHoldsGlfw = false;
    GLFWwindow* window = nullptr;
    bool acquired = false;
    GLFWerrorfun previousCallback = nullptr;
};

// Every log with text comes under its header, vertex, fragment, then program, each ended by a newline.
std::string expectedOutput(const ProgramLogs& logs) {
    // An empty log adds neither header nor newline: with only fragmentLog "a" and programLog "b"
    // the result is "Fragment shader errors:\na\nProgram errors:\nb\n".
    std::string out;
    if (!logs.vertexLog.empty()) out += "Vertex shader errors:\n" + logs.vertexLog + "\n";
    if (!logs.fragmentLog.empty()) out += "Fragment shader errors:\n" + logs.fragmentLog + "\n";
    if (!logs.programLog.empty()) out += "Program errors:\n" + logs.programLog + "\n";
    return out;
}

TEST_F(Program, DefaultTextBuildsAsWrittenAndCleanedAndIsDeleted) {
    for (bool clean : {false, true}) {
        ProgramLogs logs;
        std::string message;
        const unsigned program = build(kDefaultFragmentText, clean, logs, &message);
        EXPECT_NE(program, 0u);
        EXPECT_TRUE(logs.vertexCompiled && logs.fragmentCompiled && logs.linked)
            << logs.vertexLog << logs.fragmentLog << logs.programLog;
        EXPECT_EQ(message, "");
        EXPECT_EQ(attachedShaders(program), 0);
        deleteProgram(program);
        // Deletion shows at once because the program is not in use; GL would only mark a program
        // in use for deletion.
        EXPECT_FALSE(glIsProgram(program));
    }
    // Zero stands for no program and has to be accepted without effect.
    deleteProgram(0);
}

// There is no field for the link status, since each case expects linking to fail. The message is
// given as a prefix because driver text follows it.
struct FailureCase {
    const char* name;
    const char* vertex;
    const char* fragment;
    bool vertexCompiled, fragmentCompiled;
    const char* messageStart;
};

// Calls compileProgram directly, as the cases vary the vertex text, check the printed stream and
// must not be cleaned. The third text compiles without a main and fails only at linking. With both
// texts wrong, both logs are printed but the message names the vertex shader.
TEST_F(Program, FailedBuildsPrintLogsInOrderAndStillGiveAProgram) {
    const char* badVertex = "void main(){ gl_Position = vec4(1.0) }\n";
    const char* badFragment = "void main(){ gl_FragColor = vec4(1.0) }\n";
    const FailureCase cases[] = {
        {"fragment syntax error", kVertexShaderText, badFragment, true, false,
         "fragment shader does not compile: line 1: "},
        {"both texts wrong", badVertex, badFragment, false, false, "vertex shader does not compile: line 1: "},
        {"no main to link", kVertexShaderText, "void mainImage(out vec4 c, in vec2 p){ c = vec4(1.0); }\n", true, true,
         "shader program does not link: "},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramLogs logs;
        std::ostringstream out;
        const unsigned program = compileProgram(c.vertex, c.fragment, out, &logs);
        EXPECT_NE(program, 0u);
        EXPECT_TRUE(glIsProgram(program));
        EXPECT_EQ(attachedShaders(program), 0);
        EXPECT_EQ(logs.vertexCompiled, c.vertexCompiled);
        EXPECT_EQ(logs.fragmentCompiled, c.fragmentCompiled);
        EXPECT_FALSE(logs.linked);
        // Expected after compile errors too, not just in the case that fails at linking.
        EXPECT_FALSE(logs.programLog.empty());
        EXPECT_EQ(out.str(), expectedOutput(logs));
        const std::string message = programErrorMessage(logs, nullptr);
        // Searching backwards from position 0 can match only at the start, so this is a "starts
        // with" test.
        EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        glDeleteProgram(program);
    }
}

// Texts that compile only because auto-cleaning keeps lines apart, keeps the version line first and leaves
// the built-in texture() visible.
TEST_F(Program, CleanedTextsWithDirectivesAndVersionsCompile) {
    // None of these texts has a main, and some use uniforms they do not declare, so cleaning has
    // to supply both. In the first, losing the line break after the define would pull the
    // declaration of y into the macro. In the second, MODE is 2, so only the elif branch may
    // define colour.
    const std::pair<const char*, const char*> cases[] = {
        {"define with a comment behind",
         "#define A 0.5 // note\n"
         "const float y = A;\n"
         "void mainImage(out vec4 c, in vec2 p) { c = vec4(y); }\n"},
        {"if and elif with comments behind",
         "#version 120\n"
         "#define MODE 2 // pick one\n"
         "#if MODE == 1 // first\n"
         "const vec4 colour = vec4(1.0);\n"
         "#elif MODE == 2 // second\n"
         "const vec4 colour = vec4(0.5);\n"
         "#else // none\n"
         "const vec4 colour = vec4(0.0);\n"
         "#endif // MODE\n"
         "void mainImage(out vec4 c, in vec2 p) { c = colour * iTime; }\n"},
        {"line comments above the version line",
         "// Title\n"
         "// Author\n"
         "#version 130\n"
         "void mainImage(out vec4 c, in vec2 p) { c = vec4(p / iResolution, 0.0, 1.0); }\n"},
        {"version line with a comment behind",
         "#version 130 // needs 1.30\n"
         "void mainImage(out vec4 c, in vec2 p) { c = vec4(iMouse, 0.0, 1.0); }\n"},
        {"texture() in a 3.30 compatibility text",
         "#version 330 compatibility\n"
         "void mainImage(out vec4 c, in vec2 p) { c = texture(iChannel0, p / iResolution); }\n"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        ProgramLogs logs;
        std::string message;
        const unsigned program = build(text, true, logs, &message);
        EXPECT_NE(program, 0u);
        // An empty message covers compiling and linking together; the logs are printed only on
        // failure.
        EXPECT_EQ(message, "") << logs.fragmentLog << logs.programLog;
        glDeleteProgram(program);
    }
}

// The driver's line numbers point into the cleaned text; the report names the user's line.
TEST_F(Program, CompileErrorNamesTheUserLine) {
    struct Case {
        const char* name;
        const char* text;
        const char* expectedStart;
    };
    const Case cases[] = {
        {"error below comments in a mainImage text",
         "// Waves\n"                                       // 1
         "#version 120\n"                                   // 2
         "/* A block comment\n"                             // 3
         "   over two lines */\n"                           // 4
         "uniform float speed; // own uniform\n"            // 5
         "\n"                                               // 6
         "void mainImage(out vec4 c, in vec2 p)\n"          // 7
         "{\n"                                              // 8
         "    // scale first\n"                             // 9
         "    float v = undefinedThing * iTime * speed;\n"  // 10
         "    c = vec4(v);\n"                               // 11
         "}\n",
         "fragment shader does not compile: line 10: error: `undefinedThing' undeclared"},
        {"code behind a block comment spanning lines",
         "void mainImage(out vec4 c, in vec2 p) {\n"  // 1
         "    /* one\n"                               // 2
         "       two */ c = vec4(missing);\n"         // 3
         "}\n",
         "fragment shader does not compile: line 3: error: `missing' undeclared"},
        {"uniform declared with another type",
         "#version 120\n"
         "\n"
         "uniform vec3 iResolution;\n"
         "void main() { gl_FragColor = vec4(iResolution, 1.0); }\n",
         "fragment shader does not compile: line 3: error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramLogs logs;
        std::string message;
        const unsigned program = build(c.text, true, logs, &message);
        EXPECT_NE(program, 0u);
        EXPECT_FALSE(logs.fragmentCompiled);
        EXPECT_EQ(message.rfind(c.expectedStart, 0), 0u) << message << "\n" << logs.fragmentLog;
        glDeleteProgram(program);
    }
}

}  // namespace
