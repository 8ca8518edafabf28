// Putting a finished file in place through a temporary file of its own.
#include "app/file_commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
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

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandom = 12;
constexpr char kSuffix[] = ".tmp";
constexpr std::size_t kSuffixLength = sizeof kSuffix - 1;

bool isTagChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// This host's name as temporary names carry it: at most 64 characters, any but letters, digits, '-', '_' and
// '.' written as '_'.
const std::string& hostTag() {
    static const std::string tag = [] {
        char name[256] = {};
        std::string text = gethostname(name, sizeof name - 1) == 0 && name[0] ? name : "localhost";
        if (text.size() > 64) text.resize(64);
        for (char& c : text) {
            if (!isTagChar(c)) c = '_';
        }
        return text;
    }();
    return tag;
}

// ".NAME.HOST.PID.XXXXXXXXXXXX.tmp" beside the target, the X from the kernel's random source: the host and the
// process tell a later run whether the file's writer still lives. NAME is cut so that the whole stays within
// the longest name a folder entry may have.
std::string randomTemporaryPath(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string owner = hostTag() + "." + std::to_string(getpid());
    const std::size_t room = NAME_MAX - (1 + 1 + owner.size() + 1 + kRandom + kSuffixLength);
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
    std::string name = dir + "." + base + "." + owner + ".";
    for (unsigned char b : bytes) name += kAlphabet[b % (sizeof kAlphabet - 1)];
    return name + kSuffix;
}

bool processLives(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

std::string bytesText(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

bool parseTemporaryName(const std::string& name, TemporaryNameParts* parts) {
    const std::string& host = hostTag();
    // "." NAME "." HOST "." PID "." RANDOM ".tmp", read from its end.
    const std::size_t minimum = 1 + 1 + 1 + host.size() + 1 + 1 + 1 + kRandom + kSuffixLength;
    if (name.size() < minimum || name[0] != '.' ||
        name.compare(name.size() - kSuffixLength, kSuffixLength, kSuffix) != 0) {
        return false;
    }
    std::size_t end = name.size() - kSuffixLength;
    for (std::size_t i = end - kRandom; i < end; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    end -= kRandom;
    if (name[end - 1] != '.') return false;
    --end;
    std::size_t digits = end;
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    if (digits == end || end - digits > 9 || name[digits] == '0' || digits == 0 || name[digits - 1] != '.') {
        return false;
    }
    const long pid = std::stol(name.substr(digits, end - digits));
    end = digits - 1;
    // The host must be this one's, after a dot that ends a name of at least one character.
    if (end < host.size() + 3 || name.compare(end - host.size(), host.size(), host) != 0 ||
        name[end - host.size() - 1] != '.') {
        return false;
    }
    end -= host.size() + 1;
    parts->target = name.substr(1, end - 1);
    parts->pid = static_cast<pid_t>(pid);
    parts->cut = name.size() == NAME_MAX;
    return true;
}

std::size_t removeLeftoverTemporaryFiles(const std::string& folder,
                                         const std::function<bool(const std::string&, bool)>& belongs) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    std::size_t removed = 0;
    const pid_t self = getpid();
    while (const dirent* entry = readdir(dir)) {
        TemporaryNameParts parts;
        if (!parseTemporaryName(entry->d_name, &parts) || parts.pid == self || processLives(parts.pid)) continue;
        if (!belongs(parts.target, parts.cut)) continue;
        struct stat st;
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (unlinkat(dirfd(dir), entry->d_name, 0) == 0) ++removed;
    }
    closedir(dir);
    return removed;
}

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
