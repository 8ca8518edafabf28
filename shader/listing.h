// The numbered listing of a text about to be compiled, as shown while the node's "debug" control is on.
#pragma once

#include <ostream>

// Writes one line "(N): line" per line of `text`, N counting from 0, each ended by std::endl. Lines split at
// each newline; a carriage return stays in its line; a final line without a newline is a line; an empty or
// null text writes nothing. The caller decides whether debug output is wanted.
// Context: none. Threads: any, with a stream of its own.
void printNumberedSource(std::ostream& out, const char* text);
