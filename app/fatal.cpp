// The last line of a run that cannot end by returning. What runs in a signal handler uses only
// async-signal-safe calls (open, read, pread, write, unlink, raise) on fixed buffers.
#include "app/fatal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "app/file_commit.h"
#include "app/messages.h"

namespace app {

namespace {

std::atomic<bool> gHasFrame{false};
std::atomic<int> gFrame{0};
std::atomic<const char*> gStage{nullptr};
std::atomic<bool> gHasWriting{false};
std::atomic<int> gWritingFrame{0};
std::atomic<long> gWriterThread{0};
std::atomic<int> gSavedFd{-1};
std::atomic<int> gHeldFd{-1};
std::atomic<const char*> gHeldLabel{nullptr};
std::atomic<bool> gNormalEnd{false};
// The thread writing the last line (0: none yet); a second failure waits for the first to end the process.
std::atomic<long> gEndingThread{0};

long threadId() { return static_cast<long>(syscall(SYS_gettid)); }

// Claims the last line for this thread. False when another thread has it or this thread already wrote it.
bool claimEnding() {
    long expected = 0;
    return gEndingThread.compare_exchange_strong(expected, threadId());
}

// One line assembled in a fixed buffer and written with write(2).
class LineWriter {
public:
    explicit LineWriter(int fd) : fd_(fd) {}
    ~LineWriter() { flush(); }
    void put(const char* text) {
        for (; text && *text; ++text) putChar(*text);
    }
    void put(const char* text, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) putChar(text[i]);
    }
    // A text that may hold control characters (a path, a library's words), written out as escapes so that the
    // line stays one line.
    void putEscaped(const char* text) {
        for (; text && *text; ++text) putEscapedChar(*text);
    }
    void putEscapedChar(char c) {
        static const char kHex[] = "0123456789abcdef";
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) return putChar(c);
        putChar('\\');
        if (c == '\n') return putChar('n');
        if (c == '\r') return putChar('r');
        if (c == '\t') return putChar('t');
        putChar('x');
        putChar(kHex[u >> 4]);
        putChar(kHex[u & 15]);
    }
    void putInt(long long v) {
        char digits[24];
        int n = 0;
        const bool negative = v < 0;
        unsigned long long u =
            negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (negative) putChar('-');
        while (n) putChar(digits[--n]);
    }
    void putChar(char c) {
        if (n_ == sizeof buffer_) flush();
        buffer_[n_++] = c;
    }
    void flush() {
        std::size_t done = 0;
        while (done < n_) {
            const ssize_t w = ::write(fd_, buffer_ + done, n_ - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
        n_ = 0;
    }

private:
    int fd_;
    char buffer_[512];
    std::size_t n_ = 0;
};

// True when the held text has anything but blanks.
bool holdsText(int heldFd) {
    static char chunk[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(heldFd, chunk, sizeof chunk, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] != '\n' && chunk[i] != '\r' && chunk[i] != ' ' && chunk[i] != '\t') return true;
        }
        offset += n;
    }
}

// Copies the held text into the line with its line ends folded: lines joined by "; ", blank lines and
// trailing blanks left out.
void foldHeldText(LineWriter& line, int heldFd) {
    static char chunk[4096];
    static char pendingBlanks[256];
    std::size_t blanks = 0;
    bool any = false, lineHasText = false;
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(heldFd, chunk, sizeof chunk, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        offset += n;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = chunk[i];
            if (c == '\n') {
                lineHasText = false;
                blanks = 0;
                continue;
            }
            if (c == '\r' || c == ' ' || c == '\t') {
                if (lineHasText && blanks < sizeof pendingBlanks) pendingBlanks[blanks++] = c == '\r' ? ' ' : c;
                continue;
            }
            if (!lineHasText) {
                if (any) line.put("; ");
                lineHasText = true;
                any = true;
            } else if (blanks) {
                line.put(pendingBlanks, blanks);
            }
            blanks = 0;
            line.putEscapedChar(c);
        }
    }
}

