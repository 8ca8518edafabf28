// Listing a node's controls for the command line.
#include "app/controls.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "DDImage/Knobs.h"
#include "common/printable.h"

namespace app {

namespace {

using DD::Image::Knob;

// Both listings and controlType go through this one table, so a type has the same word wherever it
// is shown. DOUBLE_KNOB and FLOAT_KNOB share "float", and the two text kinds share "text". The
// results are string literals, so callers may keep the pointer; a type without a case comes out as
// "other" and never as null.
const char* typeName(int type) {
    using namespace DD::Image;
    switch (type) {
        case FILE_KNOB:
            return "file";
        case INT_KNOB:
            return "int";
        case ENUMERATION_KNOB:
            return "enumeration";
        case BOOL_KNOB:
            return "bool";
        case DOUBLE_KNOB:
        case FLOAT_KNOB:
            return "float";
        case ARRAY_KNOB:
            return "array";
        case XY_KNOB:
            return "xy";
        case XYZ_KNOB:
            return "xyz";
        case FORMAT_KNOB:
            return "format";
        case COLOR_KNOB:
            return "color";
        case ACOLOR_KNOB:
            return "color4";
        case TEXT_KNOB:
        case MULTILINE_STRING_KNOB:
            return "text";
        case SCRIPT_KNOB:
            return "button";
        case CHANNEL_MASK_KNOB:
            return "channels";
        case CHANNEL_KNOB:
            return "channel";
        default:
            return "other";
    }
}

// std::to_chars without a precision writes the shortest text that reads back as the same double,
// whatever the locale: 0.1 gives "0.1" and 4.0 gives "4". Should the buffer not suffice, the
// result is empty.
std::string number(double v) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// A value on one line: quoted with backslash escapes when it holds blanks, quotes or control characters (line ends
// among them), or is empty; a text of several lines is cut after its first 32 characters and followed by its line
// count.
std::string shownValue(const Knob& k) {
    // A knob with Custom storage is answered before to_text is called; describeControls leaves its
    // value empty instead of "-".
    if (k.storeType() == DD::Image::Custom) return "-";
    const std::string text = k.to_text();
    const bool plain =
        !text.empty() && text.find_first_of(" \"\\{}") == std::string::npos && !hasControlCharacters(text);
    if (plain) return text;
    constexpr std::size_t kShown = 32;
    // The limit applies to texts with a line end; a single line is shown whole however long it is.
    const std::size_t shown = text.find('\n') == std::string::npos ? text.size() : kShown;
    std::string head;
    std::size_t i = 0;
    for (; i < text.size() && i < shown; ++i) {
        const char c = text[i];
        // Quotes and backslashes are escaped here, the rest is left to printable below. The limit
        // counts characters of the source text, so an added backslash does not use up any of the
        // 32.
        if (c == '"' || c == '\\') head += '\\';
        head += c;
    }
    std::string quoted = "\"" + printable(head);
    // Characters left over mean the text was cut. "a\nb" fits in 32 characters, so it gets neither
    // the dots nor a line count.
    if (i < text.size()) quoted += "...";
    quoted += "\"";
    if (i < text.size()) {
        // A final line end closes the last line and does not open another: two line ends make
        // three lines when text follows the second, and two when nothing does.
        const std::size_t lines =
            static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + (text.back() == '\n' ? 0 : 1);
        quoted += " (" + std::to_string(lines) + (lines == 1 ? " line)" : " lines)");
    }
    return quoted;
}

// The parts keep a fixed order (range, choices, tooltip) and are joined by two spaces, the gap
// listControls puts between columns. With none of them the result is empty.
std::string extras(const Knob& k) {
    std::vector<std::string> parts;
    if (k.has_range()) parts.push_back(number(k.range_min()) + " to " + number(k.range_max()));
    if (k.type() == DD::Image::ENUMERATION_KNOB) {
        std::string items;
        for (const std::string& item : k.enumerationItems()) items += (items.empty() ? "" : "|") + item;
        parts.push_back(printable(items));
    }
    if (!k.tooltip().empty()) parts.push_back("(" + printable(k.tooltip()) + ")");
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "  ") + p;
    return out;
}

}  // namespace

// Works in two passes, because a column's width is known once every control has been seen: the
// first builds the cells and records the widest of each column, the second pads and joins them.
std::string listControls(const DD::Image::Op& op) {
    struct Line {
        std::string name, type, value, label, extra;
    };
    std::vector<Line> lines;
    std::size_t widths[4] = {};
    for (const auto& k : op.knob_list()) {
        if (k->name().empty()) continue;
        Line line{printable(k->name()), typeName(k->type()), shownValue(*k), "\"" + printable(k->label()) + "\"",
                  extras(*k)};
        widths[0] = std::max(widths[0], line.name.size());
        widths[1] = std::max(widths[1], line.type.size());
        widths[2] = std::max(widths[2], line.value.size());
        widths[3] = std::max(widths[3], line.label.size());
        lines.push_back(std::move(line));
    }
    std::string out;
    for (const Line& line : lines) {
        std::string text;
        const std::string* columns[] = {&line.name, &line.type, &line.value, &line.label};
        for (int c = 0; c < 4; ++c) {
            text += *columns[c];
            // The subtraction cannot go below zero, since each width is the maximum over these
            // same lines. With a widest name of 11, "speed" gets 11 - 5 + 2 = 8 blanks.
            text += std::string(widths[c] - columns[c]->size() + 2, ' ');
        }
        text += line.extra;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out += text + "\n";
    }
    return out;
}

// Skips unnamed knobs and keeps declaration order like listControls, but passes texts on without
// quoting, cutting or printable.
std::vector<ControlInfo> describeControls(const DD::Image::Op& op) {
    std::vector<ControlInfo> controls;
    for (const auto& k : op.knob_list()) {
        if (k->name().empty()) continue;
        ControlInfo c;
        c.name = k->name();
        c.type = typeName(k->type());
        c.value = k->storeType() == DD::Image::Custom ? std::string() : k->to_text();
        c.label = k->label();
        c.tooltip = k->tooltip();
        c.hasRange = k->has_range();
        // Both limits are copied whether or not the knob has a range, so a reader has to look at
        // hasRange first.
        c.rangeMin = k->range_min();
        c.rangeMax = k->range_max();
        if (k->type() == DD::Image::ENUMERATION_KNOB) c.choices = k->enumerationItems();
        controls.push_back(std::move(c));
    }
    return controls;
}

const char* controlType(const DD::Image::Knob& knob) { return typeName(knob.type()); }

std::string controlNames(const DD::Image::Op& op) {
    std::string names;
    for (const auto& k : op.knob_list()) {
        if (!k->name().empty()) names += (names.empty() ? "" : ", ") + k->name();
    }
    return names;
}

}  // namespace app
