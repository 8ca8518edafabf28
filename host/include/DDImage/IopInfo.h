// What an image operator outputs: its box (the area holding data), its format, full-size format and channels.
#pragma once

#include "DDImage/Box.h"
#include "DDImage/ChannelSet.h"
#include "DDImage/Format.h"

namespace DD {
namespace Image {

class IopInfo : public Box {
public:
    const Format& format() const { return *format_; }
    void format(const Format& f) { format_ = &f; }
    const Format& full_size_format() const { return *fullSize_; }
    void full_size_format(const Format& f) { fullSize_ = &f; }
    ChannelMask channels() const { return channels_; }
    void channels(ChannelMask c) { channels_ = c; }
    void channels(ChannelSetInit c) { channels_ = c; }

private:
    const Format* format_ = &Format::None;
    const Format* fullSize_ = &Format::None;
    ChannelSet channels_;
};

}  // namespace Image
}  // namespace DD
