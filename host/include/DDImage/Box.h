// An integer rectangle: columns x to r - 1, rows y to t - 1 (y is the bottom row).
#pragma once

namespace DD {
namespace Image {

class Box {
public:
    Box() = default;
    Box(int x, int y, int r, int t) : x_(x), y_(y), r_(r), t_(t) {}
    int x() const { return x_; }
    int y() const { return y_; }
    int r() const { return r_; }
    int t() const { return t_; }
    int w() const { return r_ - x_; }
    int h() const { return t_ - y_; }
    void set(int x, int y, int r, int t) {
        x_ = x;
        y_ = y;
        r_ = r;
        t_ = t;
    }
    void set(const Box& b) { *this = b; }

private:
    int x_ = 0, y_ = 0, r_ = 0, t_ = 0;
};

}  // namespace Image
}  // namespace DD
