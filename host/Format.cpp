// Standard formats and the storage of format controls.
#include "DDImage/Format.h"

#include <vector>

namespace DD {
namespace Image {

Format Format::None;

namespace {

struct Standard {
    const char* name;
    int w, h;
    double pa;
};

constexpr Standard kStandard[] = {
    {"PC_Video", 640, 480, 1.0},
    {"NTSC", 720, 486, 0.91},
    {"PAL", 720, 576, 1.09},
    {"NTSC_16:9", 720, 486, 1.21},
    {"PAL_16:9", 720, 576, 1.46},
    {"HD_720", 1280, 720, 1.0},
    {"HD_1080", 1920, 1080, 1.0},
    {"UHD_4K", 3840, 2160, 1.0},
    {"1K_Super_35(full-ap)", 1024, 778, 1.0},
    {"1K_Cinemascope", 914, 778, 2.0},
    {"2K_Super_35(full-ap)", 2048, 1556, 1.0},
    {"2K_Cinemascope", 1828, 1556, 2.0},
    {"2K_DCP", 2048, 1080, 1.0},
    {"4K_Super_35(full-ap)", 4096, 3112, 1.0},
    {"4K_Cinemascope", 3656, 3112, 2.0},
    {"4K_DCP", 4096, 2160, 1.0},
    {"square_256", 256, 256, 1.0},
    {"square_512", 512, 512, 1.0},
    {"square_1K", 1024, 1024, 1.0},
    {"square_2K", 2048, 2048, 1.0},
};

// Built on first use so that static descriptions in plug-ins may ask for formats while loading.
const std::vector<Format>& table() {
    static const std::vector<Format> formats = [] {
        std::vector<Format> v;
        v.reserve(sizeof kStandard / sizeof kStandard[0]);
        for (const Standard& s : kStandard) {
            v.emplace_back(s.w, s.h, s.pa);
            v.back().name(s.name);
        }
        return v;
    }();
    return formats;
}

}  // namespace

int Format::size() { return static_cast<int>(table().size()); }

const Format* Format::index(int i) {
    const auto& t = table();
    return (i >= 0 && i < static_cast<int>(t.size())) ? &t[i] : nullptr;
}

const Format* Format::find(const std::string& name) {
    for (const Format& f : table())
        if (name == f.name()) return &f;
    return nullptr;
}

const Format* Format::defaultFormat() { return find("HD_1080"); }

FormatPair& FormatPair::operator=(const FormatPair& o) {
    if (this == &o) return *this;
    storage_ = o.storage_;
    // A pair that pointed into its own storage must point into ours, not into the other pair's.
    format_ = (o.format_ == &o.storage_) ? &storage_ : o.format_;
    fullSize_ = (o.fullSize_ == &o.storage_) ? &storage_ : o.fullSize_;
    return *this;
}

void FormatPair::set(const Format& f) {
    storage_ = f;
    format_ = &storage_;
    fullSize_ = &storage_;
}

}  // namespace Image
}  // namespace DD
