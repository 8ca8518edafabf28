// A fragment text's own uniforms that become the node's parameter controls: read from the text as the user
// wrote it, without OpenGL, so that the controls exist before any frame is rendered.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class ParameterType { Float, Int, Bool, Vec2, Vec3, Vec4 };

// Number of values of a type: 1 for float, int and bool, N for vecN.
int parameterComponents(ParameterType type);
// The GLSL type name: "float", "int", "bool", "vec2", "vec3", "vec4".
const char* parameterTypeName(ParameterType type);

struct ShaderParameter {
    std::string uniform;  // the name in the text
    std::string control;  // the control's name: the uniform's, or "u_" before it when that name is taken
    ParameterType type = ParameterType::Float;
    // The initializer's value, or zeros; an int or bool value is a whole number (bool: 0 or 1).
    std::array<double, 4> defaults{};
    // From the annotation.
    std::string label;  // empty: none
    std::string tooltip;
    bool hasRange = false;
    double minimum = 0.0, maximum = 1.0;
    bool color = false;  // vec3 and vec4 only
    int line = 0;        // 1-based line of the name

    bool operator==(const ShaderParameter& o) const;
};

struct ParameterDiscovery {
    std::vector<ShaderParameter> parameters;  // in the order of declaration
    std::vector<std::string> notices;         // one line each, for standard output
};

// Reads the uniform declarations at file scope of `text`: types float, int, bool, vec2, vec3, vec4, every name of
// a declaration (`uniform float a, b;`); arrays, samplers, matrices, other types and interface blocks are left
// out, and so are names for which isNodeName is true and a name declared a second time. Comments are skipped,
// and so are preprocessor lines and the lines of an `#if 0` block (up to its #else, #elif or #endif); the
// branches of other conditionals all count, as the preprocessor is not run. Braces are counted per branch (each
// branch starts from the depth before the conditional), so one function header written in two branches opens one
// body. Numbers are read in the "C" locale whatever the process's. Time and memory grow linearly with the text.
//
// Defaults: the initializer (`= 1.5`, `= -2`, `= true`, `= vec3(1.0, 0.5, 0.0)`, `= vec3(0.5)`, `= float(2)`),
// else zeros. A declaration whose initializer is anything else (an expression, a name) is no parameter: the
// shader keeps its own value; a notice says so.
//
// Annotation: a // comment after the last declaration on its line, fields separated by commas outside
// parentheses: `Label (tooltip)` as the first field, `min=NUMBER` and `max=NUMBER` (both, min below max; not on a
// bool), `color` (vec3 and vec4 only). A comment that does not fit is ignored whole, with a notice naming its
// line (control characters quoted as escapes).
//
// Control names: a name for which isTakenControl is true, or that an earlier parameter's control already has,
// gets "u_" before it (again, until it is free).
// Context: none. Threads: any.
ParameterDiscovery discoverParameters(const std::string& text, const std::function<bool(std::string_view)>& isNodeName,
                                      const std::function<bool(std::string_view)>& isTakenControl);