// Writes "shaderwick: error: [frame N: ]CAUSE[DETAIL][ while STAGE][; frame M not written[, NOTE]][ [LABEL: HELD]]"
// and a line end to the real standard error. detail may be null. One frame may be written on the writer's
// thread while the next one renders: the line blames the frame given, else the one being written when
// blameWriting (a signal from outside, a failure on the writer's thread), else the one being rendered; the
// other of the two is named after it, as not written.
void writeLastLine(const char* cause, const char* detail, bool blameWriting, const int* frame = nullptr) {
    const int saved = gSavedFd.load();
    const int fd = saved >= 0 ? saved : STDERR_FILENO;
    const bool rendering = gHasFrame.load();
    const int renderFrame = gFrame.load();
    const char* stage = gStage.load();
    const bool writing = gHasWriting.load();
    const int writeFrame = gWritingFrame.load();
    // A closed pipe or a file at its size limit on standard error must not end the process before the
    // temporary files go, nor with another signal's status.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    LineWriter line(fd);
    // A progress line rewritten in place may stand on the terminal.
    if (isatty(fd) == 1) line.put("\r\x1b[K");
    line.put(msg::cli::kErrorPrefix);
    bool blamed = true;
    int blame = 0;
    if (frame)
        blame = *frame;
    else if (writing && (blameWriting || !rendering))
        blame = writeFrame;
    else if (rendering)
        blame = renderFrame;
    else
        blamed = false;
    if (blamed) {
        line.put("frame ");
        line.putInt(blame);
        line.put(": ");
    }
    line.putEscaped(cause);
    line.putEscaped(detail);
    const bool blameIsWritten = blamed && writing && writeFrame == blame;
    const bool blameIsRendered = blamed && rendering && renderFrame == blame;
    if (blameIsWritten) {
        line.put(" while ");
        line.put(kWritingTheFile);
    } else if (blameIsRendered && stage) {
        line.put(" while ");
        line.put(stage);
    }
    if (blamed && writing && rendering && writeFrame != renderFrame) {
        if (blameIsWritten) {
            line.put("; frame ");
            line.putInt(renderFrame);
            line.put(" not written");
            if (stage == kAwaitingWrite) {
                line.put(", rendered and waiting");
            } else if (stage) {
                line.put(", stopped while ");
                line.put(stage);
            }
        } else if (blameIsRendered) {
            line.put("; frame ");
            line.putInt(writeFrame);
            line.put(" not written, stopped while ");
            line.put(kWritingTheFile);
        }
    }
    const int held = gHeldFd.load();
    if (held >= 0 && holdsText(held)) {
        const char* label = gHeldLabel.load();
        line.put(" [");
        line.put(label ? label : "held");
        line.put(": ");
        foldHeldText(line, held);
        line.put("]");
    }
    line.putChar('\n');
}

bool onWriterThread() { return gWriterThread.load() == threadId(); }

const char* signalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
        case SIGPIPE:
            return "SIGPIPE";
        case SIGXFSZ:
            return "SIGXFSZ";
        default:
            return "a signal";
    }
}

// The file name of the mapping of /proc/self/maps that holds address, into name. False when none does.
bool mappingOf(std::uintptr_t address, char* name, std::size_t capacity) {
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    static char buffer[8192];
    static char line[1024];
    std::size_t lineLength = 0;
    bool found = false;
    auto parseLine = [&](const char* text, std::size_t length) {
        // "start-end perms offset dev inode    path"
        std::uintptr_t start = 0, end = 0;
        std::size_t i = 0;
        auto hex = [&](std::uintptr_t* v) {
            while (i < length) {
                const char c = text[i];
                int d;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else
                    break;
                *v = *v * 16 + static_cast<std::uintptr_t>(d);
                ++i;
            }
        };
        hex(&start);
        if (i >= length || text[i] != '-') return;
        ++i;
        hex(&end);
        if (address < start || address >= end) return;
        // The path is the sixth field.
        int field = 1;
        while (i < length && field < 6) {
            while (i < length && text[i] != ' ') ++i;
            while (i < length && text[i] == ' ') ++i;
            ++field;
        }
        if (i >= length) return;
        std::size_t base = i;
        for (std::size_t j = i; j < length; ++j) {
            if (text[j] == '/') base = j + 1;
        }
        std::size_t n = 0;
        for (std::size_t j = base; j < length && n + 1 < capacity; ++j) name[n++] = text[j];
        name[n] = '\0';
        found = n > 0;
    };
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && !found; ++i) {
            if (buffer[i] == '\n') {
                parseLine(line, lineLength);
                lineLength = 0;
            } else if (lineLength < sizeof line) {
                line[lineLength++] = buffer[i];
            }
        }
        if (found) break;
    }
    ::close(fd);
    return found;
}

