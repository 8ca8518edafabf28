// The frame cycle of `shaderwick render`.
#include "app/render.h"

#include <OpenImageIO/hash.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>
#include <unordered_set>

#include "DDImage/CameraOp.h"
#include "DDImage/Host.h"
#include "app/animation.h"
#include "app/chan.h"
#include "app/colour.h"
#include "app/controls.h"
#include "app/fatal.h"
#include "app/file_commit.h"
#include "app/file_read.h"
#include "app/frame_writer.h"
#include "app/image_io.h"
#include "app/messages.h"
#include "app/resume.h"
#include "app/text.h"
#include "common/messages.h"
#include "common/printable.h"

#ifndef SHADERWICK_PLUGIN_DIR_FROM_BIN
#define SHADERWICK_PLUGIN_DIR_FROM_BIN "../lib/shaderwick/plugins"
#endif

namespace app {

using DD::Image::CameraOp;
using DD::Image::Iop;
using DD::Image::Op;

std::vector<std::string> pluginFolders(const std::string& pluginPath) { return pluginFolders(pluginPath, ""); }

std::vector<std::string> pluginFolders(const std::string& pluginPath, const std::string& installedFolder) {
    std::vector<std::string> folders;
    if (!pluginPath.empty()) folders.push_back(pluginPath);
    if (const char* list = std::getenv("SHADERWICK_PLUGIN_PATH")) {
        std::string text = list;
        for (std::size_t from = 0; from <= text.size();) {
            std::size_t colon = text.find(':', from);
            if (colon == std::string::npos) colon = text.size();
            if (colon > from) folders.push_back(text.substr(from, colon - from));
            from = colon + 1;
        }
    }
    if (!installedFolder.empty()) {
        folders.push_back(installedFolder);
        return folders;
    }
    // An installed tree keeps the plug-in in a folder of its own; a build tree beside the executable.
    const std::string exe = executableFolder();
    const std::string installed =
        std::filesystem::path(exe + "/" + SHADERWICK_PLUGIN_DIR_FROM_BIN).lexically_normal().string();
    std::error_code ec;
    folders.push_back(std::filesystem::is_directory(installed, ec) ? installed : exe);
    return folders;
}

std::string executableFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    const std::string exe(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = exe.find_last_of('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

namespace {

// Sends a file descriptor to /dev/null (stdout for --quiet) or into a temporary file (the node's standard
// error, so that a failure ends in one line) until end() or destruction.
class Redirect {
public:
    // label names the held text in the line of a run that ends while it is held.
    Redirect(int fd, bool capture, const char* label = nullptr) : fd_(fd) {
        flushStreams();
        saved_ = dup(fd_);
        int target = -1;
        if (capture) {
            file_ = std::tmpfile();
            if (file_) target = fileno(file_);
        } else {
            target = ::open("/dev/null", O_WRONLY);
        }
        if (saved_ < 0 || target < 0 || dup2(target, fd_) < 0) {
            if (saved_ >= 0) close(saved_);
            saved_ = -1;
        }
        if (!capture && target >= 0) close(target);
        if (capture && saved_ >= 0 && fd_ == STDERR_FILENO) {
            holdStandardError(saved_, target, label);
            holding_ = true;
        }
    }
    ~Redirect() { end(); }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

    // Restores the descriptor; returns what was captured.
    std::string end() {
        std::string text;
        if (holding_) {
            releaseStandardError();
            holding_ = false;
        }
        if (saved_ >= 0) {
            flushStreams();
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
        }
        if (file_) {
            std::rewind(file_);
            char chunk[4096];
            std::size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text.append(chunk, n);
            std::fclose(file_);
            file_ = nullptr;
        }
        return text;
    }

private:
    static void flushStreams() {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(stdout);
        std::fflush(stderr);
    }
    int fd_;
    int saved_ = -1;
    std::FILE* file_ = nullptr;
    bool holding_ = false;
};

bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path as recorded in a file's metadata: absolute, with "." and ".." resolved by name (links are kept as
// given), so that the same frame rendered from another folder gives the same bytes.
std::string recordedPath(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// A file's modification time in UTC to the nanosecond, e.g. "2026-03-01T09:30:00.250000000Z".
std::string modificationTime(const struct stat& st) {
    std::tm utc{};
    gmtime_r(&st.st_mtim.tv_sec, &utc);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%09ldZ", static_cast<long>(st.st_mtim.tv_nsec));
    return text;
}

// A camera line's numbers as a file records them.
std::string chanText(const ChanKey& key) {
    std::ostringstream text;
    text.precision(17);
    for (double v : key.translate) text << v << ' ';
    for (double v : key.rotate) text << v << ' ';
    if (key.verticalFov) text << *key.verticalFov;
    std::string s = text.str();
    if (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, s < 10 ? "%.2f s" : "%.1f s", s);
    return text;
}

// Marks every library loaded so far as never to be unloaded. The node's GL driver, loaded at its first frame,
// is unloaded again when the node ends its context; its allocations then lose their last references, which
// leak checkers report as leaks. The process ends soon after anyway.
void keepLoadedLibraries() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_name && info->dlpi_name[0])
                static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
            return 0;
        },
        &names);
    for (const std::string& name : names) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

using ColourPlans = std::vector<std::shared_ptr<const ColourPlan>>;

// The colour plan of each output when a colour option asks for one (nulls otherwise: values pass as stored): each
// output's type and data type pick its own default space. Without outputs (a Session before it names one), one
// plan for the first output's settings. The first plan also serves the inputs, which all plans read alike.
bool makeColourPlans(const RenderOptions& o, ColourPlans* plans, std::string* error, bool* commandLineError) {
    *commandLineError = false;
    const std::size_t n = std::max<std::size_t>(o.outputs.size(), 1);
    plans->assign(n, nullptr);
    if (!o.colour.any()) return true;
    // The mask is a matte, never converted: only the images are the plan's inputs.
    const std::array<std::string, 4> images = {o.inputs[0], o.inputs[1], o.inputs[2], o.inputs[3]};
    const auto kind = [&](std::size_t i) {
        const bool given = i < o.outputs.size();
        return std::make_pair(outputType(given ? o.outputs[i].path : o.output),
                              given ? o.outputs[i].settings.dataType : o.outputSettings.dataType);
    };
    for (std::size_t i = 0; i < n; ++i) {
        // Outputs of one type and data type share a plan: the same spaces, made once.
        for (std::size_t j = 0; j < i && !(*plans)[i]; ++j)
            if (kind(j) == kind(i)) (*plans)[i] = (*plans)[j];
        if ((*plans)[i]) continue;
        const auto [type, dataType] = kind(i);
        (*plans)[i] = ColourPlan::make(o.colour, images, type, dataType, error, commandLineError);
        if (!(*plans)[i]) return false;
    }
    return true;
}

// One output of a frame as the writer's thread writes it.
struct OutputJob {
    std::string path;  // the frame's file
    OutputTarget target;
    std::shared_ptr<const ColourPlan> colour;  // null: no conversion
};

// The metadata of one output's file: the frame's own, then the output's colour and resize.
std::vector<std::pair<std::string, std::string>> fileMetadata(
    const std::vector<std::pair<std::string, std::string>>& frame, const ColourPlan* colour, const Resize& resize,
    const std::array<std::string, 4>& inputSpaces, const DD::Image::Format& format) {
    std::vector<std::pair<std::string, std::string>> m = frame;
    if (colour) colour->describeFile(inputSpaces, &m);
    if (resize.any()) m.emplace_back("shaderwick:resize", resizeText(resize, format.width(), format.height()));
    return m;
}

// The output written from the frame's own values, last: the last one not resized; jobs.size() when all are.
std::size_t inPlaceJob(const std::vector<OutputJob>& jobs) {
    for (std::size_t i = jobs.size(); i-- > 0;)
        if (!jobs[i].target.resize.any()) return i;
    return jobs.size();
}

// Writes one frame to each of its outputs, each file committed whole. Colour conversion and clamping change a
// frame's values in place, so every output but one works on a copy (a resized one on its own smaller frame); the
// one output not resized, if any, takes the frame's own values, last, so that at most one copy of the frame is
// made at a time. Stops at the first output that fails, with error filled.
bool writeOutputs(OutputFrame& frame, const std::vector<OutputJob>& jobs, const std::array<std::string, 4>& inputSpaces,
                  int threads, std::string* error) {
    const std::vector<std::pair<std::string, std::string>> metadata = std::move(frame.metadata);
    const std::size_t inPlace = inPlaceJob(jobs);
    const auto write = [&](const OutputJob& job, OutputFrame& out) {
        out.metadata = fileMetadata(metadata, job.colour.get(), job.target.resize, inputSpaces, frame.format);
        if (job.colour) job.colour->convertOutput(&out, threads);
        return writeImage(job.path, out, job.target.settings, error);
    };
    std::vector<float> copy;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (i == inPlace) continue;
        const OutputJob& job = jobs[i];
        OutputFrame out;
        if (job.target.resize.any()) {
            if (!resizeFrame(frame, job.target.resize, &out, threads, error)) {
                *error = "cannot write '" + job.path + "': " + *error;
                return false;
            }
        } else {
            out = layoutOf(frame);
            copy.assign(frame.rgba.begin(), frame.rgba.end());
            out.rgba = std::move(copy);
        }
        const bool ok = write(job, out);
        if (!job.target.resize.any()) copy = std::move(out.rgba);
        if (!ok) return false;
    }
    return inPlace == jobs.size() || write(jobs[inPlace], frame);
}

// Paths as a line lists them: 'a', 'b'.
std::string quotedList(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) text += (text.empty() ? "'" : ", '") + printable(path) + "'";
    return text;
}

