// Image operators: their info (format, box, channels), inputs, requests and rows.
#pragma once

#include <atomic>

#include "DDImage/Box.h"
#include "DDImage/ChannelSet.h"
#include "DDImage/Format.h"
#include "DDImage/IopInfo.h"
#include "DDImage/Op.h"

namespace DD {
namespace Image {

class Row;

class Iop : public Op {
public:
    explicit Iop(Node* node);
    ~Iop() override;

    const IopInfo& info() const { return info_; }
    const Format& format() const { return info_.format(); }
    const Format& full_size_format() const { return info_.full_size_format(); }
    int x() const { return info_.x(); }
    int y() const { return info_.y(); }
    int r() const { return info_.r(); }
    int t() const { return info_.t(); }
    ChannelMask channels() const { return info_.channels(); }

    // Input n as an image operator; none when it holds another kind of operator (a camera) or nothing.
    Iop* input(int n) const;

    // Asks this operator for an area and channels; calls _request.
    void request(int x, int y, int r, int t, ChannelMask channels, int count);
    virtual void _request(int x, int y, int r, int t, ChannelMask channels, int count);
    // Copies input 0's (or input n's) info into this operator's.
    void copy_info();
    void copy_info(int input);

    // Fills columns x to r - 1 of row y for the channels. Threads: called from several threads at once.
    virtual void engine(int y, int x, int r, ChannelMask channels, Row& row) = 0;
    void get(int y, int x, int r, ChannelMask channels, Row& row) { engine(y, x, r, channels, row); }

    bool test_input(int n, Op* op) const override;  // admits image operators
    Op* default_input(int n) const override;        // the host's black image at the project format
    void _validate(bool for_real) override;         // copies input 0's info when there is one

    // Host side: what the last request asked for, and how many requests came.
    const Box& requestedBox() const { return requestedBox_; }
    ChannelSet requestedChannels() const { return requestedChannels_; }
    int requestedCount() const { return requestedCount_; }
    int requests() const { return requests_; }

protected:
    IopInfo info_;

private:
    Box requestedBox_;
    ChannelSet requestedChannels_;
    int requestedCount_ = 0;
    std::atomic<int> requests_{0};
    mutable Op* black_ = nullptr;
};

}  // namespace Image
}  // namespace DD