bool contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// OpenGL drivers and what they are built on: Mesa's DRI and Gallium drivers and its compiler (LLVM), the
// GL dispatch libraries, and vendors' drivers.
bool isDriverLibrary(const char* name) {
    static const char* const kParts[] = {"dri",    "gallium", "LLVM", "libGL",  "glapi", "swrast",
                                         "nvidia", "radeon",  "iris", "amdgpu", "mesa"};
    for (const char* part : kParts) {
        if (contains(name, part)) return true;
    }
    return false;
}

std::uintptr_t programCounter(void* context) {
    if (!context) return 0;
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

void onCrash(int sig, siginfo_t*, void* context) {
    if (!claimEnding()) {
        if (gEndingThread.load() != threadId()) {
            // Another thread is writing the last line and ends the process.
            for (;;) pause();
        }
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    static char library[256];
    const bool known = sig != SIGABRT && mappingOf(programCounter(context), library, sizeof library);
    const char* cause = "crash";
    if (known && isDriverLibrary(library))
        cause = "crash in the OpenGL driver";
    else if (known && contains(library, "Shaderwick"))
        cause = "crash in the node";
    else if (sig == SIGABRT)
        cause = "aborted";
    static char detail[320];
    std::size_t n = 0;
    auto add = [&](const char* text) {
        for (; *text && n + 1 < sizeof detail; ++text) detail[n++] = *text;
    };
    add(" (");
    add(signalName(sig));
    if (known) {
        add(" in ");
        add(library);
    }
    add(")");
    detail[n] = '\0';
    writeLastLine(cause, detail, onWriterThread());
    removeTemporaryFiles();
    // Ends with the signal's own status once the handler returns and the signal is unblocked.
    signal(sig, SIG_DFL);
    raise(sig);
}

// What ends a run from outside, or a limit the system sets, as the line says it.
const char* interruptCause(int sig) {
    switch (sig) {
        case SIGXFSZ:
            return "file size limit reached";
        case SIGPIPE:
            return "output pipe closed";
        default:
            return "interrupted";
    }
}

void onInterrupt(int sig) {
    if (claimEnding()) {
        static char detail[32];
        std::size_t n = 0;
        detail[n++] = ' ';
        detail[n++] = '(';
        for (const char* p = signalName(sig); *p; ++p) detail[n++] = *p;
        detail[n++] = ')';
        detail[n] = '\0';
        writeLastLine(interruptCause(sig), detail, true);
        removeTemporaryFiles();
    } else if (gEndingThread.load() != threadId()) {
        for (;;) pause();
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string heldText() {
    std::string text;
    const int held = gHeldFd.load();
    if (held < 0) return text;
    char chunk[4096];
    off_t offset = 0;
    ssize_t n;
    while ((n = pread(held, chunk, sizeof chunk, offset)) > 0) {
        text.append(chunk, static_cast<std::size_t>(n));
        offset += n;
    }
    return text;
}

// A library called exit (Xlib does, on an X error or when the display is gone); its complaint is in the
// held text.
void onExit() {
    if (gNormalEnd.load() || !claimEnding()) return;
    const std::string held = heldText();
    const char* cause = "ended by a library";
    if (held.find("X Error of failed request") != std::string::npos)
        cause = "X error";
    else if (held.find("fatal IO error") != std::string::npos || held.find("X connection to") != std::string::npos ||
             held.find("XIO") != std::string::npos)
        cause = "display lost";
    writeLastLine(cause, nullptr, onWriterThread());
    removeTemporaryFiles();
    // The libraries' own exit handlers would talk to a display that may be gone.
    _exit(1);
}

void onTerminate() {
    std::string cause = "unexpected failure";
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::bad_alloc&) {
            cause = "out of memory";
        } catch (const std::exception& x) {
            cause += std::string(": ") + x.what();
        } catch (...) {
        }
    }
    endRun(cause, 1);
}

[[noreturn]] void endRunForFrame(int frame, const std::string& cause) {
    if (!claimEnding()) {
        if (gEndingThread.load() != threadId()) {
            for (;;) pause();
        }
        _exit(1);
    }
    writeLastLine(cause.c_str(), nullptr, false, &frame);
    removeTemporaryFiles();
    _exit(1);
}

// The time limits: one watcher thread, started with the first limit, kept for the process.
struct FrameTimer {
    struct Frame {
        int frame;
        std::string path;
        std::chrono::steady_clock::time_point deadline;
        std::size_t committedAtStart;
        std::string cause;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Frame> frames;  // those being timed
    bool started = false;

    void watch() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return !frames.empty(); });
            auto first = std::min_element(frames.begin(), frames.end(),
                                          [](const Frame& a, const Frame& b) { return a.deadline < b.deadline; });
            const int frame = first->frame;
            const auto deadline = first->deadline;
            // Any change wakes the watcher, which then looks for the earliest deadline again.
            changed.wait_until(lock, deadline);
            if (std::chrono::steady_clock::now() < deadline) continue;
            const auto expired = std::find_if(frames.begin(), frames.end(), [&](const Frame& f) {
                return f.frame == frame && f.deadline == deadline;
            });
            if (expired == frames.end()) continue;
            // The lock stays held from here: the frame cannot be declared finished meanwhile.
            barRenames();
            if (committedSince(expired->path, expired->committedAtStart)) {
                // Its file is in place: the frame is complete.
                unbarRenames();
                frames.erase(expired);
                continue;
            }
            endRunForFrame(frame, expired->cause);
        }
    }
};

