// Discovery of a fragment text's parameters: texts in, parameters and notices out.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "gpu/uniform_names.h"
#include "shader/parameters.h"
#include "support/comma_locale.h"

namespace {

// Names that a parameter's control may not take; discover() hands them over through
// isFixedControl.
const char* const kFixedControls[] = {
    "format",           "use_input0_format", "debug",         "autocleanup",   "shader_file", "fragment_shader_code",
    "recompile_shader", "framerate",         "mouseposition", "numiterations", "profile"};

// Comparing with a string_view compares the characters, so a name matches wherever its text is
// stored.
bool isFixedControl(std::string_view name) {
    for (const char* fixed : kFixedControls)
        if (name == fixed) return true;
    return false;
}

// The two predicates have different effects: a name the node sets is left out of the result, while
// the name of a fixed control keeps its parameter and only changes what the control is called.
ParameterDiscovery discover(const std::string& text) {
    return discoverParameters(text, uniform_names::isNodeUniformName, isFixedControl);
}

// One parameter as a line: control[(uniform)] type defaults ["label"] [(tooltip)] [min..max] [color].
std::string describe(const ShaderParameter& p) {
    // The stream prints six significant digits, so a default of 0.1f, which is about 0.10000000149
    // as a double, reads 0.1. Exact values are compared in DefaultsAreTheCompilersFloats.
    std::ostringstream s;
    s << p.control;
    // Shown only when the control had to take another name, as in u_debug(debug).
    if (p.control != p.uniform) s << "(" << p.uniform << ")";
    s << " " << parameterTypeName(p.type) << " ";
    // Prints just the components the type has: a vec2 gives two values, whatever the rest of
    // defaults holds.
    for (int i = 0; i < parameterComponents(p.type); ++i) s << (i ? "," : "") << p.defaults[i];
    if (!p.label.empty()) s << " \"" << p.label << "\"";
    if (!p.tooltip.empty()) s << " (" << p.tooltip << ")";
    if (p.hasRange) s << " " << p.minimum << ".." << p.maximum;
    if (p.color) s << " color";
    return s.str();
}

std::vector<std::string> describe(const ParameterDiscovery& d) {
    std::vector<std::string> out;
    // Keeps the order of discovery, so the rows check that order too.
    for (const ShaderParameter& p : d.parameters) out.push_back(describe(p));
    return out;
}

struct Case {
    const char* what;
    const char* text;
    // In describe() form. A uniform named debug is listed as u_debug(debug); one really called
    // u_debug then finds that name taken and becomes u_u_debug. A comment belongs to the last
    // declaration on its line: with `uniform float a; uniform float b, c; // BC` the names b and c
    // get the label and a gets none.
    std::vector<std::string> parameters;
    // The full text of each notice, line number included. A malformed annotation costs its label
    // as well as the faulty field: `// Speed, min=2, max=1` leaves a plain `a float 0` and one
    // notice.
    std::vector<std::string> notices;
};

TEST(ShaderParameters, TextsToParameters) {
    // Both branches of an #ifdef are read. Each starts from the brace depth at its #if, and one
    // depth goes on after #endif: for the two shade() headers it is 1, so a single closing brace
    // returns to 0 and `a` is found. Adding the branches up would give 2 and hide it. Constant
    // conditions do count: the #if 0 branch is skipped, and after #elif 1 so is the #else, which
    // is why `never` is missing from the result.
    const Case cases[] = {
        {"every type, zeros without an initializer",
         "uniform float a;\nuniform int b;\nuniform bool c;\nuniform vec2 d;\nuniform vec3 e;\nuniform vec4 f;\n"
         "void main() { gl_FragColor = vec4(a); }\n",
         {"a float 0", "b int 0", "c bool 0", "d vec2 0,0", "e vec3 0,0,0", "f vec4 0,0,0,0"},
         {}},
        {"several names in one declaration",
         "uniform float a, b = 2.0, c;\nuniform highp vec2 p = vec2(1.0, 2.0), q;\n",
         {"a float 0", "b float 2", "c float 0", "p vec2 1,2", "q vec2 0,0"},
         {}},
        {"arrays, samplers, matrices, other types and blocks are no parameters",
         "uniform float weights[3], x;\nuniform sampler2D tex;\nuniform samplerCube sky;\nuniform mat4 m;\n"
         "uniform mat3 n = mat3(1.0);\nuniform ivec2 iv;\nuniform uint u;\nuniform Light light;\n"
         "uniform Block { float inner; vec3 innerToo; } block;\nuniform float after;\n",
         {"x float 0", "after float 0"},
         {}},
        {"names the node sets are no parameters",
         "uniform float iTime;\nuniform vec2 iResolution;\nuniform vec2 resolution2;\nuniform vec2 Mouse;\n"
         "uniform float iterationcount;\nuniform vec3 camPosition;\nuniform float camFar;\nuniform vec4 iDate;\n"
         "uniform float iTimeDelta;\nuniform int iFrame;\nuniform float gain;\n",
         {"gain float 0"},
         {}},
        {"initializers",
         "uniform float a = 1.5;\nuniform float b = -2;\nuniform float c = .25;\nuniform float d = 1e-3;\n"
         "uniform float e = 2.0f;\nuniform float f = float(3);\nuniform int g = 0x10;\nuniform int h = -7;\n"
         "uniform int i = 010;\nuniform bool j = true;\nuniform bool k = bool(false);\n"
         "uniform vec3 l = vec3(1.0, 0.5, -0.25);\nuniform vec4 m = vec4(0.5);\nuniform vec2 n = vec2(+1, 2.);\n"
         "uniform float o = 1e-50;\nuniform vec2 p = vec2(-1E-50f, 1e-40);\n",
         {"a float 1.5", "b float -2", "c float 0.25", "d float 0.001", "e float 2", "f float 3", "g int 16",
          "h int -7", "i int 8", "j bool 1", "k bool 0", "l vec3 1,0.5,-0.25", "m vec4 0.5,0.5,0.5,0.5", "n vec2 1,2",
          "o float 0", "p vec2 -0,9.99995e-41"},
         {}},
        {"an initializer that is not a plain value leaves the uniform to the shader",
         "#define PI 3.14159\nuniform float angle = 2.0 * PI;\nuniform vec3 c = vec3(1.0, 2.0);\n"
         "uniform int n = 1.5;\nuniform vec2 v = 0.5;\nuniform float ok = 1.0;\nuniform float big = 1e39;\n"
         "uniform float hex = 0x1p3;\n",
         {"ok float 1"},
         {"Shaderwick: line 2: \"angle\" is not offered as a control: its initializer is not a plain value, so the "
          "shader keeps its own",
          "Shaderwick: line 3: \"c\" is not offered as a control: its initializer is not a plain value, so the "
          "shader keeps its own",
          "Shaderwick: line 4: \"n\" is not offered as a control: its initializer is not a plain value, so the "
          "shader keeps its own",
          "Shaderwick: line 5: \"v\" is not offered as a control: its initializer is not a plain value, so the "
          "shader keeps its own",
          "Shaderwick: line 7: \"big\" is not offered as a control: its initializer is not a plain value, so the "
          "shader keeps its own",
          "Shaderwick: line 8: \"hex\" is not offered as a control: its initializer is not a plain value, so the "
          "shader keeps its own"}},
        {"annotations",
         "uniform float gain = 1.5; // Gain (brightness multiplier), min=0, max=4\n"
         "uniform vec3 tint = vec3(1.0); // Tint, color\n"
         "uniform vec4 back;   //colour\n"
         "uniform int steps = 8; // Steps, MIN=1, Max=+64\n"
         "uniform float blur; // (how far, in pixels, to blur)\n"
         "uniform vec2 offset; // min=-1.5, max=1.5\n"
         "uniform bool on = true; // Switched on\n"
         "uniform float plain; //\n",
         {"gain float 1.5 \"Gain\" (brightness multiplier) 0..4", "tint vec3 1,1,1 \"Tint\" color",
          "back vec4 0,0,0,0 color", "steps int 8 \"Steps\" 1..64", "blur float 0 (how far, in pixels, to blur)",
          "offset vec2 0,0 -1.5..1.5", "on bool 1 \"Switched on\"", "plain float 0"},
         {}},
        {"a malformed annotation is ignored whole, with a line naming the line",
         "uniform float a; // Speed, min=2, max=1\nuniform float b; // B, step=2\nuniform float c; // C, min=0\n"
         "uniform bool d; // D, min=0, max=1\nuniform vec2 e; // E, color\nuniform float f; // F (tip\n"
         "uniform float g; // G, min=low, max=1\nuniform float h; // H (tip) more\n",
         {"a float 0", "b float 0", "c float 0", "d bool 0", "e vec2 0,0", "f float 0", "g float 0", "h float 0"},
         {"Shaderwick: line 1: annotation ignored: min must be below max: // Speed, min=2, max=1",
          "Shaderwick: line 2: annotation ignored: unknown field \"step=2\" (expected min=, max= or color): // B, "
          "step=2",
          "Shaderwick: line 3: annotation ignored: a range needs both min and max: // C, min=0",
          "Shaderwick: line 4: annotation ignored: a bool has no range: // D, min=0, max=1",
          "Shaderwick: line 5: annotation ignored: color is for vec3 and vec4: // E, color",
          "Shaderwick: line 6: annotation ignored: unbalanced parentheses: // F (tip",
          "Shaderwick: line 7: annotation ignored: min needs a number: // G, min=low, max=1",
          "Shaderwick: line 8: annotation ignored: text after the tooltip's closing parenthesis: // H (tip) more"}},
        {"the comment annotates the last declaration on its line, every name of it",
         "uniform float a; uniform float b, c; // BC, min=0, max=2\nuniform float d,\n    e; // E\n",
         {"a float 0", "b float 0 \"BC\" 0..2", "c float 0 \"BC\" 0..2", "d float 0 \"E\"", "e float 0 \"E\""},
         {}},
        {"a name of a fixed control gets a prefix",
         "uniform float format;\nuniform float debug = 1.0; // Debug amount\nuniform int numiterations;\n"
         "uniform float u_debug;\nuniform vec3 profile;\n",
         {"u_format(format) float 0", "u_debug(debug) float 1 \"Debug amount\"", "u_numiterations(numiterations) int 0",
          "u_u_debug(u_debug) float 0", "u_profile(profile) vec3 0,0,0"},
         {}},
        {"declarations inside conditional blocks: every branch counts but #if 0, first declaration wins",
         "#define FANCY\n#ifdef FANCY\nuniform float fancy = 1.0; // Fancy\n#else\nuniform vec3 fancy;\n"
         "uniform float plain;\n#endif\n#if 0\nuniform float old;\n#elif 1\nuniform float newer;\n#else\n"
         "uniform float never;\n#endif\n#ifndef X\n#if 0\nuniform float nested;\n#endif\nuniform float outer;\n"
         "#endif\n#define LONG \\\n    uniform float continued;\n",
         {"fancy float 1 \"Fancy\"", "plain float 0", "newer float 0", "outer float 0"},
         {}},
        {"braces counted per branch: the same function header in both branches of a conditional opens one body",
         "#ifdef HIGH\nvec3 shade(vec3 p) {\n#else\nvec3 shade(vec2 p) {\n#endif\n    return vec3(p.x);\n}\n"
         "uniform float a;\n"
         "#if defined(A)\nvoid f() {\n#elif defined(B)\nvoid f(int i) {\n#else\nvoid f(float x) {\n#endif\n"
         "    uniform float inside;\n}\nuniform float b;\n"
         "void g() {\n#ifdef A\n    return;\n}\n#else\n}\n#endif\nuniform float c;\n"
         "#if 0\nvoid h() {\n#else\nvoid h(int i) {\n#endif\n}\nuniform float d;\n"
         "#if 1\nvoid k() {\n#else\n}\n#endif\n}\nuniform float e;\n"
         "#ifdef OUTER\n#ifdef INNER\nvoid m() {\n#else\nvoid m(int i) {\n#endif\n#else\nvoid m(float x) {\n#endif\n"
         "}\nuniform float f;\n"
         "#ifdef A\nuniform float g; void n() {\n#else\nuniform float g2; void n(int i) {\n#endif\n}\n",
         {"a float 0", "b float 0", "c float 0", "d float 0", "e float 0", "f float 0", "g float 0", "g2 float 0"},
         {}},
        {"a conditional left open or an #endif too many",
         "#endif\nuniform float a;\n#else\nuniform float b;\n#ifdef X\nvoid f() {\n}\nuniform float c;\n",
         {"a float 0", "b float 0", "c float 0"},
         {}},
        {"comments and function bodies hold no declarations",
         "// uniform float commented;\n/* uniform float\n   blocked; */ uniform float after; // After\n"
         "void f() { uniform float inside; }\nuniform/**/float/**/glued;\n",
         {"after float 0 \"After\"", "glued float 0"},
         {}},
        {"line ends of either kind",
         "uniform float a; // A, min=0, max=1\r\nuniform float b; // B, min=1\r\n",
         {"a float 0 \"A\" 0..1", "b float 0"},
         {"Shaderwick: line 2: annotation ignored: a range needs both min and max: // B, min=1"}},
        {"nothing to find", "", {}, {}},
        {"an unfinished declaration", "uniform float", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ParameterDiscovery d = discover(c.text);
        // The lists are compared whole, so an extra parameter or notice fails as much as a missing
        // one.
        EXPECT_EQ(describe(d), c.parameters);
        EXPECT_EQ(d.notices, c.notices);
    }
}

TEST(ShaderParameters, LinesAndTheNamesLeftToTheCaller) {
    const std::string text = "#version 120\n\nuniform float a;\nuniform vec3\n  tint; // Tint, color\n";
    const ParameterDiscovery d = discover(text);
    // Fatal, since the indexing below needs both parameters.
    ASSERT_EQ(d.parameters.size(), 2u);
    EXPECT_EQ(d.parameters[0].line, 3);
    EXPECT_EQ(d.parameters[1].line, 5);

    // Without predicates nothing is reserved.
    const ParameterDiscovery bare = discoverParameters("uniform float iTime, format;", nullptr, nullptr);
    // Null predicates are allowed, and both names come back as ordinary parameters, format without
    // a prefix. The extra parentheses keep the commas in the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(describe(bare), (std::vector<std::string>{"iTime float 0", "format float 0"}));
}

TEST(ShaderParameters, DefaultsAreTheCompilersFloats) {
    // The value a float control starts from is the float the compiler makes of the literal.
    const ParameterDiscovery d = discover("uniform float a = 0.1; uniform vec2 b = vec2(0.3, 1e-7);");
    ASSERT_EQ(d.parameters.size(), 2u);
    // The cast widens 0.1f without rounding, and the result differs from the double 0.1, so a
    // parser that keeps the literal in double precision fails this exact comparison.
    EXPECT_EQ(d.parameters[0].defaults[0], static_cast<double>(0.1f));
    EXPECT_EQ(d.parameters[1].defaults[0], static_cast<double>(0.3f));
    EXPECT_EQ(d.parameters[1].defaults[1], static_cast<double>(1e-7f));
}

TEST(ShaderParameters, SameInAnyLocale) {
    // Decimal points stand in the defaults and in the range alike. Where the locale's decimal sign
    // is a comma, strtod stops at the point and reads 0.1 as 0.
    const std::string text =
        "uniform float a = 0.1; // A, min=-1.5, max=2.25\nuniform vec3 c = vec3(1.5, .5, 2e-3); // C, color\n";
    // Taken before the locale changes, as the reference for the second run.
    const ParameterDiscovery classic = discover(text);
    ASSERT_EQ(classic.parameters.size(), 2u);
    // Fixed values for the reference itself, so that two equally wrong results do not pass as
    // equal.
    EXPECT_EQ(classic.parameters[0].minimum, -1.5);
    EXPECT_EQ(classic.parameters[1].defaults[2], static_cast<double>(2e-3f));
    // Has to outlive the second discover(), so it is a named object and not a temporary.
    const CommaLocale comma;
    SCOPED_TRACE(comma.describe());
    const ParameterDiscovery d = discover(text);
    // Compares the structures and not describe() lines, whose stream follows the global C++ locale
    // and could differ by itself.
    EXPECT_EQ(d.parameters, classic.parameters);
    EXPECT_EQ(d.notices, classic.notices);
}

}  // namespace
