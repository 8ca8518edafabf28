// Announces the area and channels of an image operator that will be read, before rows are read.
#pragma once

#include "DDImage/ChannelSet.h"

namespace DD {
namespace Image {

class Iop;
class InterestRatchet;

class Interest {
public:
    Interest(Iop& iop, int x, int y, int r, int t, ChannelMask channels, bool mt = false,
             InterestRatchet* ratchet = nullptr, float fracCPU = 1.0f);
    ~Interest();
    Interest(const Interest&) = delete;
    Interest& operator=(const Interest&) = delete;
    void unlock();
    bool unlocked() const { return unlocked_; }

private:
    Iop& iop_;
    bool unlocked_ = false;
};

}  // namespace Image
}  // namespace DD
