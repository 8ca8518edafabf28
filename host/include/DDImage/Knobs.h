// Controls: the closure through which an operator declares its controls, and the host's control objects.
#pragma once

#include <string>
#include <vector>

#include "DDImage/Hash.h"

namespace DD {
namespace Image {

class Op;

// Kinds of control (the first argument of the closure).
enum KnobType : int {
    FILE_KNOB = 2,
    INT_KNOB = 3,
    ENUMERATION_KNOB = 4,  // an int index into a null-terminated list of item names (the extra)
    BOOL_KNOB = 6,
    DOUBLE_KNOB = 7,
    FLOAT_KNOB = 8,
    ARRAY_KNOB = 9,  // floats; the extra value is their count (1 when not given)
    XY_KNOB = 12,
    XYZ_KNOB = 13,
    FORMAT_KNOB = 17,
    COLOR_KNOB = 18,   // red, green, blue
    ACOLOR_KNOB = 19,  // red, green, blue, alpha
    TEXT_KNOB = 26,    // a divider when it has no name
    MULTILINE_STRING_KNOB = 28,
    SCRIPT_KNOB = 32  // a button
};

// What the bound member is (the second argument of the closure).
enum StoreType : int {
    DoublePtr = 0,
    FloatPtr = 1,
    StringPtr = 2,  // a const char* member; the host owns the characters
    IntPtr = 3,
    UnsignedIntPtr = 4,
    BoolPtr = 5,
    FormatPairPtr = 9,
    Custom = 18  // no value
};

class Knob {
public:
    typedef U64 FlagMask;
    static constexpr FlagMask STARTLINE = 0x1000;
    static constexpr FlagMask NO_ANIMATION = 0x100;

    Knob(Op* owner, int type, int store, void* pointer, const char* name, const char* label, const void* extra);

    const std::string& name() const { return name_; }
    const std::string& label() const { return label_; }
    int type() const { return type_; }
    int storeType() const { return store_; }
    void* pointer() const { return pointer_; }
    const void* extra() const { return extra_; }
    FlagMask flags() const { return flags_; }
    void set_flag(FlagMask f) { flags_ |= f; }
    Op* op() const { return owner_; }

    // Numbers a numeric control holds: 2 for XY, 3 for XYZ and colour, 4 for a colour with alpha, the extra
    // value for an array; 1 otherwise.
    int array_size() const;

    // The slider range a panel offers; values outside it are accepted. Without a range the host's own applies.
    bool has_range() const { return hasRange_; }
    double range_min() const { return rangeMin_; }
    double range_max() const { return rangeMax_; }
    void set_range(double minimum, double maximum);
    const std::string& tooltip() const { return tooltip_; }
    void set_tooltip(const std::string& text) { tooltip_ = text; }

    bool is(const char* name) const;
    // Sets a text control's value (the host keeps the characters and stores the pointer into the member).
    void set_text(const char* text);
    const char* get_text() const;
    // An enumeration's item names (its extra, a null-terminated list); empty for other controls.
    std::vector<std::string> enumerationItems() const;

    // Host side: parses text into the bound member, numbers in the classic locale. Bools true/false/1/0/on/off/
    // yes/no; XY "X Y" or "X,Y"; enumerations an item name or its index; formats "WxH", "W H", a standard format name
    // or the saved "w h x y r t pa [name]"
    // ("" and "0x0" are the empty format); buttons take any text. Returns false and fills error on a bad value.
    bool from_text(const std::string& text, std::string* error);
    // Host side: the value as text, as a script would save it.
    std::string to_text() const;
    // Host side: re-points a text member at the host's storage (called once when the control is declared).
    void adopt_default();

private:
    Op* owner_;
    int type_, store_;
    void* pointer_;
    std::string name_, label_;
    const void* extra_;
    FlagMask flags_ = 0;
    std::string text_;
    bool hasRange_ = false;
    double rangeMin_ = 0.0, rangeMax_ = 1.0;
    std::string tooltip_;
};

// The closure an operator's knobs() receives; one call per control declared.
class Knob_Closure {
public:
    virtual ~Knob_Closure() = default;
    virtual Knob* operator()(int knobType, int dataType, void* pointer, const char* name, const char* label,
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

// A menu of named items storing the chosen item's index; `items` is a null-terminated list that outlives the
// control.
inline Knob* Enumeration_knob(Knob_Callback f, int* index, const char* const* items, const char* name,
                              const char* label = nullptr) {
    return f(ENUMERATION_KNOB, IntPtr, index, name, label, items);
}

}  // namespace Image
}  // namespace DD
