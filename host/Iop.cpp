// Image operators: requests, info, the default black input, rows, interests and the black operator.
#include "DDImage/Iop.h"

#include <algorithm>
#include <mutex>

#include "DDImage/Black.h"
#include "DDImage/Host.h"
#include "DDImage/Interest.h"
#include "DDImage/Row.h"

namespace DD {
namespace Image {

// ---- Iop

Iop::Iop(Node* node) : Op(node) {}

Iop::~Iop() { delete black_; }

Iop* Iop::input(int n) const { return dynamic_cast<Iop*>(Op::input(n)); }

void Iop::request(int x, int y, int r, int t, ChannelMask channels, int count) {
    requestedBox_.set(x, y, r, t);
    requestedChannels_ = channels;
    requestedCount_ = count;
    ++requests_;
    _request(x, y, r, t, channels, count);
}

void Iop::_request(int x, int y, int r, int t, ChannelMask channels, int count) {
    for (int i = 0; i < inputs(); ++i)
        if (auto* in = dynamic_cast<Iop*>(input(i))) in->request(x, y, r, t, channels, count);
}

void Iop::copy_info() { copy_info(0); }

void Iop::copy_info(int n) {
    if (const auto* in = dynamic_cast<const Iop*>(input(n))) info_ = in->info();
}

bool Iop::test_input(int, Op* op) const { return dynamic_cast<Iop*>(op) != nullptr; }

Op* Iop::default_input(int) const {
    // One black for all unconnected inputs, made at the project format of the moment it is first needed.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (!black_) {
        auto* black = new Black(&host::projectFormat(), nullptr);
        black->validate(true);
        black_ = black;
    }
    return black_;
}

void Iop::_validate(bool for_real) {
    if (Op* in = Op::input(0)) {
        in->validate(for_real);
        copy_info();
    }
}

// ---- Interest: nothing is cached here, so announcing an area only has to be well-formed.

Interest::Interest(Iop& iop, int, int, int, int, ChannelMask, bool, InterestRatchet*, float) : iop_(iop) {}

Interest::~Interest() = default;

void Interest::unlock() { unlocked_ = true; }

// ---- Row

Row::Row(int x, int r) : x_(x), r_(std::max(x, r)) {}

float* Row::plane(Channel z) const {
    if (z < 0 || z > Chan_Last) return nullptr;
    auto& p = planes_[z];
    if (!p) p.reset(new float[static_cast<std::size_t>(r_ - x_) + 1]());  // zeroed; + 1 keeps an empty row addressable
    // Offset so that the plane is indexed by absolute column.
    return p.get() - x_;
}

void Row::get(Iop& iop, int y, int x, int r, ChannelMask channels) { iop.get(y, x, r, channels, *this); }

float* Row::writable(Channel z) { return plane(z); }

const float* Row::operator[](Channel z) const { return plane(z); }

void Row::erase(ChannelMask channels) {
    foreach (z, channels) {
        if (float* p = plane(z)) std::fill(p + x_, p + r_, 0.0f);
    }
}

// ---- Black

Black::Black(Node* node, const Format* format, const Format* fullSize)
    : Iop(node), format_(format ? *format : host::projectFormat()), fullSize_(fullSize ? *fullSize : format_) {
    Black::_validate(false);
}

Black::Black(const Format* format, const Format* fullSize) : Black(nullptr, format, fullSize) {}

void Black::_validate(bool) {
    info_.format(format_);
    info_.full_size_format(fullSize_);
    info_.set(format_.x(), format_.y(), format_.r(), format_.t());
    info_.channels(Mask_RGBA);
}

void Black::engine(int, int x, int r, ChannelMask channels, Row& row) {
    foreach (z, channels) {
        if (float* p = row.writable(z)) std::fill(p + x, p + std::max(x, r), 0.0f);
    }
}

void Black::append(Hash& hash) {
    hash.append(format_.width());
    hash.append(format_.height());
    hash.append(format_.pixel_aspect());
}

}  // namespace Image
}  // namespace DD
