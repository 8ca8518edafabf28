// Reading a shader file whole, as picked in the node's "shader_file" control.
#pragma once

#include <string>

// Replaces `text` with the whole content of the file at `path`, read in text mode with nothing added or
// trimmed, and returns true. Returns false and leaves `text` untouched when the file cannot be read (null or
// empty path, missing file, a directory, no permission, a read error). Prints nothing.
// Context: none. Threads: any.
bool readShaderFile(const char* path, std::string& text);
