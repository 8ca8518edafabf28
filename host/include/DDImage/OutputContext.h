// The context an operator renders in: the frame.
#pragma once

namespace DD {
namespace Image {

class OutputContext {
public:
    double frame() const { return frame_; }
    void setFrame(double f) { frame_ = f; }

private:
    double frame_ = 1.0;
};

}  // namespace Image
}  // namespace DD
