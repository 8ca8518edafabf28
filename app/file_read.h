// Reading the files a run is given, without ever waiting on a special file (a FIFO, a device) or reading
// without bound.
#pragma once

#include <cstddef>
#include <string>

namespace app {

// The largest shader or camera file a run reads.
inline constexpr std::size_t kMaxTextFileBytes = std::size_t(64) << 20;

// True when path names (through links) a regular file this process may read. False with why filled:
// the system's reason, or "not a file".
bool checkRegularFile(const std::string& path, std::string* why);

// Reads a whole regular file of at most maxBytes into text. The file is opened without blocking and checked
// on the open descriptor, so a FIFO or device put in its place is refused before anything is read.
// False with why filled: the system's reason, "not a file" or "larger than N MB" (or N bytes).
bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string* text, std::string* why);

}  // namespace app
