// _shaderwick: the engine of `shaderwick render` for Python. The package's own Python code (shaderwick/__init__.py)
// makes the public API of it; this side only drives app::Session and app::runRender, converts arrays and hands
// the node's lines to the logger.
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "DDImage/Iop.h"
#include "DDImage/Row.h"
#include "app/controls.h"
#include "app/fatal.h"
#include "app/image_io.h"
#include "app/options.h"
#include "app/output_settings.h"
#include "app/render.h"

namespace py = pybind11;

#ifndef SHADERWICK_PLUGIN_DIR_FROM_MODULE
#define SHADERWICK_PLUGIN_DIR_FROM_MODULE "../../../shaderwick/plugins"
#endif

namespace {

using DD::Image::Channel;

// Every call into the host and the node: the host's project format and the redirections of standard output and
// error while the node is called are the process's, so Sessions take turns.
std::mutex gEngine;
// Whether this thread holds gEngine: a Session that Python lets go of meanwhile (its collector runs inside a
// logging handler) is ended by the call that holds it, once its work is done.
thread_local bool tInEngine = false;
std::vector<std::unique_ptr<app::Session>> gEnded;  // under gEngine

// The lines of one call into the engine, and the logger they go to.
struct CallLines {
    py::object logger;
    std::thread::id caller;
    std::pair<dev_t, ino_t> standardError;
    std::vector<std::string> queued;
    std::map<std::thread::id, std::string> partial;
};

std::pair<dev_t, ino_t> identity(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return {0, 0};
    return {st.st_dev, st.st_ino};
}

// Lines written to std::cout and std::cerr while the engine runs. Those of the thread that called the engine go
// to the logger at once (the thread takes the GIL for it), unless standard error is held back from the node at
// that moment: a handler writing there would land in the node's held text. Those wait, with the lines of other
// threads (the row pullers), for the next line that can go, or for the end of the call.
class LineSink : public std::streambuf {
public:
    void attach(CallLines* call) {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = call;
    }
    void detach() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (current_) {
            for (auto& [id, partial] : current_->partial) {
                if (!partial.empty()) current_->queued.push_back(std::move(partial));
            }
            current_->partial.clear();
        }
        current_ = nullptr;
    }

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            const char ch = traits_type::to_char_type(c);
            xsputn(&ch, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::vector<std::string> now;
        py::object logger;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!current_) return n;
            const auto id = std::this_thread::get_id();
            std::string& partial = current_->partial[id];
            for (std::streamsize i = 0; i < n; ++i) {
                // A line rewritten in place on a terminal ends with a carriage return.
                if (s[i] == '\n' || s[i] == '\r') {
                    if (!partial.empty()) current_->queued.push_back(std::move(partial));
                    partial.clear();
                } else {
                    partial += s[i];
                }
            }
            if (id == current_->caller && !current_->queued.empty() &&
                identity(STDERR_FILENO) == current_->standardError) {
                now.swap(current_->queued);
                logger = current_->logger;  // a copy of the handle; the call keeps its own
            }
        }
        if (!now.empty()) {
            py::gil_scoped_acquire gil;
            for (const std::string& line : now) logger.attr("info")(py::str(line));
            logger = py::object();
        }
        return n;
    }

private:
    std::mutex mutex_;
    CallLines* current_ = nullptr;
};

LineSink& sink() {
    static LineSink* s = new LineSink;  // lives as long as the process: the streams may still point at it
    return *s;
}

// One call into the engine, made with the GIL held: the engine taken (the GIL released meanwhile), the standard
// streams going to the logger until the end of the call; the lines left over go to it once the engine is free.
class EngineCall {
public:
    explicit EngineCall(py::object logger) {
        lines_.logger = std::move(logger);
        lines_.caller = std::this_thread::get_id();
        {
            py::gil_scoped_release release;
            lock_ = std::unique_lock<std::mutex>(gEngine);
        }
        tInEngine = true;
        lines_.standardError = identity(STDERR_FILENO);
        std::cout.flush();
        std::cerr.flush();
        sink().attach(&lines_);
        out_ = std::cout.rdbuf(&sink());
        err_ = std::cerr.rdbuf(&sink());
    }
    ~EngineCall() {
        std::vector<std::unique_ptr<app::Session>> ended;
        ended.swap(gEnded);
        {
            py::gil_scoped_release release;
            ended.clear();
        }
        std::cout.rdbuf(out_);
        std::cerr.rdbuf(err_);
        sink().detach();
        tInEngine = false;
        lock_.unlock();
        for (const std::string& line : lines_.queued) lines_.logger.attr("info")(py::str(line));
    }
    EngineCall(const EngineCall&) = delete;
    EngineCall& operator=(const EngineCall&) = delete;

