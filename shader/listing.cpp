// Numbered listing of a shader text; see listing.h.
#include "shader/listing.h"

#include <cstring>

// Writes a shader text with numbered lines by finding each newline and stepping past it, so a text
// ending in a newline gets no empty last entry.
void printNumberedSource(std::ostream& out, const char* text) {
    if (!text) return;
    int number = 0;
    for (const char* line = text; *line;) {
        const char* end = std::strchr(line, '\n');
        const std::size_t length = end ? static_cast<std::size_t>(end - line) : std::strlen(line);
        out << '(' << number++ << "): ";
        out.write(line, static_cast<std::streamsize>(length));
        out << std::endl;
        line += end ? length + 1 : length;
    }
}
