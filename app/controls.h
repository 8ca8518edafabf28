// The controls of a node as `shaderwick render --list-controls` prints them, and the names an unknown control
// name is answered with.
#pragma once

#include <string>
#include <vector>

#include "DDImage/Knobs.h"
#include "DDImage/Op.h"

namespace app {

// One line per named control, in declaration order, in aligned columns: name, type, current value (quoted when it
// holds blanks or is empty; a long text shortened, with its line count), label in quotes, then the slider range
// ("0 to 4"), the choices of an enumeration ("auto|node|shadertoy") and the tooltip in parentheses when there
// are any.
std::string listControls(const DD::Image::Op& op);

// One named control as listControls shows it, its value as the node holds it (Knob::to_text) and its texts raw.
struct ControlInfo {
    std::string name, type, value, label, tooltip;
    bool hasRange = false;
    double rangeMin = 0, rangeMax = 0;
    std::vector<std::string> choices;  // an enumeration's items
};
std::vector<ControlInfo> describeControls(const DD::Image::Op& op);

// A control's type as listControls shows it: "float", "int", "xyz", "color", ...
const char* controlType(const DD::Image::Knob& knob);

// The names of every named control, in declaration order, separated by ", ".
std::string controlNames(const DD::Image::Op& op);

}  // namespace app
