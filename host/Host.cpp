// The application side: plug-in loading, operators by class name, the project format, images held in memory
// and pulling a whole image through an operator's rows.
#include "DDImage/Host.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace host {

using namespace DD::Image;

namespace {

std::mutex& loadMutex() {
    static std::mutex m;
    return m;
}

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool loadPlugin(const std::string& path, std::string* error) {
    std::lock_guard<std::mutex> lock(loadMutex());
    // Handles stay open for the life of the process: operators built from a plug-in may outlive any caller's
    // idea of when it is done with it. dlopen itself returns the same handle for a library already loaded.
    static std::vector<void*> handles;
    ::dlerror();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        if (error) *error = "cannot load plug-in '" + path + "': " + (why ? why : "unknown error");
        return false;
    }
    if (std::find(handles.begin(), handles.end(), handle) == handles.end()) handles.push_back(handle);
    return true;
}

bool loadPluginForClass(const std::string& className, const std::vector<std::string>& folders, std::string* error) {
    const std::string file = className + ".so";
    for (const std::string& folder : folders) {
        const std::string path = folder.empty() ? file : (folder.back() == '/' ? folder + file : folder + "/" + file);
        if (!isFile(path)) continue;
        if (!loadPlugin(path, error)) return false;
        if (!Op::Description::find(className.c_str())) {
            if (error) *error = "plug-in '" + path + "' does not register class '" + className + "'";
            return false;
        }
        return true;
    }
    if (error) {
        std::string where;
        for (const std::string& folder : folders) where += (where.empty() ? "" : ", ") + folder;
        *error = "no plug-in '" + file + "' found in " + (where.empty() ? std::string("no folder") : where);
    }
    return false;
}

Op* createOp(const std::string& className, Node* node, std::string* error) {
    const Op::Description* d = Op::Description::find(className.c_str());
    if (!d) {
        if (error) *error = "unknown class '" + className + "'";
        return nullptr;
    }
    Op* op = d->build(node);
    if (!op) {
        if (error) *error = "class '" + className + "' built no operator";
        return nullptr;
    }
    op->build_knobs();
    return op;
}

void destroyOp(Op* op) { delete op; }

ControlValues saveControls(const Op& op) {
    ControlValues values;
    for (const auto& k : op.knob_list()) {
        if (k->name().empty() || k->storeType() == Custom) continue;
        values.emplace_back(k->name(), k->to_text());
    }
    return values;
}

bool restoreControls(Op& op, const ControlValues& values, std::string* error) {
    for (const auto& [name, text] : values) {
        DD::Image::Knob* k = op.knob(name.c_str());
        if (!k) {
            // A control the operator declares from what is stored so far (its dynamic controls): the controls are
            // built again, as the host does when it makes them, and looked up once more.
            op.build_knobs();
            k = op.knob(name.c_str());
        }
        if (!k) {
            if (error) *error = "unknown control '" + name + "'";
            return false;
        }
        if (!k->from_text(text, error)) return false;
    }
    return true;
}

namespace {

Format& projectFormatStorage() {
    static Format format = *Format::defaultFormat();
    return format;
}

}  // namespace

const Format& projectFormat() { return projectFormatStorage(); }

void setProjectFormat(const Format& format) { projectFormatStorage() = format; }

// ---- MemoryIop

MemoryIop::MemoryIop(const Format& format, const Box& box, ChannelSet channels)
    : Iop(nullptr), format_(format), box_(box), channels_(channels) {
    MemoryIop::_validate(false);
}

void MemoryIop::setPlane(Channel z, std::vector<float> values) {
    if (z < Chan_Red || z > Chan_Last || !channels_.contains(z)) return;
    // Exactly one value per pixel of the box, so engine never reads past the plane.
    values.resize(static_cast<std::size_t>(std::max(box_.w(), 0)) * static_cast<std::size_t>(std::max(box_.h(), 0)),
                  0.0f);
    planes_[z] = std::move(values);
}

float* MemoryIop::plane(Channel z) {
    if (z < 0 || z > Chan_Last || planes_[z].empty()) return nullptr;
    return planes_[z].data();
}

void MemoryIop::_validate(bool) {
    info_.format(format_);
    info_.full_size_format(format_);
    info_.set(box_);
    info_.channels(channels_);
}

void MemoryIop::engine(int y, int x, int r, ChannelMask channels, Row& row) {
    if (r <= x) return;
    const bool rowInside = y >= box_.y() && y < box_.t();
    const int from = std::max(x, box_.x()), to = std::min(r, box_.r());
    foreach (z, channels) {
        float* out = row.writable(z);
        if (!out) continue;
        const std::vector<float>& p = planes_[z];
        if (!rowInside || p.empty() || from >= to) {
            std::fill(out + x, out + r, 0.0f);
            continue;
        }
        std::fill(out + x, out + from, 0.0f);
        const float* src = p.data() + static_cast<std::size_t>(y - box_.y()) * static_cast<std::size_t>(box_.w());
        for (int X = from; X < to; ++X) out[X] = src[X - box_.x()];
        std::fill(out + to, out + r, 0.0f);
    }
}

// ---- pullImage

void pullRows(Iop& op, int y0, int y1, int threads, float* out, std::ptrdiff_t rowStride) {
    const int x = op.x(), r = op.r();
    const int first = std::max(y0, op.y()), end = std::min(y1, op.t());
    if (r <= x || end <= first) return;
    const std::size_t w = static_cast<std::size_t>(r - x);
    // Only the colour channels the operator has; the others read 0.
    const ChannelSet wanted(op.channels().value() & ChannelSet(Mask_RGBA).value());

    std::atomic<int> next{first};
    auto work = [&] {
        Row row(x, r);
        for (int y = next++; y < end; y = next++) {
            row.erase(Mask_RGBA);  // a channel the engine leaves alone must not keep the previous row
            row.get(op, y, x, r, wanted);
            float* dst = out + static_cast<std::ptrdiff_t>(y - y0) * rowStride;
            for (int c = 0; c < 4; ++c) {
                const float* in = row[static_cast<Channel>(Chan_Red + c)];
                for (std::size_t i = 0; i < w; ++i)
                    dst[i * 4 + static_cast<std::size_t>(c)] = in[x + static_cast<int>(i)];
            }
        }
    };
    const int count = std::max(1, std::min(threads, end - first));
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(count - 1));
    for (int i = 1; i < count; ++i) pool.emplace_back(work);
    work();
    for (std::thread& th : pool) th.join();
}

std::vector<float> pullImage(Iop& op, int threads) {
    const int x = op.x(), y = op.y(), r = op.r(), t = op.t();
    if (r <= x || t <= y) return {};
    const std::ptrdiff_t rowFloats = static_cast<std::ptrdiff_t>(r - x) * 4;
    std::vector<float> image(static_cast<std::size_t>(rowFloats) * static_cast<std::size_t>(t - y));
    pullRows(op, y, t, threads, image.data(), rowFloats);
    return image;
}

}  // namespace host