    // Runs f with the GIL released.
    template <typename F>
    auto released(F&& f) {
        py::gil_scoped_release release;
        return f();
    }

private:
    CallLines lines_;
    std::unique_lock<std::mutex> lock_;
    std::streambuf* out_ = nullptr;
    std::streambuf* err_ = nullptr;
};

// An image held by a NumPy array of float32 values, shape (height, width, channels), top row first, read in
// place: 1 channel feeds red, green and blue, 2 those and alpha, 3 red, green and blue, 4 all four, as a file's
// would.
class ArrayIop : public DD::Image::Iop {
public:
    explicit ArrayIop(py::array_t<float> array) : Iop(nullptr), array_(std::move(array)) {
        height_ = static_cast<int>(array_.shape(0));
        width_ = static_cast<int>(array_.shape(1));
        channels_ = array_.ndim() == 3 ? static_cast<int>(array_.shape(2)) : 1;
        data_ = reinterpret_cast<const char*>(array_.data());
        strides_[0] = array_.strides(0);
        strides_[1] = array_.strides(1);
        strides_[2] = array_.ndim() == 3 ? array_.strides(2) : 0;
        static std::atomic<std::uint64_t> serial{0};
        // A new value for every call: the array may have changed in place since the last one.
        hashValue_ = ++serial;
        ArrayIop::_validate(false);
    }
    const char* Class() const override { return "Array"; }
    const char* node_help() const override { return "An image held by a NumPy array"; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }
    void append(DD::Image::Hash& hash) override { hash.append(hashValue_); }
    void _validate(bool) override {
        // The operator's information points at its format.
        format_ = DD::Image::Format(width_, height_);
        info_.format(format_);
        info_.full_size_format(format_);
        info_.set(DD::Image::Box(0, 0, width_, height_));
        DD::Image::ChannelSet channels = DD::Image::Mask_RGB;
        if (channels_ == 2 || channels_ == 4) channels += DD::Image::Chan_Alpha;
        info_.channels(channels);
    }
    void engine(int y, int x, int r, DD::Image::ChannelMask channels, DD::Image::Row& row) override {
        if (r <= x) return;
        const bool inside = y >= 0 && y < height_;
        const int from = std::max(x, 0), to = std::min(r, width_);
        foreach (z, channels) {
            float* out = row.writable(z);
            if (!out) continue;
            const int c = source(z);
            if (!inside || c < 0 || from >= to) {
                std::fill(out + x, out + r, 0.0f);
                continue;
            }
            std::fill(out + x, out + from, 0.0f);
            const char* src = data_ + static_cast<std::ptrdiff_t>(height_ - 1 - y) * strides_[0] + c * strides_[2];
            for (int X = from; X < to; ++X) {
                float v;
                std::memcpy(&v, src + static_cast<std::ptrdiff_t>(X) * strides_[1], sizeof v);
                out[X] = v;
            }
            std::fill(out + to, out + r, 0.0f);
        }
    }

private:
    // The array's channel a host channel reads, -1 for none.
    int source(Channel z) const {
        const bool grey = channels_ <= 2;
        switch (z) {
            case DD::Image::Chan_Red:
                return 0;
            case DD::Image::Chan_Green:
                return grey ? 0 : 1;
            case DD::Image::Chan_Blue:
                return grey ? 0 : 2;
            case DD::Image::Chan_Alpha:
                return channels_ == 2 ? 1 : channels_ == 4 ? 3 : -1;
            default:
                return -1;
        }
    }

    py::array_t<float> array_;  // released with the GIL held, by the Session's owner
    DD::Image::Format format_;
    const char* data_ = nullptr;
    std::ptrdiff_t strides_[3] = {};
    int width_ = 0, height_ = 0, channels_ = 0;
    std::uint64_t hashValue_ = 0;
};

// The folder of this module's file.
std::string moduleFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&moduleFolder), &info) || !info.dli_fname) return ".";
    return std::filesystem::path(info.dli_fname).parent_path().string();
}

// The installation's plug-in folder: lib/shaderwick/plugins in an installed tree, the build folder (two up from
// build/python/shaderwick) in a build tree.
std::string installedPluginFolder() {
    const std::string here = moduleFolder();
    const auto installed = (std::filesystem::path(here) / SHADERWICK_PLUGIN_DIR_FROM_MODULE).lexically_normal();
    std::error_code ec;
    if (std::filesystem::is_directory(installed, ec)) return installed.string();
    return (std::filesystem::path(here) / "../..").lexically_normal().string();
}