FrameTimer& frameTimer() {
    // Never destroyed: its thread may still wait on it while the process exits.
    static FrameTimer* timer = new FrameTimer;
    return *timer;
}

std::string secondsText(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

}  // namespace

void installFatalHandlers() {
    // A stack of its own for the crash handler: a stack overflow in a compiler leaves none.
    static char altStack[1 << 16];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    sigaltstack(&ss, nullptr);

    struct sigaction crash {};
    crash.sa_sigaction = onCrash;
    crash.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&crash.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &crash, nullptr);

    // A signal ignored when the run starts stays ignored: nohup's SIGHUP, a shell's SIGINT and SIGQUIT for a
    // job in the background, a file size limit met as a failed write (EFBIG) instead of a signal.
    struct sigaction interrupt {};
    interrupt.sa_handler = onInterrupt;
    sigemptyset(&interrupt.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
        struct sigaction before {};
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(sig, &interrupt, nullptr);
    }

    std::atexit(onExit);
    std::set_terminate(onTerminate);
}

void handleExitsBeforeLibraries() { std::atexit(onExit); }

void markNormalEnd() { gNormalEnd.store(true); }

void markRunStart() { gNormalEnd.store(false); }

void setFatalFrame(int frame) {
    gFrame.store(frame);
    gHasFrame.store(true);
}

void clearFatalFrame() { gHasFrame.store(false); }

const char kWritingTheFile[] = "writing the file";
const char kAwaitingWrite[] = "waiting for the file of the frame before it";

void setWritingFrame(int frame) {
    gWritingFrame.store(frame);
    gHasWriting.store(true);
}

void clearWritingFrame() { gHasWriting.store(false); }

void markWriterThread() { gWriterThread.store(threadId()); }

FatalStage::FatalStage(const char* stage) : previous_(gStage.exchange(stage)) {}

FatalStage::~FatalStage() { gStage.store(previous_); }

void FatalStage::change(const char* stage) { gStage.store(stage); }

void holdStandardError(int savedFd, int heldFd, const char* label) {
    gHeldLabel.store(label);
    gSavedFd.store(savedFd);
    gHeldFd.store(heldFd);
}

void releaseStandardError() {
    gHeldFd.store(-1);
    gSavedFd.store(-1);
}

void startFrameTimer(int frame, const std::string& path, double seconds) {
    if (!(seconds > 0)) return;
    FrameTimer& timer = frameTimer();
    std::lock_guard<std::mutex> lock(timer.mutex);
    if (!timer.started) {
        std::thread([&timer] { timer.watch(); }).detach();
        timer.started = true;
    }
    const auto limit =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    timer.frames.push_back({frame, path, std::chrono::steady_clock::now() + limit, committedFiles(),
                            "not finished within the time limit of " + secondsText(seconds) + " s (--timeout)"});
    timer.changed.notify_all();
}

void stopFrameTimer(int frame) {
    FrameTimer& timer = frameTimer();
    std::lock_guard<std::mutex> lock(timer.mutex);
    const auto end = std::remove_if(timer.frames.begin(), timer.frames.end(),
                                    [frame](const FrameTimer::Frame& f) { return f.frame == frame; });
    if (end == timer.frames.end()) return;
    timer.frames.erase(end, timer.frames.end());
    timer.changed.notify_all();
}

void endRun(const std::string& cause, int status) {
    if (!claimEnding()) {
        if (gEndingThread.load() != threadId()) {
            for (;;) pause();
        }
        _exit(status);
    }
    writeLastLine(cause.c_str(), nullptr, onWriterThread());
    removeTemporaryFiles();
    _exit(status);
}

}  // namespace app
