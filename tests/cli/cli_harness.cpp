// Running the shaderwick executable in tests.
#include "cli_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace cli {

namespace fs = std::filesystem;

// Splits at newlines, so "a\nb\n" gives two entries, with no empty one for the final newline;
// empty output gives an empty list.
std::vector<std::string> RunResult::errLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> RunResult::errLinesAfterDiagnostics(const std::string& path) const {
    std::vector<std::string> lines = errLines();
    // Calling rfind with position 0 is a starts-with test. With path "x.frag", the lines
    // "x.frag:3: error" and "shaderwick: failed" leave only the second. When no line starts with
    // "shaderwick: ", find_if gives the end and the whole list is erased.
    if (!lines.empty() && lines[0].rfind(path + ":", 0) == 0) {
        auto first = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& line) { return line.rfind("shaderwick: ", 0) == 0; });
        lines.erase(lines.begin(), first);
    }
    return lines;
}

// A file that cannot be opened gives "", the same as an empty one, so callers cannot tell the two
// apart here.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

RunOptions fileSizeLimit(long bytes) {
    RunOptions limited;
    // Runs between fork and exec, and both settings survive exec. With SIGXFSZ ignored, a write
    // past the limit fails with an error instead of killing the program. The limit also covers the
    // capture files of runProgram, so output longer than `bytes` is cut as well.
    limited.inChild = [bytes] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit size{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        setrlimit(RLIMIT_FSIZE, &size);
    };
    return limited;
}

namespace {

// Waits (a bounded while) until every thread of the process has stopped: a stop is delivered, not done, when
// kill returns.
void waitUntilStopped(int pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // 2000 rounds of 500 microseconds bound the wait at a little over a second; after that it
    // returns even if a thread still runs.
    for (int i = 0; i < 2000; ++i) {
        bool all = true;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(tasks, ec)) {
            std::ifstream in(entry.path() / "stat");
            std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // "pid (name) S ...": the state follows the name's closing parenthesis.
            const std::size_t close = stat.rfind(')');
            // A thread that ended between the listing and the read gives an empty text and is
            // passed over, not counted as running.
            if (close == std::string::npos || close + 2 >= stat.size()) continue;
            const char state = stat[close + 2];
            if (state != 'T' && state != 't') all = false;
        }
        // An error here means the task folder could not be listed, as when the process is gone, so
        // there is nothing to wait for.
        if (all || ec) return;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

}  // namespace

// The returned function is meant for RunOptions::whileRunning, so it runs on the watcher thread of
// runProgram. `caught` must outlive the run; runProgram joins that thread before it returns, so it
// can be read afterwards. It keeps its old value when no temporary was caught.
std::function<void(int pid)> signalWhileWriting(const std::string& folder, int sig, std::string* caught) {
    return [folder, sig, caught](int pid) {
        const auto temporary = [&folder]() -> std::string {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(folder, ec)) {
                const std::string name = entry.path().filename().string();
                // A write under way: the temporary holds bytes already.
                if (name[0] == '.' && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
                    entry.file_size(ec) > 0 && !ec)
                    return name;
            }
            return {};
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        // Signal 0 delivers nothing and only tests that the process exists. An ended child still
        // counts until it is reaped, so this loop relies on the waitpid in runProgram to end it.
        while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
            const std::string name = temporary();
            if (name.empty()) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                continue;
            }
            // The process is frozen before the second look: between finding the name and the stop
            // it may have finished the write and removed or renamed the temporary.
            kill(pid, SIGSTOP);
            waitUntilStopped(pid);
            if (fs::exists(folder + "/" + name)) {
                *caught = name;
                // A signal sent to a stopped process stays pending, unless it is SIGKILL, and is
                // acted on once SIGCONT resumes it, with the temporary still in place.
                kill(pid, sig);
                kill(pid, SIGCONT);
                return;
            }
            // The write ended too early to be caught; let the program go on and look for the next
            // temporary.
            kill(pid, SIGCONT);
        }
    };
}

RunResult runShaderwick(const std::vector<std::string>& args, const std::vector<std::string>& unset) {
    return runProgram(std::string(SHADERWICK_BUILD_DIR) + "/shaderwick", args, unset);
}

RunResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::vector<std::string>& unset,
                     const std::vector<std::pair<std::string, std::string>>& set) {
    RunOptions options;
    options.unset = unset;
    options.set = set;
    return runProgram(exe, args, options);
}

RunResult runShaderwick(const std::vector<std::string>& args, const RunOptions& options) {
    return runProgram(std::string(SHADERWICK_BUILD_DIR) + "/shaderwick", args, options);
}

