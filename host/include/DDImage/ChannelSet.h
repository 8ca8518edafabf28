// Channel sets: the set of red, green, blue and alpha is the value 15.
#pragma once

#include <cstdint>

#include "DDImage/Channel.h"

namespace DD {
namespace Image {

enum ChannelSetInit : std::uint64_t {
    Mask_None = 0,
    Mask_Red = 1,
    Mask_Green = 2,
    Mask_Blue = 4,
    Mask_Alpha = 8,
    Mask_RGB = 7,
    Mask_RGBA = 15,
    Mask_All = ~std::uint64_t{0}
};

// A set of channels 1 to 63, as a bit mask: bit c - 1 stands for channel c.
class ChannelSet {
public:
    ChannelSet() = default;
    ChannelSet(ChannelSetInit init) : mask_(init) {}  // NOLINT: implicit like the host's
    explicit ChannelSet(std::uint64_t mask) : mask_(mask) {}
    ChannelSet(Channel z) : mask_(bit(z)) {}  // NOLINT

    bool contains(Channel z) const { return (mask_ & bit(z)) != 0; }
    bool contains(int z) const { return contains(static_cast<Channel>(z)); }
    bool empty() const { return mask_ == 0; }
    unsigned size() const;
    std::uint64_t value() const { return mask_; }
    ChannelSet& operator=(ChannelSetInit init) {
        mask_ = init;
        return *this;
    }
    ChannelSet& operator+=(Channel z) {
        mask_ |= bit(z);
        return *this;
    }
    ChannelSet& operator-=(Channel z) {
        mask_ &= ~bit(z);
        return *this;
    }
    ChannelSet& operator+=(const ChannelSet& o) {
        mask_ |= o.mask_;
        return *this;
    }
    bool operator==(const ChannelSet& o) const { return mask_ == o.mask_; }
    bool operator!=(const ChannelSet& o) const { return mask_ != o.mask_; }
    ChannelSet operator&(const ChannelSet& o) const { return ChannelSet(mask_ & o.mask_); }
    ChannelSet operator-(const ChannelSet& o) const { return ChannelSet(mask_ & ~o.mask_); }

    // Iterates the channels in ascending order.
    class iterator {
    public:
        iterator(std::uint64_t rest) : rest_(rest) {}
        Channel operator*() const { return static_cast<Channel>(__builtin_ctzll(rest_) + 1); }
        iterator& operator++() {
            rest_ &= rest_ - 1;
            return *this;
        }
        bool operator!=(const iterator& o) const { return rest_ != o.rest_; }
        bool operator==(const iterator& o) const { return rest_ == o.rest_; }

    private:
        std::uint64_t rest_;
    };
    iterator begin() const { return iterator(mask_); }
    iterator end() const { return iterator(0); }

private:
    static std::uint64_t bit(Channel z) { return (z >= 1 && z <= Chan_Last) ? (std::uint64_t{1} << (z - 1)) : 0; }
    std::uint64_t mask_ = 0;
};

typedef const ChannelSet& ChannelMask;

}  // namespace Image
}  // namespace DD

// Visits every channel of a set in ascending order: foreach(z, channels) { ... }
#define foreach(z, set) for (DD::Image::Channel z : (set))