struct OpDeleter {
    void operator()(Op* op) const { host::destroyOp(op); }
};

// Frame-sized blocks handed back once their frame is written, so that later frames are pulled into memory
// already in use rather than into fresh pages: with one frame rendered while the one before it is written,
// two blocks serve a whole run.
// Threads: take from the thread that renders, give from the writer's.
class BlockPool {
public:
    // A block of size floats; its values are left to the caller to set.
    std::vector<float> take(std::size_t size) {
        std::vector<float> block;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!blocks_.empty()) {
                block = std::move(blocks_.back());
                blocks_.pop_back();
            }
        }
        block.resize(size);
        return block;
    }
    void give(std::vector<float> block) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (keep_ && blocks_.size() < 2) blocks_.push_back(std::move(block));
    }
    // Whether blocks given are kept; the kept ones go when it turns false.
    void keep(bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        keep_ = on;
        if (!on) blocks_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<float>> blocks_;
    bool keep_ = true;
};

}  // namespace

// One run of the command: the node, its inputs and the frame cycle.
class Renderer {
public:
    explicit Renderer(const RenderOptions& o) : o_(o), frames_(o.frames) {}
    ~Renderer() {
        // A write in progress may still pull rows from the node.
        writer_.wait();
        // The node goes first: it points at its inputs.
        keepLoadedLibraries();
        {
            NodeSection section("ending the node");
            node_.reset();
            std::string ignored;
            section.end(nullptr, &ignored, "");
        }
        for (auto& in : inputs_) in.reset();
        camera_.reset();
    }

    // Creates the node, sets its controls and prints them on standard output, which holds nothing else: the
    // node's own lines go to standard error.
    bool list(std::string* error) {
        if (o_.shaderFile && !checkShaderFile(*o_.shaderFile, error)) return false;
        for (const auto& [name, value] : o_.sets) {
            if (name == "shader_file" && !checkShaderFile(value, error)) return false;
        }
        Redirect nodeOut(STDOUT_FILENO, true);
        const bool ok = createNode(error) && setControls(error);
        const std::string nodeLines = nodeOut.end();
        if (!o_.quiet) std::cerr << nodeLines << std::flush;
        if (!ok) return false;
        std::cout << listControls(*node_) << std::flush;
        return true;
    }

    // Prints on standard output, one line each, the frames a run with --skip-existing would render and why, as
    // "FRAME 'PATH': REASON"; the node's own lines go to standard error. missing tells whether there were any.
    bool listMissing(bool* missing, std::string* error) {
        *missing = false;
        if (!colour_ && !makeColours(error)) return false;
        Redirect nodeOut(STDOUT_FILENO, true);
        const bool ok = checkFiles(error) && createNode(error) && setControls(error) && connectInputs(error);
        const std::string nodeLines = nodeOut.end();
        if (!o_.quiet) std::cerr << nodeLines << std::flush;
        if (!ok) return false;
        describeRun();
        for (const int frame : frames_) {
            const std::vector<std::string> why = whyRender(frame);
            for (std::size_t i = 0; i < why.size(); ++i) {
                if (why[i].empty()) continue;
                *missing = true;
                std::cout << frame << " '" << expandFrameToken(o_.outputs[i].path, frame) << "': " << why[i] << '\n';
            }
        }
        std::cout << std::flush;
        return true;
    }

    bool run(std::string* error) {
        if (!begin(error)) return false;
        FrameList::Index n = 0;
        for (const int frame : frames_) {
            ++n;
            std::vector<std::string> again;
            if (o_.skipExisting) {
                again = whyRender(frame);
                if (std::all_of(again.begin(), again.end(), [](const std::string& why) { return why.empty(); })) {
                    ++skipped_;
                    if (!progress_) {
                        // After the line of the frame before it, which may still be being written.
                        std::vector<std::string> paths;
                        for (const OutputTarget& t : o_.outputs) paths.push_back(expandFrameToken(t.path, frame));
                        std::ostringstream line;
                        line << msg::cli::kProgram << ": frame " << frame << " (" << n << " of " << frames_.size()
                             << "): skipped, " << quotedList(paths) << (paths.size() == 1 ? " exists\n" : " exist\n");
                        skippedLines_ += line.str();
                        if (!writer_.busy()) printSkippedLines();
                    }
                    continue;
                }
            }
            // The last frame has no next one to overlap with: its rows go from the node to the encoder in bands,
            // so that a single frame is never held twice.
            if (!nextFrame(frame, n, n == frames_.size(), error, again)) return false;
        }
        if (!end(error)) return false;
        if (progress_ && inPlace_) std::cerr << "\r\x1b[K";
        const double total = secondsSince(start_);
        std::string to;
        for (const OutputTarget& t : o_.outputs) to += (to.empty() ? "" : ", ") + printable(t.path);
        std::cerr << msg::cli::kProgram << ": wrote " << written_ << (written_ == 1 ? " frame" : " frames") << " to "
                  << to << " in " << seconds(total);
        if (written_ > 0) std::cerr << " (" << seconds(total / double(written_)) << " per frame)";
        if (skipped_ > 0) {
            std::cerr << "; skipped " << skipped_
                      << (skipped_ == 1 && o_.outputs.size() == 1 ? " frame whose file exists"
                          : skipped_ == 1                         ? " frame whose files exist"
                                                                  : " frames whose files exist");
        }
        std::cerr << std::endl;
        return true;
    }

    // What a run does before its first frame.
    bool begin(std::string* error) {
        if (!colour_ && !makeColours(error)) return false;
        if (!checkFiles(error) || !createNode(error) || !setControls(error) || !connectInputs(error)) return false;
        describeRun();
        if (!checkFrames(error)) return false;
        // Frames are written on the writer's thread while the node works on the main one; an exit from inside a
        // library (Xlib's, when the display goes) must end the run before the encoders' own objects go under
        // the writer.
        for (const OutputTarget& t : o_.outputs) prepareEncoders(t.path);
        handleExitsBeforeLibraries();
        // On a terminal, progress rewritten in place; elsewhere (a farm's log) one line per frame, at once.
        progress_ = !o_.progressLines && isatty(STDERR_FILENO) == 1;
        // The node's lines would land behind a line rewritten in place on the same terminal.
        inPlace_ = o_.quiet || isatty(STDOUT_FILENO) != 1;
        start_ = lastWritten_ = std::chrono::steady_clock::now();
        return true;
    }