// Output goes to files instead of pipes, so a program that prints a lot never blocks on a full
// pipe and nothing has to be read while it runs.
RunResult runProgram(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options) {
    char outPattern[] = "/tmp/sw_cli_out_XXXXXX";
    char errPattern[] = "/tmp/sw_cli_err_XXXXXX";
    // mkstemp writes the chosen name into the array, which is why the patterns are writable arrays
    // and later serve as paths for slurp and remove.
    const int outFd = mkstemp(outPattern);
    const int errFd = mkstemp(errPattern);
    RunResult result;
    if (outFd < 0 || errFd < 0) {
        ADD_FAILURE() << "cannot create capture files";
        return result;
    }
    std::vector<char*> argv;
    // The pointers refer to the strings of `exe` and `args`, which stay alive through the call;
    // execv needs the closing null.
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        const int nullIn = open("/dev/null", O_RDONLY);
        if (nullIn >= 0) dup2(nullIn, STDIN_FILENO);
        // Removals come first, so a name listed in both `unset` and `set` ends up set.
        for (const std::string& name : options.unset) unsetenv(name.c_str());
        for (const auto& [name, value] : options.set) setenv(name.c_str(), value.c_str(), 1);
        if (options.inChild) options.inChild();
        execv(exe.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, which would otherwise run or be flushed twice.
        _exit(127);
    }
    int status = 0;
    if (pid > 0) {
        std::thread watcher;
        if (options.whileRunning) watcher = std::thread(options.whileRunning, static_cast<int>(pid));
        // Waits with a bound: a program that hangs is killed and reported as ended by SIGKILL.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.killAfterSeconds);
        for (;;) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid || done < 0) break;
            if (std::chrono::steady_clock::now() > deadline) {
                // SIGKILL also ends a process that is stopped, so the blocking waitpid below can
                // return.
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Joined only after the child is reaped, since a watcher may be polling for the process to
        // disappear.
        if (watcher.joinable()) watcher.join();
    }
    close(outFd);
    close(errFd);
    // An exit with code 3 gives exitCode 3 and termSignal 0; death by SIGKILL gives -1 and 9; a
    // failed fork gives -1 and 0.
    result.exitCode = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.termSignal = pid > 0 && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = slurp(outPattern);
    result.err = slurp(errPattern);
    std::remove(outPattern);
    std::remove(errPattern);
    return result;
}

Picture readPicture(const std::string& path) {
    Picture p;
    OIIO::ImageSpec config;
    // Asks the reader to leave colours unmultiplied by alpha, so the tests see the values as
    // stored.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    EXPECT_TRUE(in) << "cannot read " << path << ": " << OIIO::geterror();
    if (!in) return p;
    p.header = in->spec();
    // The cast comes first so that the product is computed in size_t; 4 x 2 pixels of 3 channels
    // make 24 floats.
    p.pixels.resize(static_cast<std::size_t>(p.header.width) * p.header.height * p.header.nchannels);
    EXPECT_TRUE(in->read_image(0, 0, 0, p.header.nchannels, OIIO::TypeDesc::FLOAT, p.pixels.data())) << in->geterror();
    return p;
}

OIIO::ImageSpec pictureSpec(int width, int height, std::vector<std::string> channels, OIIO::TypeDesc type) {
    OIIO::ImageSpec header(width, height, static_cast<int>(channels.size()), type);
    header.channelnames = channels;
    // Replaces whatever the constructor assumed from the channel count: {"R", "G", "B", "A"} gives
    // 3, and a list without "A" stays at -1.
    header.alpha_channel = -1;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        if (channels[c] == "A") header.alpha_channel = static_cast<int>(c);
    }
    header.attribute("oiio:UnassociatedAlpha", 1);
    return header;
}

// `pixels` must hold width x height x channels floats, interleaved. A failed ASSERT leaves only
// this function; the calling test goes on unless it checks.
void writePicture(const std::string& path, const OIIO::ImageSpec& header, const std::vector<float>& pixels) {
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << OIIO::geterror();
    ASSERT_TRUE(out->open(path, header)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())) << out->geterror();
    ASSERT_TRUE(out->close()) << out->geterror();
}

void CliTest::SetUp() {
    char pattern[] = "/tmp/sw_cli_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
}

void CliTest::TearDown() {
    // A failed test keeps its folder for inspection and prints where it is.
    if (!HasFailure())
        fs::remove_all(dir_);
    else
        std::fprintf(stderr, "kept %s\n", dir_.c_str());
}

std::vector<std::string> CliTest::files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string CliTest::example(const std::string& name) {
    return std::string(SHADERWICK_SOURCE_DIR) + "/examples/" + name;
}

std::string CliTest::data(const std::string& name) { return std::string(SHADERWICK_TEST_DATA) + "/" + name; }

void CliTest::writeText(const std::string& name, const std::string& text) const {
    // The temporary stream is closed at the end of the statement, so a program started next sees
    // the whole text.
    std::ofstream(path(name), std::ios::binary) << text;
}

RunResult CliTest::render(std::vector<std::string> args) const {
    args.insert(args.begin(), "render");
    return runShaderwick(args);
}

}  // namespace cli
