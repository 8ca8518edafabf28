// The host's black image: zero in every channel, sized like its format.
#pragma once

#include "DDImage/Format.h"
#include "DDImage/Iop.h"

namespace DD {
namespace Image {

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