    // Renders frame, the n-th of the run, and hands it to the writer's thread, once the frame before it is
    // written. Frame n is encoded and written while frame n + 1 renders; a frame is reported written only once
    // its write is complete, and a failed write ends the run at its frame: the frame after it, rendered
    // meanwhile, is never written. Each frame's time limit runs from the start of its render to the end of its
    // write. With last, the frame's rows stay in the node until the encoder pulls them (a lone output that is not
    // resized). again, when not empty, holds why each output's file is rendered (again): an output with an empty
    // reason is whole and left as it is, and a reason other than kNoFile says why a file that stood at its path
    // is replaced (the frame's line says so).
    bool nextFrame(int frame, FrameList::Index n, bool last, std::string* error,
                   const std::vector<std::string>& again = {}) {
        std::vector<OutputJob> jobs;
        std::vector<std::string> paths, kept;
        std::string replaced;
        for (std::size_t i = 0; i < o_.outputs.size(); ++i) {
            const std::string path = expandFrameToken(o_.outputs[i].path, frame);
            const std::string why = i < again.size() ? again[i] : kNoFile;
            if (why.empty()) {
                kept.push_back(path);
                continue;
            }
            jobs.push_back({path, o_.outputs[i], outputColours_[i]});
            paths.push_back(path);
            if (why != kNoFile)
                replaced += (replaced.empty() ? "" : "; ") +
                            (o_.outputs.size() == 1 ? why : "'" + printable(path) + "': " + why);
        }
        const bool stream = last && jobs.size() == 1 && !jobs.front().target.resize.any();
        const auto started = std::chrono::steady_clock::now();
        setFatalFrame(frame);
        // The frame is finished once its last file is in place.
        const std::size_t inPlace = inPlaceJob(jobs);
        const std::string lastPath = inPlace < jobs.size() ? jobs[inPlace].path
                                     : jobs.empty()        ? std::string()
                                                           : jobs.back().path;
        startFrameTimer(frame, lastPath, o_.timeout);
        OutputFrame out;
        bool ok = false;
        try {
            ok = outputsDistinct(o_.outputs, frame, error) && checkOutputFolder(frame, error) &&
                 renderFrame(frame, stream, &out, error);
        } catch (const std::bad_alloc&) {
            *error = "out of memory";
        }
        if (!ok) {
            // The frame being written went first: its failure is the run's, its success is reported.
            std::string earlier;
            const bool wrote = collect(&earlier);
            stopFrameTimer(frame);
            clearFatalFrame();
            if (!wrote) {
                *error = earlier;
                return false;
            }
            // Only this frame's temporary file is gone; whatever stood at its output path stays.
            if (progress_) std::cerr << "\r\x1b[K" << std::flush;
            *error = "frame " + std::to_string(frame) + ": " + *error;
            return false;
        }
        // This frame's own time: its render now, its write once written; not the wait for the frame before it.
        const double rendered = secondsSince(started);
        if (!collect(error)) {
            stopFrameTimer(frame);
            clearFatalFrame();
            return false;
        }
        handed_ = Handed{frame, n, paths, replaced, kept, rendered};
        setWritingFrame(frame);
        writer_.start(frame, [jobs = std::move(jobs), out = std::move(out), spaces = inputSpaces_, blocks = &blocks_,
                              threads = threads()](std::string* why) mutable {
            markWriterThread();
            struct Written {
                ~Written() { clearWritingFrame(); }
            } written;  // however the write ends
            const bool ok = writeOutputs(out, jobs, spaces, threads, why);
            blocks->give(std::move(out.rgba));
            return ok;
        });
        return true;
    }

    // Waits for the last frame's write.
    bool end(std::string* error) {
        const bool ok = collect(error);
        clearFatalFrame();
        return ok;
    }

    // Lines of progress on standard error (on by default).
    void reportProgress(bool on) { report_ = on; }

