// Declaring controls: the knob closure an operator's knobs() receives and the functions that call it, one per
// kind of control.
#pragma once

#include <cstdint>
#include <string>

#include "DDImage/Knob.h"
#include "DDImage/Store.h"

namespace DD {
namespace Image {

class FormatPair;

// Kinds of control (the first argument of the closure).
enum KnobType : int {
    FILE_KNOB = 2,
    INT_KNOB = 3,
    ENUMERATION_KNOB = 4,  // an int index into a null-terminated list of item names (the extra)
    BOOL_KNOB = 6,
    DOUBLE_KNOB = 7,
    FLOAT_KNOB = 8,
    ARRAY_KNOB = 9,          // floats; the extra value is their count (1 when not given)
    CHANNEL_MASK_KNOB = 10,  // a set of channels
    CHANNEL_KNOB = 11,       // one channel, or none
    XY_KNOB = 12,
    XYZ_KNOB = 13,
    FORMAT_KNOB = 17,
    COLOR_KNOB = 18,   // red, green, blue
    ACOLOR_KNOB = 19,  // red, green, blue, alpha
    TEXT_KNOB = 26,    // a divider when it has no name
    MULTILINE_STRING_KNOB = 28,
    SCRIPT_KNOB = 32  // a button
};

// Names, labels and enumeration items as the knob functions take them.
typedef const char* NAME;
typedef const char* LABEL;
typedef const char* const* ENUM_LABELS;

enum FileKnob_Type { Normal_File = 0 };

// The closure an operator's knobs() receives; each knob function below is one call of it.
class Knob_Closure {
public:
    virtual ~Knob_Closure() = default;
    virtual Knob* operator()(int knobType, StoreType dataType, void* pointer, const char* name, const char* label,
                             const void* extra) = 0;
    // Act on the control declared last.
    virtual void setFlags(Knob::FlagMask flags) = 0;
    virtual void setRange(double /*minimum*/, double /*maximum*/) {}
    virtual void setTooltip(const char* /*text*/) {}
};

typedef Knob_Closure& Knob_Callback;

inline void SetFlags(Knob_Callback f, Knob::FlagMask flags) { f.setFlags(flags); }
inline void SetRange(Knob_Callback f, double minimum, double maximum) { f.setRange(minimum, maximum); }
inline void Tooltip(Knob_Callback f, const char* text) { f.setTooltip(text); }
inline void Tooltip(Knob_Callback f, const std::string& text) { f.setTooltip(text.c_str()); }

// A format chosen from the host's list, stored as a pair (format and full-size format).
inline Knob* Format_knob(Knob_Callback f, FormatPair* p, NAME n, LABEL l = nullptr) {
    return f(FORMAT_KNOB, FormatPairPtr, p, n, l, nullptr);
}
inline Knob* Bool_knob(Knob_Callback f, bool* p, NAME n, LABEL l = nullptr) {
    return f(BOOL_KNOB, BoolPtr, p, n, l, nullptr);
}
inline Knob* Int_knob(Knob_Callback f, int* p, NAME n, LABEL l = nullptr) {
    return f(INT_KNOB, IntPtr, p, n, l, nullptr);
}
inline Knob* Float_knob(Knob_Callback f, float* p, NAME n, LABEL l = nullptr) {
    return f(FLOAT_KNOB, FloatPtr, p, n, l, nullptr);
}
// A file name; the host owns the characters and points the member at them.
inline Knob* File_knob(Knob_Callback f, const char** p, NAME n, LABEL l = nullptr, FileKnob_Type type = Normal_File) {
    return f(FILE_KNOB, StringPtr, p, n, l, reinterpret_cast<const void*>(static_cast<std::intptr_t>(type)));
}
// A text box of the given number of lines; the host owns the characters.
inline Knob* Multiline_String_knob(Knob_Callback f, const char** p, NAME n, LABEL l = nullptr, int lines = 5) {
    return f(MULTILINE_STRING_KNOB, StringPtr, p, n, l,
             reinterpret_cast<const void*>(static_cast<std::intptr_t>(lines)));
}
// A line of text in the panel, without a value.
inline Knob* Text_knob(Knob_Callback f, const char* text) {
    return f(TEXT_KNOB, Custom, nullptr, nullptr, text, nullptr);
}
// A horizontal line across the panel, with an optional label.
inline Knob* Divider(Knob_Callback f, LABEL label = nullptr) {
    return f(TEXT_KNOB, Custom, nullptr, nullptr, label, nullptr);
}
inline Knob* Button(Knob_Callback f, NAME n, LABEL l = nullptr) {
    return f(SCRIPT_KNOB, Custom, nullptr, n, l, nullptr);
}
inline Knob* XY_knob(Knob_Callback f, float* p, NAME n, LABEL l, Knob* parent = nullptr) {
    return f(XY_KNOB, FloatPtr, p, n, l, parent);
}
inline Knob* XYZ_knob(Knob_Callback f, float* p, NAME n, LABEL l = nullptr, Knob* parent = nullptr) {
    return f(XYZ_KNOB, FloatPtr, p, n, l, parent);
}
inline Knob* Color_knob(Knob_Callback f, float* p, NAME n, LABEL l = nullptr) {
    return f(COLOR_KNOB, FloatPtr, p, n, l, nullptr);
}
inline Knob* AColor_knob(Knob_Callback f, float* p, NAME n, LABEL l = nullptr) {
    return f(ACOLOR_KNOB, FloatPtr, p, n, l, nullptr);
}
// dim floats side by side.
inline Knob* MultiFloat_knob(Knob_Callback f, float* p, int dim, NAME n, LABEL l = nullptr) {
    return f(ARRAY_KNOB, FloatPtr, p, n, l, reinterpret_cast<const void*>(static_cast<std::intptr_t>(dim)));
}
// A menu of named items storing the chosen item's index; `items` is a null-terminated list that outlives the
// control.
inline Knob* Enumeration_knob(Knob_Callback f, int* p, ENUM_LABELS items, NAME n, LABEL l = nullptr) {
    return f(ENUMERATION_KNOB, IntPtr, p, n, l, items);
}

}  // namespace Image
}  // namespace DD
