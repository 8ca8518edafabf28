// Image formats: a size, the image area as a box, a pixel aspect and an optional name; the standard formats.
#pragma once

#include <string>

#include "DDImage/Box.h"

namespace DD {
namespace Image {

class Format : public Box {
public:
    Format() = default;
    Format(int w, int h, double pixelAspect = 1.0) : Box(0, 0, w, h), width_(w), height_(h), pa_(pixelAspect) {}
    Format(int w, int h, int x, int y, int r, int t, double pixelAspect = 1.0)
        : Box(x, y, r, t), width_(w), height_(h), pa_(pixelAspect) {}

    int width() const { return width_; }
    int height() const { return height_; }
    double pixel_aspect() const { return pa_; }
    const char* name() const { return name_.empty() ? nullptr : name_.c_str(); }
    void name(const char* n) { name_ = n ? n : ""; }
    void add(const char* n) { name(n); }
    bool is_none() const { return width_ == 0 && height_ == 0; }

    static Format None;  // the empty format, 0 x 0
    // The host's table of standard formats (PC_Video, NTSC, PAL, HD_720, HD_1080, UHD_4K, square_*, *_Super_35 ...).
    static int size();
    static const Format* index(int i);
    static const Format* find(const std::string& name);  // null when unknown
    static const Format* defaultFormat();                // HD_1080, the project format of a new script

private:
    int width_ = 0, height_ = 0;
    double pa_ = 1.0;
    std::string name_;
};

// The storage of a format control: a format and its full-size format, each a pointer, with storage of its own.
class FormatPair {
public:
    FormatPair() = default;
    FormatPair(const FormatPair& o) { *this = o; }
    FormatPair& operator=(const FormatPair& o);
    const Format* format() const { return format_; }
    const Format* fullSizeFormat() const { return fullSize_; }
    void format(const Format* f) {
        format_ = f ? f : &Format::None;
        fullSize_ = format_;
    }
    // Stores a copy of f in the pair's own storage and points both at it.
    void set(const Format& f);

private:
    const Format* format_ = &Format::None;
    const Format* fullSize_ = &Format::None;
    Format storage_;
};

}  // namespace Image
}  // namespace DD
