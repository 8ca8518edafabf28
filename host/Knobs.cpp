// Control objects: the bound member, text parsing for the host's "set control from text", and text output.
#include "DDImage/Knobs.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "DDImage/ChannelSet.h"
#include "DDImage/Format.h"

namespace DD {
namespace Image {

namespace {

// The result is a view into the caller's text, so that text must outlive it. The casts to unsigned
// char matter because isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Splits on blanks and commas; a saved list may come wrapped in braces ("{10 2}").
std::vector<std::string_view> words(std::string_view s) {
    s = trim(s);
    // Only a matching pair of braces is dropped, so "{10 2" keeps its brace and fails later as a
    // number.
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
    std::vector<std::string_view> out;
    std::size_t i = 0;
    // A run of blanks and commas counts as one separator: "1, 2" and "1,,2" both give two words,
    // and no word is ever empty. The words are views into the text passed in.
    while (i < s.size()) {
        while (i < s.size() && (std::isspace(static_cast<unsigned char>(s[i])) || s[i] == ',')) ++i;
        std::size_t start = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != ',') ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// from_chars is locale-independent, which is what saved values need; it only lacks the leading '+'.
template <typename T>
bool parseNumber(std::string_view s, T* out) {
    s = trim(s);
    // "+5" becomes "5", while "+-5" and a lone "+" keep the sign and are then refused by
    // from_chars.
    if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
    if (s.empty()) return false;
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole word has to be used up, so "12px" fails, and so does "1.5" when T is an integer.
    // Values out of range set ec. On failure *out keeps its old value, which callers rely on.
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    *out = v;
    return true;
}

bool parseBool(std::string_view s, bool* out) {
    // Works on a lower-case copy, so "True" and "ON" are accepted too.
    std::string t(trim(s));
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "true" || t == "1" || t == "on" || t == "yes") {
        *out = true;
        return true;
    }
    if (t == "false" || t == "0" || t == "off" || t == "no") {
        *out = false;
        return true;
    }
    return false;
}

// "HD_1080", "1920x1080", "1920 1080", or the saved form "w h [x y r t] [pa] [name]"; "", "none" and "0x0"
// give the empty format.
bool parseFormat(std::string_view s, Format* out) {
    s = trim(s);
    // The length test keeps a lone quote, which is both first and last character, from being cut
    // as if it were a pair.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = trim(s.substr(1, s.size() - 2));
    if (s.empty() || s == "none") {
        *out = Format::None;
        return true;
    }
    // The whole text is tried as a standard name before it is split, so a name takes precedence
    // over any reading as numbers.
    if (const Format* f = Format::find(std::string(s))) {
        *out = *f;
        return true;
    }
    std::vector<std::string_view> w = words(s);
    if (w.size() == 1) {
        // One word must be a size with a cross: "1920x1080" splits into "1920" and "1080". Both
        // parts are views into the original text, so replacing w does not invalidate them.
        std::size_t cross = w[0].find_first_of("xX");
        if (cross == std::string_view::npos) return false;
        std::string_view a = w[0].substr(0, cross), b = w[0].substr(cross + 1);
        w = {a, b};
    }
    // Leading numbers: 2 (size), 3 (size, aspect), 6 (size, box) or 7 (size, box, aspect); then a name.
    std::size_t numbers = 0;
    double values[7] = {};
    while (numbers < w.size() && numbers < 7 && parseNumber(w[numbers], &values[numbers])) ++numbers;
    // Counting stops at the first word that is not wholly a number, or after seven. Four or five
    // numbers would be an incomplete box and are refused.
    if (numbers != 2 && numbers != 3 && numbers != 6 && numbers != 7) return false;
    // At most one word may follow the numbers, so a name given here cannot contain blanks.
    if (w.size() > numbers + 1) return false;
    int iv[6] = {};
    for (std::size_t i = 0; i < std::min<std::size_t>(numbers, 6); ++i) {
        // Sizes and box edges are parsed again as int, so "1920.5" is refused rather than
        // truncated. With three numbers the third is the aspect and is skipped here; with seven,
        // the limit of six leaves the aspect out.
        if (i < 2 || numbers >= 6) {
            int n = 0;
            if (!parseNumber(w[i], &n)) return false;
            iv[i] = n;
        }
    }
    // Only the size must not be negative; the box edges may be.
    if (iv[0] < 0 || iv[1] < 0)  // 0 x 0 is the empty format
        return false;
    double pa = 1.0;
    if (numbers == 3)
        pa = values[2];
    else if (numbers == 7)
        pa = values[6];
    // Written as a negated comparison so that NaN, which from_chars accepts, is refused along with
    // zero and negative aspects.
    if (!(pa > 0.0)) return false;
    Format f = numbers >= 6 ? Format(iv[0], iv[1], iv[2], iv[3], iv[4], iv[5], pa) : Format(iv[0], iv[1], pa);
    if (w.size() == numbers + 1) f.name(std::string(w.back()).c_str());
    *out = f;
    return true;
}

// Channel names as scripts write them; index = channel.
constexpr const char* kChannelNames[] = {"none", "rgba.red", "rgba.green", "rgba.blue", "rgba.alpha"};
constexpr const char* kShortChannelNames[] = {"none", "red", "green", "blue", "alpha"};
// Must match the length of both name tables, which parseChannel walks with the same index.
constexpr int kNamedChannels = 5;

bool parseChannel(std::string_view s, Channel* out) {
    s = trim(s);
    for (int z = 0; z < kNamedChannels; ++z) {
        if (s == kChannelNames[z] || s == kShortChannelNames[z]) {
            *out = static_cast<Channel>(z);
            return true;
        }
    }
    return false;
}

// "all", "none", "rgba", "rgb", "alpha", or channel names; "-name" takes a channel out of what came before.
bool parseChannelSet(std::string_view s, ChannelSet* out) {
    const std::vector<std::string_view> w = words(s);
    // An empty list is an error; an empty set has to be written as "none".
    if (w.empty()) return false;
    ChannelSet set;
    for (std::string_view word : w) {
        // A lone "-" is not taken as a removal and fails as an unknown name.
        const bool remove = word.size() > 1 && word.front() == '-';
        if (remove) word.remove_prefix(1);
        ChannelSet part;
        Channel z = Chan_Black;
        if (word == "all")
            part = Mask_All;
        else if (word == "none")
            part = Mask_None;
        else if (word == "rgba")
            part = Mask_RGBA;
        else if (word == "rgb")
            part = Mask_RGB;
        else if (parseChannel(word, &z))
            part = ChannelSet(z);
        else
            return false;
        // Words apply from left to right, so "rgba -alpha" leaves red, green and blue, while
        // "-alpha rgba" ends with all four.
        set = remove ? set - part : ChannelSet(set.value() | part.value());
    }
    *out = set;
    return true;
}

std::string channelSetText(const ChannelSet& set) {
    // Whole-set names are tried first; other sets become a braced list such as "{rgba.green}",
    // whose braces words() strips when it is read back.
    if (set == ChannelSet(Mask_All)) return "all";
    if (set.empty()) return "none";
    if (set == ChannelSet(Mask_RGBA)) return "rgba";
    if (set == ChannelSet(Mask_RGB)) return "rgb";
    if (set == ChannelSet(Mask_Alpha)) return "alpha";
    std::string text;
    for (Channel z : set) {
        text += text.empty() ? "{" : " ";
        text += z < kNamedChannels ? kChannelNames[z] : "channel" + std::to_string(static_cast<int>(z));
    }
    return text + "}";
}

// Also the size of the local array in from_text, so array_size must never return more than this.
constexpr int kMaxArraySize = 16;

// "expected a number", "expected three numbers, as "X Y Z" or "X,Y,Z"", ...
std::string expectedNumbers(std::size_t count, bool colour) {
    if (count == 1) return "expected a number";
    static const char* const kCounts[] = {"", "", "two", "three", "four"};
    const char* letters = colour ? "RGBA" : "XYZW";
    std::string spaced, commas;
    for (std::size_t i = 0; i < count && i < 4; ++i) {
        spaced += (i ? " " : "") + std::string(1, letters[i]);
        commas += (i ? "," : "") + std::string(1, letters[i]);
    }
    // Has to come before kCounts is read, since that table ends at index 4. With three colour
    // values the last line gives: expected three numbers, as "R G B" or "R,G,B".
    if (count > 4) return "expected " + std::to_string(count) + " numbers";
    return std::string("expected ") + kCounts[count] + " numbers, as \"" + spaced + "\" or \"" + commas + "\"";
}

template <typename T>
std::string numberText(T v) {
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back to the same value,
    // whatever the locale.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

}  // namespace

// The bound member is not touched here; adopt_default takes over a string's initial value. The
// meaning of extra depends on the type: a null-terminated list of item names for an enumeration,
// the element count for an array.
Knob::Knob(Op* owner, int type, int store, void* pointer, const char* name, const char* label, const void* extra)
    : owner_(owner),
      type_(type),
      store_(store),
      pointer_(pointer),
      name_(name ? name : ""),
      label_(label ? label : ""),
      extra_(extra) {}

bool Knob::is(const char* name) const { return name && name_ == name; }

int Knob::array_size() const {
    if (store_ != FloatPtr && store_ != DoublePtr) return 1;
    switch (type_) {
        case XY_KNOB:
            return 2;
        case XYZ_KNOB:
        case COLOR_KNOB:
            return 3;
        case ACOLOR_KNOB:
            return 4;
        case ARRAY_KNOB: {
            // The pointer carries the count itself and is never dereferenced. A count outside 1 to
            // 16 is treated as 1.
            const auto n = reinterpret_cast<std::intptr_t>(extra_);
            return n >= 1 && n <= kMaxArraySize ? static_cast<int>(n) : 1;
        }
        default:
            return 1;
    }
}

// The range is only recorded: from_text does not clamp or refuse numbers by it.
void Knob::set_range(double minimum, double maximum) {
    hasRange_ = true;
    rangeMin_ = minimum;
    rangeMax_ = maximum;
}

// Other stores go through from_text with the error dropped, so unreadable text leaves the value as
// it was. The two methods call each other but cannot loop, because from_text comes back here only
// for StringPtr.
void Knob::set_text(const char* text) {
    if (store_ != StringPtr) {
        from_text(text ? text : "", nullptr);
        return;
    }
    std::string copy(text ? text : "");  // text may point into text_ itself
    text_.swap(copy);
    // The swap can change the buffer, so the member is pointed at the current one each time. A
    // pointer read from it earlier must not be kept across this call.
    if (pointer_) *static_cast<const char**>(pointer_) = text_.c_str();
}

const char* Knob::get_text() const { return text_.c_str(); }

std::vector<std::string> Knob::enumerationItems() const {
    std::vector<std::string> items;
    if (type_ != ENUMERATION_KNOB || !extra_) return items;
    for (const char* const* item = static_cast<const char* const*>(extra_); *item; ++item) items.emplace_back(*item);
    return items;
}

// Moves the string the member initially points to into text_ and repoints the member there. A null
// default becomes "", so the member is not null afterwards.
void Knob::adopt_default() {
    if (store_ != StringPtr || !pointer_) return;
    const char* current = *static_cast<const char**>(pointer_);
    set_text(current);
}

// Each case parses into a local and writes the member only once the whole text is accepted, so a
// failure changes nothing. Without a bound member the text is still checked.
bool Knob::from_text(const std::string& text, std::string* error) {
    auto fail = [&](const char* expected) {
        if (error) *error = "bad value '" + text + "' for control '" + name_ + "': " + expected;
        return false;
    };
    // Handled before the store switch, where an int member would accept any integer instead of
    // only a listed item.
    if (type_ == ENUMERATION_KNOB) {
        // An item's name, or its index as a script may hold it.
        const std::vector<std::string> items = enumerationItems();
        const std::string_view wanted = trim(text);
        int v = -1;
        for (std::size_t i = 0; i < items.size() && v < 0; ++i)
            if (items[i] == wanted) v = static_cast<int>(i);
        // Names win over indexes, so an item called "2" is found by name first. With three items,
        // "2" otherwise selects the last and "3" is refused.
        if (v < 0 && (!parseNumber(wanted, &v) || v < 0 || v >= static_cast<int>(items.size()))) v = -1;
        if (v < 0) {
            std::string allowed;
            for (std::size_t i = 0; i < items.size(); ++i) allowed += (i == 0 ? "" : ", ") + items[i];
            // The temporary string lives until fail has returned, so passing its c_str is valid.
            return fail(("expected one of " + allowed + " (or an index from 0 to " +
                         std::to_string(items.empty() ? 0 : items.size() - 1) + ")")
                            .c_str());
        }
        if (pointer_) *static_cast<int*>(pointer_) = v;
        return true;
    }
    switch (store_) {
        case BoolPtr: {
            bool v = false;
            if (!parseBool(text, &v)) return fail("expected true, false, 1, 0, on, off, yes or no");
            if (pointer_) *static_cast<bool*>(pointer_) = v;
            return true;
        }
        case IntPtr: {
            int v = 0;
            if (!parseNumber(text, &v)) return fail("expected an integer");
            if (pointer_) *static_cast<int*>(pointer_) = v;
            return true;
        }
        case UnsignedIntPtr: {
            unsigned v = 0;
            // from_chars accepts a minus sign only for signed types, so "-1" is refused instead of
            // wrapping to a large value.
            if (!parseNumber(text, &v)) return fail("expected a non-negative integer");
            if (pointer_) *static_cast<unsigned*>(pointer_) = v;
            return true;
        }
        case FloatPtr:
        case DoublePtr: {
            std::vector<std::string_view> w = words(text);
            const std::size_t count = static_cast<std::size_t>(array_size());
            double v[kMaxArraySize] = {};
            // The number of words must match exactly; one number is not spread over the three
            // elements of an XYZ control.
            bool ok = w.size() == count;
            // Non-finite values and floats beyond the member's range are refused rather than stored.
            const double limit =
                store_ == FloatPtr ? std::numeric_limits<float>::max() : std::numeric_limits<double>::max();
            // Testing ok first ends the loop at the first bad word and keeps w[i] from being read
            // when there are too few words.
            for (std::size_t i = 0; ok && i < count; ++i)
                ok = parseNumber(w[i], &v[i]) && std::isfinite(v[i]) && std::fabs(v[i]) <= limit;
            if (!ok) return fail(expectedNumbers(count, type_ == COLOR_KNOB || type_ == ACOLOR_KNOB).c_str());
            // Runs only after every element has passed, so a bad third number cannot leave the
            // first two changed.
            for (std::size_t i = 0; pointer_ && i < count; ++i) {
                if (store_ == FloatPtr)
                    static_cast<float*>(pointer_)[i] = static_cast<float>(v[i]);
                else
                    static_cast<double*>(pointer_)[i] = v[i];
            }
            return true;
        }
        case StringPtr:
            set_text(text.c_str());
            return true;
        case FormatPairPtr: {
            Format f;
            if (!parseFormat(text, &f))
                return fail("expected a standard format name or a size such as 1920x1080 or \"1920 1080\"");
            if (pointer_) {
                auto* formats = static_cast<FormatPair*>(pointer_);
                // The empty format is passed on as a null pointer, whereas set() would make the
                // pair point at its own storage. to_text turns a null format into empty text,
                // which parseFormat reads as empty again.
                if (f.is_none())
                    formats->format(nullptr);
                else
                    formats->set(f);
            }
            return true;
        }
        case ChannelSetPtr: {
            ChannelSet set;
            if (!parseChannelSet(text, &set))
                return fail("expected all, none, rgba, rgb, alpha or channel names such as rgba.red");
            if (pointer_) *static_cast<ChannelSet*>(pointer_) = set;
            return true;
        }
        case ChannelPtr: {
            Channel z = Chan_Black;
            if (!parseChannel(text, &z)) return fail("expected none, rgba.red, rgba.green, rgba.blue or rgba.alpha");
            if (pointer_) *static_cast<Channel*>(pointer_) = z;
            return true;
        }
        case Custom:
            return true;  // buttons and dividers hold nothing; setting one only announces the change
        default:
            if (error) *error = "control '" + name_ + "' cannot be set from text";
            return false;
    }
}

// Without a bound member the result is empty, except that a bool reads "false" and a string
// control returns its own text_.
std::string Knob::to_text() const {
    if (type_ == ENUMERATION_KNOB) {
        // Saved as the item's name; an index outside the list as its number.
        if (!pointer_) return {};
        const int v = *static_cast<const int*>(pointer_);
        const std::vector<std::string> items = enumerationItems();
        // Saving the name keeps a stored choice valid when items are inserted or reordered.
        return v >= 0 && v < static_cast<int>(items.size()) ? items[static_cast<std::size_t>(v)] : numberText(v);
    }
    switch (store_) {
        case BoolPtr:
            return pointer_ && *static_cast<const bool*>(pointer_) ? "true" : "false";
        case IntPtr:
            return pointer_ ? numberText(*static_cast<const int*>(pointer_)) : std::string();
        case UnsignedIntPtr:
            return pointer_ ? numberText(*static_cast<const unsigned*>(pointer_)) : std::string();
        case FloatPtr:
        case DoublePtr: {
            if (!pointer_) return {};
            std::string s;
            for (int i = 0; i < array_size(); ++i) {
                if (i > 0) s += ' ';
                // Floats are formatted as float: 0.1f gives "0.1", while widening it to double
                // first would give "0.10000000149011612".
                s += store_ == FloatPtr ? numberText(static_cast<const float*>(pointer_)[i])
                                        : numberText(static_cast<const double*>(pointer_)[i]);
            }
            return s;
        }
        case StringPtr:
            // Returns the control's own copy, so a member repointed directly, without set_text,
            // does not show up here.
            return text_;
        case ChannelSetPtr:
            return pointer_ ? channelSetText(*static_cast<const ChannelSet*>(pointer_)) : std::string();
        case ChannelPtr: {
            if (!pointer_) return {};
            const int z = *static_cast<const Channel*>(pointer_);
            return z >= 0 && z < kNamedChannels ? kChannelNames[z] : "channel" + std::to_string(z);
        }
        case FormatPairPtr: {
            const Format* f = pointer_ ? static_cast<const FormatPair*>(pointer_)->format() : nullptr;
            if (!f || f->is_none()) return {};
            // The saved form: "w h x y r t pa [name]".
            std::string s = numberText(f->width()) + " " + numberText(f->height()) + " " + numberText(f->x()) + " " +
                            numberText(f->y()) + " " + numberText(f->r()) + " " + numberText(f->t()) + " " +
                            numberText(f->pixel_aspect());
            // Seven numbers come first, so parseFormat takes this eighth word as the name and the
            // box and aspect from the numbers, even when the name is a standard one.
            if (f->name()) s += std::string(" ") + f->name();
            return s;
        }
        default:
            return {};
    }
}

}  // namespace Image
}  // namespace DD