    // The colour plans made before the run (begin() makes them otherwise).
    void useColour(ColourPlans plans) {
        outputColours_ = std::move(plans);
        colour_ = outputColours_.empty() ? nullptr : outputColours_.front();
    }

private:
    // Waits for the frame in the writer's hands, if any, and reports it written; false with error filled
    // when its write failed.
    bool collect(std::string* error) {
        if (!writer_.busy()) return true;
        FrameWriter::Outcome outcome;
        {
            FatalStage stage(kAwaitingWrite);
            outcome = writer_.wait();
        }
        stopFrameTimer(outcome.frame);
        if (!outcome.ok) {
            if (progress_) std::cerr << "\r\x1b[K" << std::flush;
            *error = "frame " + std::to_string(outcome.frame) + ": " + outcome.error;
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        const double took = handed_.renderSeconds + outcome.seconds;
        // The estimate of the time left goes by the time between writes, which overlap with renders. The first
        // frame written also builds the program: the estimate leaves it out.
        const double interval = std::chrono::duration<double>(now - lastWritten_).count();
        lastWritten_ = now;
        (written_ == 0 ? firstFrame_ : laterFrames_) += interval;
        ++written_;
        if (!report_) return true;
        const FrameList::Index count = frames_.size();
        const double perFrame = written_ > 1 ? laterFrames_ / double(written_ - 1) : firstFrame_;
        const double left = perFrame * double(count - handed_.n);
        std::string again = handed_.again.empty() ? "" : " (rendered again: " + handed_.again + ")";
        if (!handed_.kept.empty()) {
            again += " (kept " + quotedList(handed_.kept) +
                     (handed_.kept.size() == 1 ? ", which is whole)" : ", which are whole)");
        }
        if (progress_) {
            std::cerr << (inPlace_ ? "\r\x1b[K" : "") << "frame " << handed_.n << " of " << count << " (frame "
                      << handed_.frame << "): " << seconds(took) << ", about " << seconds(left) << " left" << again
                      << (inPlace_ ? "" : "\n") << std::flush;
        } else {
            std::cerr << msg::cli::kProgram << ": frame " << handed_.frame << " (" << handed_.n << " of " << count
                      << "): wrote " << quotedList(handed_.paths) << " in " << seconds(took) << ", about "
                      << seconds(left) << " left" << again << "\n"
                      << std::flush;
        }
        printSkippedLines();
        return true;
    }

    void printSkippedLines() {
        std::cerr << skippedLines_ << std::flush;
        skippedLines_.clear();
    }

    // Everything that can be checked before the node exists, so that a bad path costs no GL context and
    // leaves no file.
    bool checkFiles(std::string* error) {
        std::string why;
        if (o_.shaderFile && !checkShaderFile(*o_.shaderFile, error)) return false;
        for (const auto& [name, value] : o_.sets) {
            if (name == "shader_file" && !checkShaderFile(value, error)) return false;
        }
        for (int i = 0; i < kInputSlots; ++i) {
            const std::string& path = o_.inputs[i];
            if (path.empty()) continue;
            if (!hasFrameToken(path)) {
                if (!checkRegularFile(path, &why)) {
                    *error = "cannot read image '" + path + "' (" + inputSlotName(i) + "): " + why;
                    return false;
                }
                continue;
            }
        }
        return o_.cameraFile.empty() || readCamera(error);
    }

    // What each frame needs (its input files, its camera line) and the first frame's output folder, once the
    // node can tell which frames --skip-existing leaves alone.
    bool checkFrames(std::string* error) {
        std::string why;
        for (int i = 0; i < kInputSlots; ++i) {
            const std::string& path = o_.inputs[i];
            if (path.empty() || !hasFrameToken(path)) continue;
            // Stops at the first missing file, so it costs no more than the files on disk, however long the list;
            // whether a frame is left alone is asked only when its input is missing.
            for (int frame : frames_) {
                const std::string file = expandFrameToken(path, frame);
                if (!checkRegularFile(file, &why)) {
                    if (leftAlone(frame)) continue;
                    *error = inputSlotName(i) + ": frame " + std::to_string(frame) + " of sequence '" + path +
                             "' is missing: '" + file + "': " + why;
                    return false;
                }
                if (!outputIsNoInput(frame, error) && !leftAlone(frame)) {
                    *error = "frame " + std::to_string(frame) + ": " + *error;
                    return false;
                }
            }
        }
        if (!o_.cameraFile.empty()) {
            for (int frame : frames_) {
                if (!curve_.count(frame) && !leftAlone(frame)) {
                    *error = "camera file '" + o_.cameraFile + "' has no line for frame " + std::to_string(frame);
                    return false;
                }
            }
        }
        if (!outputIsNoInput(frames_.front(), error)) {
            *error = "frame " + std::to_string(frames_.front()) + ": " + *error;
            return false;
        }
        // The first frame's folder (the only one unless the folder names hold a frame token); the others are
        // checked as their frames come.
        return checkOutputFolder(frames_.front(), error);
    }

    // A frame --skip-existing leaves alone needs no input: every one of its files is whole.
    bool leftAlone(int frame) {
        if (!o_.skipExisting) return false;
        const std::vector<std::string> why = whyRender(frame);
        return std::all_of(why.begin(), why.end(), [](const std::string& w) { return w.empty(); });
    }

    // For each output, why a resume renders the frame's file (kNoFile when it is missing), or empty when the file
    // is whole and made as this run would make it.
    std::vector<std::string> whyRender(int frame) {
        std::vector<OIIO::ImageSpec> expected;
        std::string why;
        std::vector<std::string> unknown;
        // The frame's header follows its keyed controls (a keyed format, say).
        if (!applyAnimations(frame, &why) || !expectedHeaders(frame, &expected, &unknown, &why)) {
            return std::vector<std::string>(o_.outputs.size(), why);
        }
        // What an image library prints of a damaged file (libpng does) is said by the reason.
        Redirect err(STDERR_FILENO, true, "image library");
        std::vector<std::string> reasons;
        for (std::size_t i = 0; i < o_.outputs.size(); ++i) {
            const std::string& path = o_.outputs[i].path;
            reasons.push_back(app::whyRender(expandFrameToken(path, frame), outputType(path), expected[i], unknown));
        }
        return reasons;
    }

    // The header this run gives each output's file of the frame, without rendering it: the node's output in the
    // "format" control's format with red, green, blue and alpha, or in input 0's format and with its channels.
    // unknown gets the metadata names it cannot tell for want of an input file the frame needs only to be rendered.
    bool expectedHeaders(int frame, std::vector<OIIO::ImageSpec>* headers, std::vector<std::string>* unknown,
                         std::string* error) {
        OutputFrame out;
        out.channels = DD::Image::Mask_RGBA;
        out.format = o_.format;
        out.box = DD::Image::Box(0, 0, o_.format.width(), o_.format.height());
        int w, h, x, y, r, t;
        std::istringstream format(knobText("format"));
        if (format >> w >> h >> x >> y >> r >> t) {
            out.format = DD::Image::Format(w, h);
            out.box = DD::Image::Box(x, y, r, t);
        }
        const bool input0Format = knobText("use_input0_format") == "true" && !o_.inputs[0].empty();
        // A frame's own input files are read as the render would pick their part and layer, headers only. One
        // that cannot be read leaves its part unknown: a frame already made needs it no more.
        std::pair<int, int> parts[kInputSlots];
        Image layouts[kInputSlots];
        for (int i = 0; i < kInputSlots; ++i) {
            if (o_.inputs[i].empty()) continue;
            if (hasFrameToken(o_.inputs[i])) {
                Image& layout = layouts[i];
                if (readImageLayout(expandFrameToken(o_.inputs[i], frame), &layout, error, o_.inputLayers[i])) {
                    parts[i] = {layout.part, layout.parts};
                } else if (i == 0 && input0Format) {
                    return false;
                } else {
                    unknown->push_back(provenanceKey(i) + ":part");
                }
            } else {
                parts[i] = partsRead_[i];
            }
        }
        if (input0Format) {
            const Image& layout = hasFrameToken(o_.inputs[0]) ? layouts[0] : stillLayout_;
            out.channels = layout.channels;
            out.format = layout.format;
            out.box = layout.box;
            out.originX = layout.originX;
            out.originY = layout.originY;
        }
        // The space each input's file is read as may hang on whether it holds floating-point values; a frame's
        // own file that cannot be read leaves it unknown unless the space is the same either way.
        std::array<std::string, 4> spaces;
        for (int i = 0; i < 4 && colour_; ++i) {
            if (o_.inputs[i].empty()) continue;
            if (!hasFrameToken(o_.inputs[i])) {
                spaces[i] = inputSpaces_[i];
            } else if (parts[i].second > 0) {
                spaces[i] = colour_->inputSpace(i, layouts[i].floatData);
            } else if (colour_->inputSpace(i, false) == colour_->inputSpace(i, true)) {
                spaces[i] = colour_->inputSpace(i, false);
            } else {
                unknown->push_back("shaderwick:colorspace:input" + std::to_string(i));
            }
        }
        const std::vector<std::pair<std::string, std::string>> metadata = provenance(frame, parts);
        headers->clear();
        for (std::size_t i = 0; i < o_.outputs.size(); ++i) {
            const OutputTarget& target = o_.outputs[i];
            OutputFrame file = out;
            file.metadata = fileMetadata(metadata, outputColours_[i].get(), target.resize, spaces, out.format);
            if (target.resize.any()) resizeLayout(target.resize, &file);
            headers->emplace_back();
            if (!makeOutputHeader(outputType(target.path), file, target.settings, &headers->back(), error))
                return false;
        }
        return true;
    }

    // Checks the folder of each of a frame's outputs once per distinct folder.
    bool checkOutputFolder(int frame, std::string* error) {
        for (const OutputTarget& target : o_.outputs) {
            const std::string folder = folderOf(expandFrameToken(target.path, frame));
            // The leftovers of each output go, though outputs may share a folder.
            const std::string key = target.path + '\n' + folder;
            if (checkedFolders_.count(key)) continue;
            if (!isFolder(folder)) {
                *error = "output folder '" + folder + "' does not exist";
                return false;
            }
            checkedFolders_.insert(key);
            removeLeftovers(folder, target.path);
        }
        return true;
    }

    // A run killed outright (SIGKILL: a scheduler's kill after its grace time, the kernel out of memory) leaves
    // the temporary file of the frame it was writing. Those of this output's frames, left by processes of this
    // host that have ended, go when their folder is first met.
    void removeLeftovers(const std::string& folder, const std::string& output) {
        const std::size_t slash = output.find_last_of('/');
        const std::string pattern = slash == std::string::npos ? output : output.substr(slash + 1);
        const std::size_t removed = removeLeftoverTemporaryFiles(
            folder, [&](const std::string& target, bool cut) { return namesAFrame(pattern, target, cut); });
        if (removed == 0) return;
        std::cerr << (progress_ && inPlace_ ? "\r\x1b[K" : "") << msg::cli::kProgram << ": removed " << removed
                  << (removed == 1 ? " temporary file" : " temporary files") << " left in '" << printable(folder)
                  << "' by ended runs of this host\n"
                  << std::flush;
    }

    // A shader file is read by the node as a whole text; one it could not read would leave the text as it
    // was, and a NUL byte would end the text early.
    bool checkShaderFile(const std::string& path, std::string* error) {
        std::string text, why;
        if (!readRegularFile(path, kMaxTextFileBytes, &text, &why)) {
            *error = "cannot read shader file '" + path + "': " + why;
            return false;
        }
        const std::size_t nul = text.find('\0');
        if (nul != std::string::npos) {
            const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n') + 1;
            *error = "shader file '" + path + "' holds a NUL byte on line " + std::to_string(line);
            return false;
        }
        return true;
    }

    // An output file that is one of the frame's inputs (the same file under any name, through links) would
    // be destroyed by writing it.
    bool outputIsNoInput(int frame, std::string* error) const {
        for (const OutputTarget& target : o_.outputs) {
            if (!outputIsNoInput(frame, expandFrameToken(target.path, frame), error)) return false;
        }
        return true;
    }
    bool outputIsNoInput(int frame, const std::string& output, std::string* error) const {
        struct stat out;
        if (stat(output.c_str(), &out) != 0) return true;
        const auto same = [&](const std::string& file, const std::string& what) {
            struct stat in;
            if (file.empty() || stat(file.c_str(), &in) != 0 || in.st_dev != out.st_dev || in.st_ino != out.st_ino) {
                return false;
            }
            *error = "--output '" + output + "' is " + what + " '" + file + "'; refusing to overwrite it";
            return true;
        };
        for (int i = 0; i < kInputSlots; ++i) {
            if (!o_.inputs[i].empty() && same(expandFrameToken(o_.inputs[i], frame), inputSlotName(i))) {
                return false;
            }
        }
        if (o_.shaderFile && same(*o_.shaderFile, "the shader file")) return false;
        for (const auto& [name, value] : o_.sets) {
            if (name == "shader_file" && same(value, "the shader file")) return false;
        }
        if (same(o_.cameraFile, "the camera file")) return false;
        return true;
    }

    bool readCamera(std::string* error) {
        std::string why, text;
        if (!readRegularFile(o_.cameraFile, kMaxTextFileBytes, &text, &why)) {
            *error = "cannot read camera file '" + o_.cameraFile + "': " + why;
            return false;
        }
        if (!parseChan(text, &curve_, &why)) {
            *error = "camera file '" + o_.cameraFile + "' " + why;
            return false;
        }
        return true;
    }

    bool createNode(std::string* error) {
        std::string why;
        const std::vector<std::string> folders = pluginFolders(o_.pluginPath, o_.installedPluginFolder);
        if (!host::loadPluginForClass(msg::kClassName, folders, &why)) {
            *error = why;
            if (why.rfind("no plug-in", 0) == 0) *error += "; give its folder with --plugin-path DIR";
            return false;
        }
        host::setProjectFormat(o_.format);
        Op* op = nullptr;
        {
            NodeSection section("creating the node");
            op = host::createOp(msg::kClassName, &nodeName_, &why);
            if (!section.end(op, error, "creating the node")) return false;
        }
        if (!op) {
            *error = "cannot create node '" + std::string(msg::kClassName) + "': " + why;
            return false;
        }
        node_.reset(op);
        for (const auto& k : op->knob_list())
            if (!k->name().empty()) fixedControls_.insert(k->name());
        iop_ = dynamic_cast<Iop*>(op);
        if (!iop_) {
            *error = std::string("class '") + msg::kClassName + "' is not an image operator";
            return false;
        }
        return true;
    }

    bool setKnob(const std::string& name, const std::string& value, const std::string& what, std::string* error,
                 bool judgeNode = true) {
        NodeSection section("setting the controls");
        std::string why;
        if (!node_->set_knob(name, value, &why)) {
            if (!node_->knob(name.c_str())) why += "; the controls are: " + controlNames(*node_);
            section.end(node_.get(), error, what);
            *error = what + ": " + why;
            // An unknown control or a value it does not take is a mistake on the command line.
            commandLineError_ = true;
            return false;
        }
        if (std::find(setControls_.begin(), setControls_.end(), name) == setControls_.end()) {
            setControls_.push_back(name);
        }
        if (!section.end(judgeNode ? node_.get() : nullptr, error, what)) return false;
        noteParameterSets(name, what);
        return true;
    }

    // A control of one of the shader's parameters that a --set gave a value, and what it held afterwards.
    struct ParameterSet {
        std::string name, what, text;
        int type;
        std::string lost;  // the error when a later --set changed the shader and the value did not survive
    };

    // A vec3 or vec4 keeps its value when it turns into a colour and back.
    static int valueKind(int type) {
        if (type == DD::Image::COLOR_KNOB) return DD::Image::XYZ_KNOB;
        if (type == DD::Image::ACOLOR_KNOB) return DD::Image::ARRAY_KNOB;
        return type;
    }

    // Records a set parameter, and which earlier set parameter this --set took away or changed: a later --set
    // that changes the shader must not silently drop a value the command line gave (setting it again after that
    // is fine).
    void noteParameterSets(const std::string& name, const std::string& what) {
        if (!fixedControls_.count(name)) {
            const DD::Image::Knob* k = node_->knob(name.c_str());
            parameterSets_.erase(std::remove_if(parameterSets_.begin(), parameterSets_.end(),
                                                [&](const ParameterSet& p) { return p.name == name; }),
                                 parameterSets_.end());
            if (k) parameterSets_.push_back({name, what, k->to_text(), valueKind(k->type()), ""});
        }
        for (ParameterSet& p : parameterSets_) {
            if (p.name == name || !p.lost.empty()) continue;
            const DD::Image::Knob* k = node_->knob(p.name.c_str());
            if (k && valueKind(k->type()) == p.type && k->to_text() == p.text) continue;
            if (k) {
                p.lost = p.what + ": " + what + " changed the shader and control '" + p.name +
                         "' lost the value (it is now " + controlType(*k) + " '" + k->to_text() + "'); give --set " +
                         p.name + " after " + what;
            } else {
                p.lost = p.what + ": " + what + " changed the shader and control '" + p.name +
                         "' is gone; the controls are: " + controlNames(*node_);
            }
        }
    }

    // False with error filled when a value a --set gave a parameter did not survive.
    bool parameterSetsKept(std::string* error) {
        for (const ParameterSet& p : parameterSets_) {
            if (p.lost.empty()) continue;
            *error = p.lost;
            commandLineError_ = true;
            return false;
        }
        return true;
    }

    bool setControls(std::string* error) {
        // An unset format control would take the project format; it is set so the node sees it as chosen.
        if (!setKnob("format", o_.formatText, "--format " + o_.formatText, error)) return false;
        if (o_.shaderFile && !setKnob("shader_file", *o_.shaderFile, "--shader " + *o_.shaderFile, error)) return false;
        if (o_.code && !setKnob("fragment_shader_code", *o_.code, "--code", error)) return false;
        // Shadertoy's clock starts at the first frame of the whole list, so every chunk of it counts alike; a
        // --set start_frame= below takes its place (and only that one is recorded in the files, so texts the
        // clock does not touch resume and compare as before).
        if (node_->knob("start_frame")) {
            FrameList whole;
            std::string ignored, why;
            const int first = FrameList::parse(o_.frames.text(), &whole, &ignored) ? whole.front() : o_.frames.front();
            if (!node_->set_knob("start_frame", std::to_string(first), &why)) {
                *error = "--frames " + o_.frames.text() + ": " + why;
                return false;
            }
        }
        for (const auto& [name, value] : o_.sets) {
            if (!setKnob(name, value, "--set " + name + "=" + value, error)) return false;
        }
        if (!parameterSetsKept(error)) return false;
        if (o_.useInput0Format && !setKnob("use_input0_format", "true", "--use-input0-format", error)) return false;
        return keyControls(error) && applyAnimations(frames_.empty() ? 0 : frames_.front(), error);
    }

    // A control keyed over frames, with each key's value as the node holds it.
    struct Keyed {
        const Animation* animation = nullptr;
        std::vector<std::string> texts;  // per key
        std::vector<NumericKey> curve;   // per key, for a control of numbers; empty for a held one
        std::string valueAt(int frame) const {
            if (curve.empty()) return texts[heldKey(animation->keys, frame)];
            return floatListText(curveValue(curve, animation->smooth, frame));
        }
    };

    bool animated(const std::string& name) const {
        return std::any_of(keyed_.begin(), keyed_.end(), [&](const Keyed& k) { return k.animation->name == name; });
    }

    // Checks every key by setting it (an unknown control or a value it does not take is a command-line error)
    // and keeps each value as the node holds it.
    bool keyControls(std::string* error) {
        for (const Animation& a : o_.animations) {
            Keyed keyed;
            keyed.animation = &a;
            const DD::Image::Knob* knob = node_->knob(a.name.c_str());
            if (!knob) {
                *error = "--animate " + a.name + ": unknown control '" + a.name +
                         "'; the controls are: " + controlNames(*node_);
                commandLineError_ = true;
                return false;
            }
            bool numbers = false;
            {
                const int type = knob->type();
                numbers = type == DD::Image::FLOAT_KNOB || type == DD::Image::DOUBLE_KNOB ||
                          type == DD::Image::XY_KNOB || type == DD::Image::XYZ_KNOB || type == DD::Image::COLOR_KNOB ||
                          type == DD::Image::ACOLOR_KNOB || type == DD::Image::ARRAY_KNOB;
            }
            for (const AnimationKey& key : a.keys) {
                const std::string what = "--animate " + a.name + ": frame " + std::to_string(key.frame);
                if (!setKnob(a.name, key.value, what, error)) return false;
                keyed.texts.push_back(knobText(a.name.c_str()));
                NumericKey n{key.frame, {}};
                if (numbers && parseNumberList(keyed.texts.back(), &n.values)) keyed.curve.push_back(std::move(n));
            }
            if (keyed.curve.size() != a.keys.size()) keyed.curve.clear();
            keyed_.push_back(std::move(keyed));
        }
        return true;
    }

    // Sets each keyed control to its value at the frame; an unchanged value is left alone.
    bool applyAnimations(int frame, std::string* error) {
        for (const Keyed& k : keyed_) {
            const std::string& name = k.animation->name;
            const std::string value = k.valueAt(frame);
            if (knobText(name.c_str()) == value) continue;
            NodeSection section("setting the controls");
            std::string why;
            const std::string what = "frame " + std::to_string(frame) + ": --animate " + name;
            if (!node_->set_knob(name, value, &why)) {
                section.end(node_.get(), error, what);
                *error = what + ": " + why;
                return false;
            }
            if (!section.end(node_.get(), error, what)) return false;
        }
        return true;
    }

    // The node's input for a slot: images 0 to 3 on their own numbers, the mask on the input labelled "mask"
    // (the wrapper's, after the node's own); -1 when there is none.
    int nodeInput(int slot) const {
        if (slot != kMaskSlot) return slot;
        char buffer[64] = {};
        for (int n = 0; n < node_->inputs(); ++n) {
            const char* label = node_->input_label(n, buffer);
            if (label && std::string(label) == "mask") return n;
        }
        return -1;
    }

    bool loadInput(int i, int frame, std::string* error) {
        if (nodeInput(i) < 0) {
            *error = "the node has no mask input";
            return false;
        }
        const std::string path = expandFrameToken(o_.inputs[i], frame);
        Image image;
        if (!hasFrameToken(o_.inputs[i])) {
            // Read once for the run: a file replaced meanwhile is not read again, and the files say which one
            // they were made from.
            struct stat st;
            if (stat(path.c_str(), &st) == 0) stills_[i] = {std::to_string(st.st_size), modificationTime(st)};
        }
        {
            // Image libraries write complaints of their own (libpng does); they belong to the read's line.
            FatalStage stage("reading an input image");
            Redirect err(STDERR_FILENO, true, "image library");
            const bool ok = readImage(path, &image, error, o_.inputLayers[i]);
            const std::string held = err.end();
            if (!ok) {
                if (!oneLine(held).empty()) *error += " [image library: " + oneLine(held) + "]";
                return false;
            }
            if (!held.empty()) std::cerr << held << std::flush;
        }
        if (colour_ && i != kMaskSlot) inputSpaces_[i] = colour_->convertInput(i, image.floatData, &image, threads());
        DD::Image::Hash hash;
        hash.append(path);
        origins_[i] = {image.originX, image.originY};
        if (i == 0 && !hasFrameToken(o_.inputs[0])) {
            stillLayout_.format = image.format;
            stillLayout_.box = image.box;
            stillLayout_.channels = image.channels;
            stillLayout_.originX = image.originX;
            stillLayout_.originY = image.originY;
        }
        partsRead_[i] = {image.part, image.parts};
        auto iop = makeMemoryIop(std::move(image), hash.value());
        if (!node_->set_input(nodeInput(i), iop.get())) {
            *error = inputSlotName(i) + " does not take the image '" + path + "'";
            return false;
        }
        inputs_[i] = std::move(iop);  // the previous frame's image goes only now that the node lets go of it
        return true;
    }

    bool connectInputs(std::string* error) {
        for (int i = 0; i < kInputSlots; ++i) {
            if (!o_.inputs[i].empty() && !hasFrameToken(o_.inputs[i]) && !loadInput(i, frames_.front(), error)) {
                return false;
            }
        }
        return o_.cameraFile.empty() || connectCamera(error);
    }

    bool connectCamera(std::string* error) {
        if (camera_) return true;
        camera_.reset(new CameraOp(&cameraName_));
        defaultFocalLength_ = camera_->focal_length();
        if (!node_->set_input(4, camera_.get())) {
            *error = "input 4 does not take the camera";
            return false;
        }
        return true;
    }

    // Renders one frame and pulls its rows into result, with what its file says about it. With stream the rows
    // stay in the node and result pulls them while the file is encoded: the node must then be left alone until
    // the write is over.
    bool renderFrame(int frame, bool stream, OutputFrame* result, std::string* error) {
        if (!outputIsNoInput(frame, error)) return false;
        for (int i = 0; i < kInputSlots; ++i) {
            if (!o_.inputs[i].empty() && hasFrameToken(o_.inputs[i]) && !loadInput(i, frame, error)) return false;
        }
        if (camera_) {
            // Each frame's camera comes from its own line alone: without a field of view, the default lens.
            const ChanKey& key = curve_.at(frame);
            camera_->setMatrix(chanMatrix(key));
            if (key.verticalFov)
                camera_->set_vertical_fov(*key.verticalFov);
            else
                camera_->set_focal_length(defaultFocalLength_);
        }
        if (!applyAnimations(frame, error)) return false;
        std::vector<float> pixels;
        bool topRowFirst = false;
        {
            NodeSection section("validating the node");
            try {
                DD::Image::OutputContext context;
                context.setFrame(frame);
                node_->setOutputContext(context);
                node_->validate(true);
                if (!section.check(node_.get(), error, "")) return false;
                iop_->request(iop_->x(), iop_->y(), iop_->r(), iop_->t(), DD::Image::Mask_RGBA, 1);
                section.stage("opening the node");
                node_->open();
                if (!section.check(node_.get(), error, "")) return false;
                if (!stream) {
                    section.stage("pulling rows from the node");
                    const int x = iop_->x(), y = iop_->y(), r = iop_->r(), t = iop_->t();
                    if (r > x && t > y) {
                        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(r - x) * 4;
                        pixels = blocks_.take(static_cast<std::size_t>(row) * static_cast<std::size_t>(t - y));
                        // Top row first, as files store them: the encoder then reads the block as it stands.
                        host::pullRows(*iop_, y, t, threads(), pixels.data() + (t - y - 1) * row, -row);
                        topRowFirst = true;
                    }
                } else {
                    blocks_.keep(false);  // the last frame needs none
                }
            } catch (const std::bad_alloc&) {
                section.fail("out of memory", error);
                return false;
            }
            if (!section.end(node_.get(), error, "")) return false;
        }
        OutputFrame& out = *result;
        out.rgba = std::move(pixels);
        out.topRowFirst = topRowFirst;
        if (stream) {
            Iop* iop = iop_;
            const int threads = this->threads();
            out.rows = [iop, threads](int y0, int y1, float* rows, std::ptrdiff_t rowStride) {
                host::pullRows(*iop, iop->y() + y0, iop->y() + y1, threads, rows, rowStride);
            };
        }
        out.channels = iop_->channels();
        out.format = iop_->format();
        out.box = iop_->info();
        // An output in input 0's format stands where input 0's display window stood.
        if (knobText("use_input0_format") == "true" && inputs_[0]) {
            out.originX = origins_[0].first;
            out.originY = origins_[0].second;
        }
        out.metadata = provenance(frame, partsRead_);
        return true;
    }

    // The metadata key naming an input slot's file.
    static std::string provenanceKey(int slot) {
        return slot == kMaskSlot ? std::string("shaderwick:mask") : "shaderwick:input" + std::to_string(slot);
    }

    // What the frame's file says about how it was made: the run's metadata, the frame, its input files and mask
    // (with the size and modification time of one read once for the run, and the part and layer read of each:
    // parts[i] is input i's part read and the parts its file holds) and its camera line; each output's file adds
    // its colour and resize (fileMetadata).
    std::vector<std::pair<std::string, std::string>> provenance(int frame,
                                                                const std::pair<int, int> parts[kInputSlots]) const {
        std::vector<std::pair<std::string, std::string>> m = runMetadata_;
        m.emplace_back("shaderwick:frame", std::to_string(frame));
        for (const Keyed& k : keyed_) {
            m.emplace_back("shaderwick:animate:" + k.animation->name, k.animation->keysText);
            m.emplace_back("shaderwick:control:" + k.animation->name, k.valueAt(frame));
        }
        for (int i = 0; i < kInputSlots; ++i) {
            if (o_.inputs[i].empty()) continue;
            const std::string key = provenanceKey(i);
            m.emplace_back(key, recordedPath(expandFrameToken(o_.inputs[i], frame)));
            if (!hasFrameToken(o_.inputs[i])) {
                m.emplace_back(key + "_size", stills_[i].size);
                m.emplace_back(key + "_mtime", stills_[i].mtime);
            }
            // Which of the file's channels fed the input, where it could be other than the one default.
            if (parts[i].second > 1) m.emplace_back(key + ":part", std::to_string(parts[i].first));
            if (!o_.inputLayers[i].empty()) m.emplace_back(key + ":layer", o_.inputLayers[i]);
        }
        if (camera_) {
            const auto key = curve_.find(frame);
            if (key != curve_.end()) m.emplace_back("shaderwick:camera_key", chanText(key->second));
        }
        return m;
    }

    std::string knobText(const char* name) const {
        const DD::Image::Knob* knob = node_->knob(name);
        return knob ? knob->to_text() : std::string();
    }

    // What every file of the run says about how it was made: the program, the shader, the frame rate and the
    // controls the command line set, as the node holds them.
    void describeRun() {
        std::vector<std::pair<std::string, std::string>>& m = runMetadata_;
        m.emplace_back("Software", std::string(msg::cli::kProgram) + " " + SHADERWICK_VERSION);
        const std::string shaderFile = knobText("shader_file");
        if (!shaderFile.empty()) m.emplace_back("shaderwick:shader_file", recordedPath(shaderFile));
        const std::string text = knobText("fragment_shader_code");
        m.emplace_back("shaderwick:shader_sha1", OIIO::SHA1::digest(text.data(), text.size()));
        m.emplace_back("shaderwick:framerate", knobText("framerate"));
        for (const std::string& name : setControls_) {
            if (!node_->knob(name.c_str()) || animated(name)) continue;
            const std::string value = knobText(name.c_str());
            m.emplace_back("shaderwick:control:" + name, name == "shader_file" ? recordedPath(value) : value);
        }
        if (!o_.cameraFile.empty()) m.emplace_back("shaderwick:camera", recordedPath(o_.cameraFile));
    }

    int threads() const {
        if (o_.threads > 0) return o_.threads;
        const unsigned cores = std::thread::hardware_concurrency();
        return cores > 0 ? static_cast<int>(cores) : 1;
    }

    static bool isBuildFailure(const std::string& message) {
        for (const char* failure : {msg::kVertexNotCompiled, msg::kFragmentNotCompiled, msg::kProgramNotLinked})
            if (message.rfind(failure, 0) == 0) return true;
        return false;
    }

    // Brackets calls into the node: its standard error is held back so that a failure becomes one line, and
    // passed on as it came when the calls succeed. Whatever ends the process meanwhile names the stage and
    // passes the held text on (fatal.h).
    class NodeSection {
    public:
        explicit NodeSection(const char* stage) : stage_(stage), stageText_(stage), err_(STDERR_FILENO, true, "node") {}
        void stage(const char* stage) {
            stage_.change(stage);
            stageText_ = stage;
        }
        // False with error filled when the node has reported an error.
        bool check(const Op* op, std::string* error, const std::string& what) {
            if (!op || !op->hasError()) return true;
            finish(op, error, what);
            return false;
        }
        bool end(const Op* op, std::string* error, const std::string& what) {
            if (!check(op, error, what)) return false;
            const std::string held = err_.end();
            if (!held.empty()) std::cerr << held << std::flush;
            return true;
        }
        // A failure the node did not report itself (an exception out of its calls).
        void fail(const std::string& cause, std::string* error) {
            const std::string held = oneLine(err_.end());
            *error = cause + " while " + stageText_;
            if (!held.empty()) *error += " [node: " + held + "]";
        }

    private:
        void finish(const Op* op, std::string* error, const std::string& what) {
            std::string message = op->errorMessage();
            std::string held = err_.end();
            // A failed build's lines are the compiler's diagnostics, one block for editors and terminals to
            // read: they go before the error line as they came. Anything else the node said is folded into it.
            if (isBuildFailure(message)) {
                std::cerr << held << std::flush;
                held.clear();
            }
            held = oneLine(held);
            if (message.empty()) message = "the node reported an error";
            *error = what.empty() ? message : what + ": " + message;
            if (!held.empty()) *error += " [node: " + held + "]";
            const char* display = std::getenv("DISPLAY");
            const bool noDisplay = !display || !*display;
            const bool contextFailed = message.find("OpenGL context") != std::string::npos ||
                                       held.find(oneLine(msg::kGlfwInitFailed)) != std::string::npos;
            if (contextFailed && (noDisplay || held.find(oneLine(msg::kGlfwInitFailed)) != std::string::npos)) {
                *error += "; " + std::string(msg::cli::kNoDisplay);
            }
        }
        FatalStage stage_;
        const char* stageText_;
        Redirect err_;
    };

    const RenderOptions& o_;
    const FrameList& frames_;
    std::unordered_set<std::string> checkedFolders_;
    ChanCurve curve_;
    DD::Image::Node nodeName_{"Shaderwick1"};
    DD::Image::Node cameraName_{"Camera1"};
    std::unique_ptr<Op, OpDeleter> node_;
    Iop* iop_ = nullptr;
    std::unique_ptr<host::MemoryIop> inputs_[kInputSlots];
    std::unique_ptr<CameraOp> camera_;
    std::pair<int, int> origins_[kInputSlots];  // display window corners of the inputs
    std::pair<int, int>
        partsRead_[kInputSlots];  // the part read and the parts the file holds, of the inputs' last reads
    struct Stamp {
        std::string size, mtime;
    } stills_[kInputSlots];                 // of the inputs read once for the run, as they were when read
    Image stillLayout_;                     // input 0's format, box and channels when read once for the run (no planes)
    std::vector<std::string> setControls_;  // in the order first set
    std::unordered_set<std::string> fixedControls_;                 // the node's controls before any was set
    std::vector<ParameterSet> parameterSets_;                       // in the order set
    std::vector<Keyed> keyed_;                                      // --animate, in the order given
    std::vector<std::pair<std::string, std::string>> runMetadata_;  // for every file of the run
    bool commandLineError_ = false;
    std::shared_ptr<const ColourPlan> colour_;  // the first output's plan, which reads the inputs; null: none
    ColourPlans outputColours_;                 // one per output
    std::array<std::string, 4> inputSpaces_;    // the space each input's last file was read as
    // The run's frames: blocks for their rows, the writer's thread, the frame in its hands, progress.
    BlockPool blocks_;
    FrameWriter writer_;
    struct Handed {
        int frame = 0;
        FrameList::Index n = 0;
        std::vector<std::string> paths;  // the files written
        std::string again;               // why files that stood at them were rendered again
        std::vector<std::string> kept;   // the frame's files left as they were, being whole
        double renderSeconds = 0;
    } handed_;
    bool progress_ = false, inPlace_ = false, report_ = true;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), lastWritten_;
    FrameList::Index written_ = 0, skipped_ = 0;
    double firstFrame_ = 0, laterFrames_ = 0;
    std::string skippedLines_;  // lines of frames left alone after the frame in the writer's hands

public:
    bool commandLineError() const { return commandLineError_; }
    double defaultFocalLength_ = 0;

