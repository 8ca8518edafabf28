// Image operators: their info (format, box, channels), requests, interests, rows and the black operator.
#pragma once

#include <atomic>

#include "DDImage/Box.h"
#include "DDImage/ChannelSet.h"
#include "DDImage/Format.h"
#include "DDImage/Op.h"
#include "DDImage/Row.h"

namespace DD {
namespace Image {

// What an image operator outputs: its box (the area holding data), its format, full-size format and channels.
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

class InterestRatchet;

// Announces the area and channels of an operator that will be read, before rows are read.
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

// The host's black image: zero in every channel, sized like its format.
class Black : public Iop {
public:
    explicit Black(Node* node, const Format* format = nullptr, const Format* fullSize = nullptr);
    Black(const Format* format, const Format* fullSize);
    const char* Class() const override { return "Black"; }
    const char* node_help() const override { return "Black image"; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }
    void _validate(bool for_real) override;
    void engine(int y, int x, int r, ChannelMask channels, Row& row) override;
    void append(Hash& hash) override;  // the format, so blacks of different sizes differ

private:
    Format format_;
    Format fullSize_;
};

}  // namespace Image
}  // namespace DD
