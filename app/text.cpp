#include "app/text.h"

#include <cctype>
#include <charconv>

namespace app {

std::string oneLine(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) out += (out.empty() ? "" : "; ") + line;
        start = end + 1;
    }
    return out;
}

std::string escapeControls(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

bool readInt(const std::string& text, std::size_t* pos, int* value) {
    const char* begin = text.data() + *pos;
    const char* end = text.data() + text.size();
    if (begin == end || !(std::isdigit(static_cast<unsigned char>(*begin)) || *begin == '-')) return false;
    auto [next, ec] = std::from_chars(begin, end, *value);
    if (ec != std::errc()) return false;
    *pos = static_cast<std::size_t>(next - text.data());
    return true;
}

}  // namespace app