    bool makeColours(std::string* error) {
        ColourPlans plans;
        if (!makeColourPlans(o_, &plans, error, &commandLineError_)) return false;
        useColour(std::move(plans));
        return true;
    }

    RunSummary summary() const { return {written_, skipped_, secondsSince(start_)}; }

    // What a Session does, a call at a time.
    bool openNode(std::string* error) {
        if (!colour_ && !makeColours(error)) return false;
        return checkFiles(error) && createNode(error) && setControls(error);
    }
    // A rendered frame's values as its file stores them (the output colour space's, when one is asked for).
    void convertForFile(OutputFrame* out) const {
        if (colour_) colour_->convertOutput(out);
    }
    bool setControl(const std::string& name, const std::string& value, const std::string& what, std::string* error) {
        // A node still reporting the last frame's failure (a program that did not build) has its settings judged
        // by the next frame.
        return setKnob(name, value, what, error, !node_->hasError());
    }
    const Op* node() const { return node_.get(); }
    bool loadInputFile(int slot, int frame, std::string* error) {
        if (hasFrameToken(o_.inputs[slot])) return true;  // read by each render
        std::string why;
        if (!checkRegularFile(o_.inputs[slot], &why)) {
            *error = "cannot read image '" + o_.inputs[slot] + "' (" + inputSlotName(slot) + "): " + why;
            return false;
        }
        return loadInput(slot, frame, error);
    }
    bool connectInput(int slot, Op* op, std::string* error) {
        const int n = nodeInput(slot);
        if (n < 0) {
            *error = "the node has no mask input";
            return false;
        }
        if (!node_->set_input(n, op)) {
            *error = inputSlotName(slot) + " does not take the image";
            return false;
        }
        inputs_[slot].reset();
        return true;
    }
    bool loadCamera(std::string* error) {
        curve_.clear();
        if (o_.cameraFile.empty()) {
            if (camera_) node_->set_input(4, nullptr);
            camera_.reset();
            return true;
        }
        return readCamera(error) && connectCamera(error);
    }
    bool renderOne(int frame, OutputFrame* out, std::string* error) {
        if (camera_ && !curve_.count(frame)) {
            *error = "camera file '" + o_.cameraFile + "' has no line for frame " + std::to_string(frame);
            return false;
        }
        runMetadata_.clear();
        describeRun();
        blocks_.keep(false);  // the frame goes to the caller
        if (!renderFrame(frame, false, out, error)) return false;
        if (colour_) colour_->describeFile(inputSpaces_, &out->metadata);
        return true;
    }
};