// What a failed call says: the error line and whether it is a mistake about a control.
py::tuple failure(const std::string& error, bool controlError) { return py::make_tuple(error, controlError); }
py::tuple success() { return py::make_tuple(std::string(), false); }

// The node's output as a float32 array (height, width, 4 or 3), top row first; the frame's block is handed to the
// array without a copy when it covers the format with all four channels.
py::array frameArray(app::OutputFrame& out) {
    const int w = out.format.width(), h = out.format.height();
    const bool alpha = out.channels.contains(DD::Image::Chan_Alpha);
    const DD::Image::Box& box = out.box;
    const bool whole = box.x() == 0 && box.y() == 0 && box.r() == w && box.t() == h && out.topRowFirst &&
                       out.rgba.size() == static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    if (whole && alpha) {
        auto* block = new std::vector<float>(std::move(out.rgba));
        py::capsule owner(block, [](void* p) { delete static_cast<std::vector<float>*>(p); });
        return py::array_t<float>({h, w, 4}, block->data(), owner);
    }
    const int c = alpha ? 4 : 3;
    py::array_t<float> array({h, w, c});
    float* dst = array.mutable_data();
    std::fill(dst, dst + static_cast<std::size_t>(h) * static_cast<std::size_t>(w) * c, 0.0f);
    const int bw = box.r() - box.x();
    if (bw <= 0 || box.t() <= box.y() || out.rgba.empty()) return array;
    for (int y = std::max(box.y(), 0); y < std::min(box.t(), h); ++y) {
        // Block rows run from the box's top down.
        const float* row = out.rgba.data() + static_cast<std::size_t>(box.t() - 1 - y) * bw * 4;
        float* line = dst + static_cast<std::size_t>(h - 1 - y) * w * c;
        for (int x = std::max(box.x(), 0); x < std::min(box.r(), w); ++x) {
            for (int k = 0; k < c; ++k) line[x * c + k] = row[(x - box.x()) * 4 + k];
        }
    }
    return array;
}

// A node kept across calls (shaderwick.Renderer's engine).
class PySession {
public:
    PySession(py::object logger, std::optional<std::string> shader, std::optional<std::string> code,
              const std::string& format, const std::vector<std::pair<std::string, std::string>>& sets,
              const std::string& pluginPath, int threads)
        : logger_(std::move(logger)) {
        options_.shaderFile = std::move(shader);
        options_.code = std::move(code);
        options_.sets = sets;
        options_.pluginPath = pluginPath;
        options_.installedPluginFolder = installedPluginFolder();
        options_.threads = threads;
        std::string error;
        if (!app::parseFormat(format, &options_.format, &options_.formatText, &error)) throw py::value_error(error);
    }
    ~PySession() {
        if (!session_) return;
        if (tInEngine) {
            gEnded.push_back(std::move(session_));
            return;
        }
        EngineCall call(logger_);
        call.released([&] {
            session_.reset();
            return 0;
        });
    }

    py::tuple open() {
        EngineCall call(logger_);
        std::string error;
        session_ = std::make_unique<app::Session>(options_);
        const bool ok = call.released([&] { return session_->open(&error); });
        return ok ? success() : failure(error, session_->controlError());
    }

    py::tuple set(const std::string& name, const std::string& value, const std::string& what) {
        EngineCall call(logger_);
        std::string error;
        const bool ok = call.released([&] { return session_->set(name, value, &error, what); });
        return ok ? success() : failure(error, session_->controlError());
    }

    py::list controls() {
        std::vector<app::ControlInfo> list;
        {
            EngineCall call(logger_);
            list = app::describeControls(*session_->node());
        }
        py::list out;
        for (const app::ControlInfo& c : list) {
            py::dict d;
            d["name"] = c.name;
            d["type"] = c.type;
            d["value"] = c.value;
            d["label"] = c.label;
            d["tooltip"] = c.tooltip;
            d["range"] = c.hasRange ? py::object(py::make_tuple(c.rangeMin, c.rangeMax)) : py::object(py::none());
            d["choices"] = c.choices;
            out.append(d);
        }
        return out;
    }

    // Renders a frame with the inputs given (slot to float32 array or to path) and the camera file (empty: none).
    // Returns (array or None, error, controlError).
    py::tuple render(int frame, const py::dict& arrays, const py::dict& paths, const std::string& camera) {
        app::OutputFrame out;
        std::string error;
        bool ok = false;
        {
            Inputs inputs(arrays, paths);
            EngineCall call(logger_);
            ok = call.released([&] {
                const bool done = connect(frame, inputs, camera, &error) && session_->render(frame, &out, &error);
                disconnectArrays(inputs);
                return done;
            });
        }
        if (!ok) return py::make_tuple(py::none(), error, session_->controlError());
        return py::make_tuple(frameArray(out), std::string(), false);
    }

