// Small text helpers shared by the command's parts.
#pragma once

#include <cstddef>
#include <string>

namespace app {

// A library's or a process's message on one line: each line's trailing spaces and carriage returns dropped,
// empty lines left out, the rest joined with "; ".
std::string oneLine(const std::string& text);

// Reads a decimal int (optional leading '-') at text[*pos...] and moves *pos past it; locale-free. False, with
// *pos unchanged, when no int starts there or it is out of range.
bool readInt(const std::string& text, std::size_t* pos, int* value);

}  // namespace app