FrameByFrame::FrameByFrame(const RenderOptions& options) : renderer_(new Renderer(options)) {
    renderer_->reportProgress(false);
}

FrameByFrame::~FrameByFrame() = default;

bool FrameByFrame::begin(std::string* error) { return renderer_->begin(error); }

bool FrameByFrame::frame(int frame, std::string* error) { return renderer_->nextFrame(frame, ++count_, false, error); }

bool FrameByFrame::end(std::string* error) { return renderer_->end(error); }

Session::Session(const RenderOptions& options)
    : options_(new RenderOptions(options)), renderer_(new Renderer(*options_)) {}

Session::~Session() = default;

bool Session::open(std::string* error) { return renderer_->openNode(error); }

bool Session::set(const std::string& name, const std::string& value, std::string* error, const std::string& what) {
    return renderer_->setControl(name, value, what.empty() ? name + "=" + value : what, error);
}

bool Session::controlError() const { return renderer_->commandLineError(); }

const DD::Image::Op* Session::node() const { return renderer_->node(); }

bool Session::setInputFile(int slot, const std::string& path, int frame, std::string* error) {
    options_->inputs[slot] = path;
    if (renderer_->loadInputFile(slot, frame, error)) return true;
    options_->inputs[slot].clear();
    return false;
}

