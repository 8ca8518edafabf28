/*
 * Squeezes messages onto one line and reads integers at a moving position, with no state kept
 * between calls.
 */
#include "app/text.h"

#include <cctype>
#include <charconv>

namespace app {

std::string oneLine(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    // start may equal the size, which gives an empty last line that is dropped: "a \r\n\nb"
    // becomes "a; b".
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

bool readInt(const std::string& text, std::size_t* pos, int* value) {
    const char* begin = text.data() + *pos;
    const char* end = text.data() + text.size();
    if (begin == end || !(std::isdigit(static_cast<unsigned char>(*begin)) || *begin == '-')) return false;
    auto [next, ec] = std::from_chars(begin, end, *value);
    // A lone '-' passes the test above and is refused here, before *pos moves.
    if (ec != std::errc()) return false;
    *pos = static_cast<std::size_t>(next - text.data());
    return true;
}

}  // namespace app
