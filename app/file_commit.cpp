// Putting a finished file in place through a temporary file of its own.
#include "app/file_commit.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace app {

namespace {

// Temporary files being written, for removeTemporaryFiles, which may run in a signal handler: fixed slots,
// a path is complete before its slot reads as in use.
enum SlotState { kFree, kClaimed, kInUse };
struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
constexpr int kSlots = 16;
Slot gSlots[kSlots];

class TemporaryName {
public:
    explicit TemporaryName(const std::string& path) {
        if (path.size() >= sizeof(Slot::path)) return;
        for (int i = 0; i < kSlots; ++i) {
            int expected = kFree;
            if (gSlots[i].state.compare_exchange_strong(expected, kClaimed)) {
                std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
                gSlots[i].state.store(kInUse);
                slot_ = i;
                return;
            }
        }
    }
    ~TemporaryName() {
        if (slot_ >= 0) gSlots[slot_].state.store(kFree);
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;

private:
    int slot_ = -1;
};

std::mutex gRenameMutex;
bool gRenamesBarred = false;  // guarded by gRenameMutex
std::atomic<std::size_t> gRenamed{0};
// The paths of the latest commits with their numbers (1, 2, ...), guarded by gRenameMutex.
constexpr std::size_t kRecentCommits = 64;
std::deque<std::pair<std::size_t, std::string>> gRecent;

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// ".NAME.XXXXXXXXXXXX.tmp" beside the target, the X from the kernel's random source; the name is cut so the
// whole stays within the longest name a folder entry may have.
std::string randomTemporaryPath(const std::string& path) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    constexpr std::size_t kRandom = 12;
    const std::size_t room = NAME_MAX - (1 + 1 + kRandom + 4);
    if (base.size() > room) base.resize(room);
    unsigned char bytes[kRandom];
    std::size_t got = 0;
    while (got < kRandom) {
        const ssize_t n = getrandom(bytes + got, kRandom - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            // No random source: the exclusive creation still refuses any name that exists.
            for (std::size_t i = got; i < kRandom; ++i) bytes[i] = static_cast<unsigned char>(std::rand());
            got = kRandom;
        }
    }
    std::string name = dir + "." + base + ".";
    for (unsigned char b : bytes) name += kAlphabet[b % (sizeof kAlphabet - 1)];
    return name + ".tmp";
}

std::string bytesText(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

void removeTemporaryFiles() {
    for (Slot& slot : gSlots) {
        if (slot.state.load() == kInUse) unlink(slot.path);
    }
}

std::size_t barRenames() {
    gRenameMutex.lock();
    gRenamesBarred = true;
    return gRenamed.load();
}

std::size_t committedFiles() { return gRenamed.load(); }

bool committedSince(const std::string& path, std::size_t since) {
    for (const auto& [number, recent] : gRecent) {
        if (number > since && recent == path) return true;
    }
    return false;
}

void unbarRenames() {
    gRenamesBarred = false;
    gRenameMutex.unlock();
}

bool commitFile(const std::string& path, const void* data, std::size_t size, std::string* error) {
    const std::string prefix = "cannot write '" + path + "': ";
    int fd = -1;
    std::string temp;
    // Listed before it exists so that no moment leaves it unlisted; a name another file holds is never
    // created, and its listing ends with the attempt.
    std::unique_ptr<TemporaryName> listed;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = randomTemporaryPath(path);
        if (temp.size() >= sizeof(Slot::path)) {
            *error = prefix + std::strerror(ENAMETOOLONG);
            return false;
        }
        listed = std::make_unique<TemporaryName>(temp);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) break;
        const int why = errno;
        listed.reset();
        if (why != EEXIST) {
            const std::string folder = folderOf(path);
            *error = why == ENOENT ? prefix + "output folder '" + folder + "' does not exist"
                                   : prefix + "cannot create a file in '" + folder + "': " + std::strerror(why);
            return false;
        }
    }
    if (fd < 0) {
        *error = prefix + "no free temporary name in '" + folderOf(path) + "'";
        return false;
    }

    auto fail = [&](const std::string& why) {
        if (fd >= 0) ::close(fd);
        unlink(temp.c_str());
        *error = prefix + why;
        return false;
    };
    const char* bytes = static_cast<const char*>(data);
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int why = n < 0 ? errno : ENOSPC;
            return fail(std::string(std::strerror(why)) + " (" + std::to_string(written) + " of " + bytesText(size) +
                        " written)");
        }
        written += static_cast<std::size_t>(n);
    }
    // A file system that cannot sync this file says EINVAL; there is nothing more to flush then.
    if (fsync(fd) != 0 && errno != EINVAL)
        return fail(std::string(std::strerror(errno)) + " while flushing it to disk");
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(std::string(std::strerror(errno)) + " while closing it");

    std::lock_guard<std::mutex> lock(gRenameMutex);
    if (gRenamesBarred) return fail("the run is ending");
    if (std::rename(temp.c_str(), path.c_str()) != 0) return fail(std::strerror(errno));
    gRecent.emplace_back(++gRenamed, path);
    if (gRecent.size() > kRecentCommits) gRecent.pop_front();
    return true;
}

}  // namespace app