bool Session::setInputOp(int slot, DD::Image::Op* op, std::string* error) {
    options_->inputs[slot].clear();
    return renderer_->connectInput(slot, op, error);
}

void Session::clearInput(int slot) {
    std::string ignored;
    options_->inputs[slot].clear();
    if (renderer_->node()) renderer_->connectInput(slot, nullptr, &ignored);
}

bool Session::setCamera(const std::string& path, std::string* error) {
    options_->cameraFile = path;
    if (renderer_->loadCamera(error)) return true;
    options_->cameraFile.clear();
    std::string ignored;
    renderer_->loadCamera(&ignored);
    return false;
}

void Session::setOutput(const std::string& path) {
    options_->output = path;
    options_->outputs.clear();
    if (!path.empty()) options_->outputs.push_back({path, options_->outputSettings, {}});
}

void Session::convertForFile(OutputFrame* out) const { renderer_->convertForFile(out); }

bool Session::render(int frame, OutputFrame* out, std::string* error) {
    try {
        return renderer_->renderOne(frame, out, error);
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        return false;
    }
}

bool runRender(const RenderOptions& all, std::string* error, int* exitStatus, RunSummary* summary) {
    if (all.colour.list) {
        std::string text;
        const bool ok = listColourSpaces(all.colour.config, &text, error);
        if (ok) std::cout << text << std::flush;
        if (exitStatus) *exitStatus = ok ? 0 : 1;
        return ok;
    }
    if (all.listControls) {
        Renderer renderer(all);
        const bool ok = renderer.list(error);
        if (exitStatus) *exitStatus = ok ? 0 : renderer.commandLineError() ? 2 : 1;
        return ok;
    }
    // Names resolve once, before anything else; the run's first line names the spaces when any conversion happens.
    ColourPlans colour;
    bool badName = false;
    if (!makeColourPlans(all, &colour, error, &badName)) {
        if (exitStatus) *exitStatus = badName ? 2 : 1;
        return false;
    }
    if (std::any_of(colour.begin(), colour.end(), [](const auto& plan) { return plan && plan->converts(); })) {
        // With several outputs, a line for each: their output spaces may differ.
        for (std::size_t i = 0; i < colour.size(); ++i) {
            std::cerr << msg::cli::kProgram << ": " << colour[i]->describe();
            if (colour.size() > 1) std::cerr << " ('" << printable(all.outputs[i].path) << "')";
            std::cerr << std::endl;
        }
    }
    // A chunk renders as a run of its own frames would.
    RenderOptions chunk;
    if (all.chunk) {
        std::cerr << msg::cli::kProgram << ": " << describeChunk(all.frames, *all.chunk) << std::endl;
        chunk = all;
        chunk.frames = chunkFrames(all.frames, *all.chunk);
        if (chunk.frames.empty()) {
            if (exitStatus) *exitStatus = 0;
            return true;
        }
    }
    const RenderOptions& options = all.chunk ? chunk : all;
    if (options.frames.empty()) {
        *error = "no frames to render";
        return false;
    }
    if (options.listMissing) {
        Renderer renderer(options);
        bool missing = false;
        const bool ok = renderer.listMissing(&missing, error);
        if (exitStatus) *exitStatus = !ok && renderer.commandLineError() ? 2 : (!ok || missing) ? 1 : 0;
        return ok;
    }
    // The app itself writes only to standard error, so with --quiet standard output can stay shut for the run.
    std::unique_ptr<Redirect> quiet;
    if (options.quiet) quiet = std::make_unique<Redirect>(STDOUT_FILENO, false);
    Renderer renderer(options);
    renderer.useColour(colour);
    const bool ok = renderer.run(error);
    if (summary) *summary = renderer.summary();
    if (exitStatus) *exitStatus = ok ? 0 : renderer.commandLineError() ? 2 : 1;
    return ok;
}

}  // namespace app
