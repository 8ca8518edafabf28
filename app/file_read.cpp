// Reading the files a run is given.
#include "app/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace app {

namespace {

// A limit that is a whole number of binary megabytes reads in MB, so 64 << 20 gives "larger than
// 64 MB". Any other limit, and zero, is given in bytes.
std::string tooLarge(std::size_t maxBytes) {
    constexpr std::size_t kMegabyte = std::size_t(1) << 20;
    if (maxBytes % kMegabyte == 0 && maxBytes > 0) return "larger than " + std::to_string(maxBytes >> 20) + " MB";
    return "larger than " + std::to_string(maxBytes) + " bytes";
}

}  // namespace

bool checkRegularFile(const std::string& path, std::string* why) {
    struct stat st;
    // stat follows links, so a link to a regular file passes. The answer holds only for this
    // moment, which is why readRegularFile tests the type again on the descriptor it has opened.
    if (stat(path.c_str(), &st) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = "not a file";
        return false;
    }
    if (access(path.c_str(), R_OK) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string* text, std::string* why) {
    if (path.empty()) {
        *why = std::strerror(ENOENT);
        return false;
    }
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat st;
    std::string out;
    bool ok = fstat(fd, &st) == 0;
    if (!ok) {
        *why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        ok = false;
        *why = "not a file";
    } else if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        ok = false;
        *why = tooLarge(maxBytes);
    }
    if (ok) {
        // The size passed the bound above, so this reserves at most maxBytes. It only saves
        // reallocation: the loop reads until the end of the file, whatever size was reported.
        out.reserve(static_cast<std::size_t>(st.st_size));
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                *why = std::strerror(errno);
                break;
            }
            // End of file is the one way out of the loop that leaves ok true. A file of exactly
            // maxBytes is accepted, since both size tests refuse only what exceeds the bound.
            if (n == 0) break;
            // A file that grows while it is read is held to the same bound.
            if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
                ok = false;
                *why = tooLarge(maxBytes);
                break;
            }
            out.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    // The caller's text changes only on success; a partial read is dropped with out.
    if (ok) *text = std::move(out);
    return ok;
}

}  // namespace app
