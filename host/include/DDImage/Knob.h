// A control of an operator, as the host keeps it: name, label, flags, range, tooltip and its bound value.
#pragma once

#include <string>
#include <vector>

#include "DDImage/Hash.h"

namespace DD {
namespace Image {

class Op;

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
    // or the saved "w h x y r t pa [name]" ("" and "0x0" are the empty format); channel sets "all", "none",
    // "rgba", "rgb", "alpha" or channel names ("rgba.red" or "red"; "-name" leaves one out); a channel its name or
    // "none"; buttons take any text. Returns false and fills error on a bad value.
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

}  // namespace Image
}  // namespace DD
