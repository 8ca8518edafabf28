// A shader that does not compile: every diagnostic of the driver on standard error, in the user's lines and
// columns as compilers print them, before the one error line.
#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli::CliTest;

class DiagnosticsTest : public CliTest {
protected:
    // Standard error of a run that fails to build, checked to end in the one error line.
    std::string failedBuild(std::vector<std::string> args, const std::string& errorLine) {
        args.insert(args.begin(), {"render", "--format", "4x4", "--output", path("out.png")});
        const cli::RunResult r = cli::runShaderwick(args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const std::string last = "shaderwick: error: frame 1: " + errorLine + "\n";
        EXPECT_GE(r.err.size(), last.size()) << r.err;
        if (r.err.size() < last.size()) return r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err;
        return r.err.substr(0, r.err.size() - last.size());
    }
};

// Three errors on lines 2, 3 and 4: blanks, a tab and a comment before them move the driver's columns, not ours.
constexpr const char* kThreeErrors =
    "void main() {\n"
    "    float a = undefinedA;\n"
    "\tvec3 c = /* no such thing */ nothing;\n"
    "  gl_FragColor   =   missing;\n"
    "}\n";

std::string threeDiagnostics(const std::string& path) {
    return path + ":2:15: error: `undefinedA' undeclared\n" +
           "    float a = undefinedA;\n"
           "              ^\n" +
           path + ":3:31: error: `nothing' undeclared\n" +
           "\tvec3 c = /* no such thing */ nothing;\n"
           "\t                             ^\n" +
           path + ":4:22: error: `missing' undeclared\n" +
           "  gl_FragColor   =   missing;\n"
           "                     ^\n";
}

TEST_F(DiagnosticsTest, EveryErrorOfAFileOrACodeTextWithItsLineAndColumn) {
    writeText("three.glsl", kThreeErrors);
    const std::string first = "fragment shader does not compile: line 2: error: `undefinedA' undeclared";
    EXPECT_EQ(failedBuild({"--shader", path("three.glsl")}, first), threeDiagnostics(path("three.glsl")));
    EXPECT_EQ(failedBuild({"--code", kThreeErrors}, first), threeDiagnostics("<code>"));
    // Compiled as written, the same.
    EXPECT_EQ(failedBuild({"--code", kThreeErrors, "--set", "autocleanup=false"}, first), threeDiagnostics("<code>"));
    // A text other than the file's, given after it, is not the file's.
    EXPECT_EQ(
        failedBuild({"--shader", path("three.glsl"), "--set", "fragment_shader_code=void main() { gl_FragColor = x; }"},
                    "fragment shader does not compile: line 1: error: `x' undeclared"),
        "<code>:1:30: error: `x' undeclared\nvoid main() { gl_FragColor = x; }\n"
        "                             ^\n");
}

TEST_F(DiagnosticsTest, AnErrorInTheAddedMainIsSaidToBeThere) {
    // mainImage takes a vec3, so the appended main's call matches nothing. The main goes on a line of its own,
    // or behind a last line that has no line end.
    const std::string text = "void mainImage(out vec4 c, in vec3 p) { c = vec4(1.0); }";
    const std::string message = "error: no matching function for call to `mainImage(vec4, vec2)'; candidates are:";
    const std::string diagnostic = "<code>: error: in a line added by auto-cleaning: " + message.substr(7) + "\n";
    const std::string wrapper = "void main(void) { mainImage(gl_FragColor, gl_FragCoord.xy) ; }\n";
    struct Case {
        std::string code, first, diagnostic;
    };
    const Case cases[] = {
        {text + "\n", "in a line added by auto-cleaning: " + message,
         diagnostic + wrapper + std::string(18, ' ') + "^\n"},
        {text, "line 1: " + message, diagnostic + text + wrapper + std::string(text.size() + 18, ' ') + "^\n"},
    };
    for (const Case& c : cases) {
        const std::string err =
            failedBuild({"--profile", "node", "--code", c.code}, "fragment shader does not compile: " + c.first);
        EXPECT_EQ(err.rfind(c.diagnostic, 0), 0u) << err;
        EXPECT_EQ(err.find("<code>:1"), std::string::npos) << err;
    }
}

TEST_F(DiagnosticsTest, APassIsNamedByItsFileOrItsName) {
    writeText("bufa.glsl", "void mainImage(out vec4 o, in vec2 p) {\n  o = inBufferA;\n}\n");
    const std::string image = R"("code": "void mainImage(out vec4 o, in vec2 p) { o = texture(iChannel0, p); }",
        "inputs": [{"id": "4dXGR8", "channel": 0, "ctype": "buffer"}])";
    writeText("file.json", R"({"ver": "0.1", "renderpass": [
        {"type": "buffer", "filename": "bufa.glsl", "inputs": [], "outputs": [{"id": "4dXGR8"}]},
        {"type": "image", )" + image +
                               "}]}");
    EXPECT_EQ(failedBuild({"--shader", path("file.json")},
                          "fragment shader does not compile: Buffer A: line 2: error: `inBufferA' undeclared"),
              path("bufa.glsl") + ":2:7: error: `inBufferA' undeclared\n  o = inBufferA;\n      ^\n");

    writeText("common.json", R"({"ver": "0.1", "renderpass": [
        {"type": "common", "code": "float one() {\n  float f = inCommon;\n  return 1.0;\n}\n"},
        {"type": "image", )" + image +
                                 "}]}");
    EXPECT_EQ(failedBuild({"--shader", path("common.json")},
                          "fragment shader does not compile: Common: line 2: error: `inCommon' undeclared"),
              "Common:2:13: error: `inCommon' undeclared\n  float f = inCommon;\n            ^\n");
}

}  // namespace