    // Renders a frame as render does and writes it to path through the command's writer.
    py::tuple write(const std::string& path, int frame, const py::dict& arrays, const py::dict& paths,
                    const std::string& camera, const std::string& dataType, const std::string& compression,
                    const std::string& channels) {
        std::string error;
        app::OutputSettings settings{dataType, compression, channels};
        const std::string type = app::outputType(path);
        if (type.empty()) return failure("'" + path + "': the output type must be .exr, .png, .tif or .jpg", false);
        if (!app::resolveOutputSettings(type, &settings, &error)) return failure(error, false);
        bool ok = false;
        {
            Inputs inputs(arrays, paths);
            EngineCall call(logger_);
            ok = call.released([&] {
                session_->setOutput(path);
                app::OutputFrame out;
                const bool done = connect(frame, inputs, camera, &error) && session_->render(frame, &out, &error);
                disconnectArrays(inputs);
                session_->setOutput("");
                return done && app::writeImage(path, out, settings, &error);
            });
        }
        return ok ? success() : failure(error, session_->controlError());
    }

private:
    // A call's inputs by slot: an array or a file (neither: nothing connected). Made and destroyed with the GIL
    // held.
    struct Inputs {
        Inputs(const py::dict& arrays, const py::dict& paths) {
            for (auto& [key, value] : arrays) {
                array[key.cast<int>()] = std::make_unique<ArrayIop>(value.cast<py::array_t<float>>());
            }
            for (auto& [key, value] : paths) path[key.cast<int>()] = value.cast<std::string>();
        }
        std::array<std::unique_ptr<ArrayIop>, app::kMaskSlot + 1> array;
        std::array<std::string, app::kMaskSlot + 1> path;
    };

    // Connects each slot's array or file (and disconnects the others) and the camera.
    bool connect(int frame, const Inputs& inputs, const std::string& camera, std::string* error) {
        for (int slot = 0; slot <= app::kMaskSlot; ++slot) {
            if (inputs.array[slot]) {
                if (!session_->setInputOp(slot, inputs.array[slot].get(), error)) return false;
            } else if (!inputs.path[slot].empty()) {
                if (!session_->setInputFile(slot, inputs.path[slot], frame, error)) return false;
            } else {
                session_->clearInput(slot);
            }
        }
        return session_->setCamera(camera, error);
    }

    // The arrays are the caller's: the node lets go of them before the call returns.
    void disconnectArrays(const Inputs& inputs) {
        for (int slot = 0; slot <= app::kMaskSlot; ++slot) {
            if (inputs.array[slot]) session_->clearInput(slot);
        }
    }

    py::object logger_;
    app::RenderOptions options_;
    std::unique_ptr<app::Session> session_;
};

// A whole run of `shaderwick render` from its command line (without the program's name). Returns (parsed, ok,
// error, exit status, written, skipped, seconds); a command line the parser refuses is (False, False, its line,
// its exit status, 0, 0, 0).
py::tuple run(py::object logger, const std::vector<std::string>& arguments) {
    std::vector<std::string> args{"shaderwick", "render"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    app::ParseResult parsed = app::parseCommandLine(static_cast<int>(argv.size()), argv.data());
    if (parsed.action != app::ParseResult::Action::Render) {
        return py::make_tuple(false, false, parsed.text, parsed.exitCode, 0, 0, 0.0);
    }
    parsed.options.installedPluginFolder = installedPluginFolder();
    parsed.options.progressLines = true;
    std::string error;
    int status = 1;
    app::RunSummary summary;
    bool ok = false;
    {
        EngineCall call(logger);
        ok = call.released([&] {
            app::markRunStart();
            bool done = false;
            try {
                done = app::runRender(parsed.options, &error, &status, &summary);
            } catch (const std::bad_alloc&) {
                error = "out of memory";
            }
            app::markNormalEnd();
            return done;
        });
    }
    return py::make_tuple(true, ok, error, status, summary.written, summary.skipped, summary.seconds);
}

}  // namespace

PYBIND11_MODULE(_shaderwick, m) {
    m.doc() = "The engine of shaderwick render; use the shaderwick package.";
    m.attr("version") = SHADERWICK_VERSION;
    py::class_<PySession>(m, "Session")
        .def(py::init<py::object, std::optional<std::string>, std::optional<std::string>, const std::string&,
                      const std::vector<std::pair<std::string, std::string>>&, const std::string&, int>())
        .def("open", &PySession::open)
        .def("set", &PySession::set)
        .def("controls", &PySession::controls)
        .def("render", &PySession::render)
        .def("write", &PySession::write);
    m.def("run", &run);
}
