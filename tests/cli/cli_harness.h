// Running the shaderwick executable in tests: a fresh folder per test, the program run with its output
// captured, and image files written and read with OpenImageIO.
#pragma once

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace cli {

struct RunResult {
    int exitCode = -1;   // -1 when the program did not exit by itself
    int termSignal = 0;  // the signal that ended it, or 0
    std::string out;     // standard output
    std::string err;     // standard error
    // The lines of standard error, without their line ends.
    std::vector<std::string> errLines() const;
    // The same, without the compiler diagnostics that come first when the text of path (as diagnostics name
    // it; "<code>" for --code) does not build.
    std::vector<std::string> errLinesAfterDiagnostics(const std::string& path = "<code>") const;
};

// Runs build/shaderwick with the arguments; the variables in unset are removed from its environment.
RunResult runShaderwick(const std::vector<std::string>& args, const std::vector<std::string>& unset = {});

// Runs a program with the arguments; the variables in unset are removed from its environment, those in set
// set (name, value).
RunResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::vector<std::string>& unset = {},
                     const std::vector<std::pair<std::string, std::string>>& set = {});

struct RunOptions {
    std::vector<std::string> unset;                        // variables removed from the environment
    std::vector<std::pair<std::string, std::string>> set;  // variables set (name, value)
    // Runs in the child between fork and exec (limits, planted files that need the child's process id, ...).
    std::function<void()> inChild;
    // Ends the program with SIGKILL after this many seconds (a hang fails the test instead of stopping it).
    int killAfterSeconds = 300;
    // Called with the child's process id once it runs, on a thread of its own; may signal it.
    std::function<void(int pid)> whileRunning;
};
RunResult runProgram(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options);
RunResult runShaderwick(const std::vector<std::string>& args, const RunOptions& options);

// For RunOptions::whileRunning: waits until a temporary file of a frame's write holds bytes in folder, stops the
// program there (SIGSTOP) and, if the file is still there, sends sig and lets it go on; else it looks again.
// *caught receives the temporary file's name, or stays empty when the program ended first.
std::function<void(int pid)> signalWhileWriting(const std::string& folder, int sig, std::string* caught);

// A file's bytes, or nothing when it cannot be read.
std::string slurp(const std::string& path);

// Options under which the program cannot write files beyond bytes: such writes fail with EFBIG (SIGXFSZ ignored).
RunOptions fileSizeLimit(long bytes);

// An image file read whole as floats, file row 0 first.
struct Picture {
    OIIO::ImageSpec header;
    std::vector<float> pixels;
    int width() const { return header.width; }
    int height() const { return header.height; }
    float at(int x, int fileRow, int c) const {
        return pixels[(static_cast<std::size_t>(fileRow) * header.width + x) * header.nchannels + c];
    }
};

// Reads a file as it is stored (alpha left unassociated). Fails the test when it cannot.
Picture readPicture(const std::string& path);

// Writes interleaved float pixels, file row 0 first, with channel names (R G B A, Y, ...) in the given type.
// A header's data and display windows may be set by the caller through the optional header.
void writePicture(const std::string& path, const OIIO::ImageSpec& header, const std::vector<float>& pixels);
OIIO::ImageSpec pictureSpec(int width, int height, std::vector<std::string> channels,
                            OIIO::TypeDesc type = OIIO::TypeDesc::FLOAT);

// A shader handing input 0 on as it is, pixel for pixel.
inline constexpr const char* kPassThrough =
    "uniform vec2 iResolutionSelf;\n"
    "void main(){ gl_FragColor = texture2D(iChannel0, gl_FragCoord.xy / iResolutionSelf); }\n";

// A test with a folder of its own, removed afterwards.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::vector<std::string> files() const;  // names in the folder, sorted
    static std::string example(const std::string& name);
    static std::string data(const std::string& name);
    void writeText(const std::string& name, const std::string& text) const;
    // Runs shaderwick render with the arguments; asserts nothing.
    RunResult render(std::vector<std::string> args) const;
    std::string dir_;
};

}  // namespace cli
