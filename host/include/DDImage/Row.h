// One scan line of an image: one float array per channel, indexed by absolute column.
#pragma once

#include <memory>

#include "DDImage/ChannelSet.h"

namespace DD {
namespace Image {

class Iop;

class Row {
public:
    Row(int x, int r);
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;

    int getLeft() const { return x_; }
    int getRight() const { return r_; }
    // Fills columns x to r - 1 of the given channels from row y of iop (through its engine).
    // Threads: rows of one operator may be filled from several threads at once.
    void get(Iop& iop, int y, int x, int r, ChannelMask channels);
    // Values of channel z, indexed by absolute column; valid for columns x to r - 1 of the constructor.
    float* writable(Channel z);
    const float* operator[](Channel z) const;
    void erase(ChannelMask channels);

private:
    int x_, r_;
    mutable std::unique_ptr<float[]> planes_[Chan_Last + 1];
    float* plane(Channel z) const;
};

}  // namespace Image
}  // namespace DD
