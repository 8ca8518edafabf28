// The wrapper around a plug-in's image operator: the host's calls go on to the wrapped operator; channels, mask
// and mix are the wrapper's own.
#include "DDImage/NukeWrapper.h"

#include <algorithm>

#include "DDImage/Knob.h"
#include "DDImage/Knobs.h"
#include "DDImage/Row.h"

namespace DD {
namespace Image {

NukeWrapper::NukeWrapper(Iop* op) : Iop(op ? op->node() : nullptr), op_(op) {
    if (op_) op_->parent_ = this;
}

NukeWrapper::~NukeWrapper() { delete op_; }

NukeWrapper* NukeWrapper::channelsRGBoptionalAlpha() {
    channels_ = Mask_RGB;
    return this;
}

NukeWrapper* NukeWrapper::noChannels() {
    channelsControl_ = false;
    channels_ = Mask_All;
    return this;
}

NukeWrapper* NukeWrapper::noMask() {
    maskControls_ = false;
    return this;
}

NukeWrapper* NukeWrapper::noMix() {
    mixControl_ = false;
    return this;
}

const char* NukeWrapper::Class() const { return op_->Class(); }
const char* NukeWrapper::displayName() const { return op_->displayName(); }
const char* NukeWrapper::node_help() const { return op_->node_help(); }
int NukeWrapper::minimum_inputs() const { return op_->minimum_inputs(); }
int NukeWrapper::maximum_inputs() const { return op_->maximum_inputs() + (maskControls_ ? 1 : 0); }
int NukeWrapper::maskInput() const { return maskControls_ ? op_->maximum_inputs() : -1; }

bool NukeWrapper::test_input(int n, Op* op) const {
    if (n == maskInput()) return dynamic_cast<Iop*>(op) != nullptr;
    return op_->test_input(n, op);
}

Op* NukeWrapper::default_input(int n) const { return n == maskInput() ? nullptr : op_->default_input(n); }

const char* NukeWrapper::input_label(int n, char* buffer) const {
    return n == maskInput() ? "mask" : op_->input_label(n, buffer);
}

// The wrapped operator declares through our closure, so its controls are recorded here, owned by the wrapper,
// between the channels control and the mask and mix controls; it finds them through Op::knob, which looks at its
// wrapper.
void NukeWrapper::knobs(Knob_Callback f) {
    if (channelsControl_) f(CHANNEL_MASK_KNOB, ChannelSetPtr, &channels_, "channels", "channels", nullptr);
    op_->knobs(f);
    if (maskControls_) {
        f(CHANNEL_KNOB, ChannelPtr, &maskChannel_, "maskChannelInput", "mask", nullptr);
        f(BOOL_KNOB, BoolPtr, &invertMask_, "invert_mask", "invert", nullptr);
    }
    if (mixControl_) {
        f(FLOAT_KNOB, FloatPtr, &mix_, "mix", "mix", nullptr);
        SetRange(f, 0.0, 1.0);
    }
}

int NukeWrapper::knob_changed(Knob* k) {
    if (k->is("channels") || k->is("maskChannelInput") || k->is("invert_mask") || k->is("mix")) return 1;
    return op_->knob_changed(k);
}

void NukeWrapper::append(Hash& hash) { op_->append(hash); }

bool NukeWrapper::set_input(int n, Op* op) {
    if (n < 0 || n >= maximum_inputs()) return false;
    if (n == maskInput()) {
        if (op && !test_input(n, op)) return false;
        connect(n, op);
        // Connecting a mask image with no mask channel chosen takes its alpha, as the host's panel does.
        if (op && maskChannel_ == Chan_Black) maskChannel_ = Chan_Alpha;
        return true;
    }
    // Ask once (the wrapped operator's test_input may have side effects), then connect both.
    if (op && !test_input(n, op)) return false;
    connect(n, op);
    op_->connect(n, op);
    return true;
}

Iop* NukeWrapper::maskIop() const {
    if (maskInput() < 0 || maskChannel_ == Chan_Black) return nullptr;
    return dynamic_cast<Iop*>(input(maskInput()));
}

bool NukeWrapper::blends() const { return mix_ != 1.0f || maskIop() != nullptr; }

void NukeWrapper::_validate(bool for_real) {
    op_->validate(for_real);
    info_ = op_->info();
    if (Iop* mask = maskIop()) mask->validate(for_real);
    // Input 0 is read here only to pass channels through or to blend; the operator validated it if it reads it.
    auto* in = dynamic_cast<Iop*>(input(0));
    if (in && (blends() || !(info_.channels() - channels_).empty())) in->validate(for_real);
}

void NukeWrapper::_request(int x, int y, int r, int t, ChannelMask channels, int count) {
    op_->request(x, y, r, t, channels, count);
    if (Iop* mask = maskIop()) mask->request(x, y, r, t, ChannelSet(maskChannel_), count);
    if (auto* in = dynamic_cast<Iop*>(input(0))) {
        if (blends() || !(channels - channels_).empty()) in->request(x, y, r, t, channels, count);
    }
}

void NukeWrapper::_open() { op_->open(); }

void NukeWrapper::_close() { op_->close(); }

namespace {

// Row y of iop over columns x to r - 1: its engine for the columns inside its box, 0 outside.
void inputRow(Iop* iop, int y, int x, int r, ChannelMask channels, Row& row) {
    row.erase(channels);
    if (!iop || y < iop->y() || y >= iop->t()) return;
    const int from = std::max(x, iop->x()), to = std::min(r, iop->r());
    if (from < to) iop->get(y, from, to, channels, row);
}

}  // namespace

void NukeWrapper::engine(int y, int x, int r, ChannelMask channels, Row& row) {
    const ChannelSet processed = channels & channels_;
    const ChannelSet passed = channels - channels_;
    if (!processed.empty()) op_->engine(y, x, r, processed, row);
    const bool blend = blends() && !processed.empty();
    if (passed.empty() && !blend) return;

    Iop* in = dynamic_cast<Iop*>(input(0));
    Row source(x, r);
    inputRow(in, y, x, r, blend ? channels : passed, source);
    foreach (z, passed) {
        float* out = row.writable(z);
        const float* from = source[z];
        if (out && from) std::copy(from + x, from + r, out + x);
    }
    if (!blend) return;

    Row maskRow(x, r);
    Iop* mask = maskIop();
    if (mask) inputRow(mask, y, x, r, ChannelSet(maskChannel_), maskRow);
    const float* maskValues = mask ? maskRow[maskChannel_] : nullptr;
    foreach (z, processed) {
        float* out = row.writable(z);
        const float* from = source[z];
        if (!out || !from) continue;
        for (int X = x; X < r; ++X) {
            float m = mix_;
            if (maskValues) {
                const float v = std::min(1.0f, std::max(0.0f, maskValues[X]));
                m *= invertMask_ ? 1.0f - v : v;
            }
            out[X] = from[X] + (out[X] - from[X]) * m;
        }
    }
}

void NukeWrapper::setOutputContext(const OutputContext& c) {
    Iop::setOutputContext(c);
    op_->setOutputContext(c);
}

bool NukeWrapper::hasError() const { return op_->hasError() || Iop::hasError(); }

std::string NukeWrapper::errorMessage() const { return op_->hasError() ? op_->errorMessage() : Iop::errorMessage(); }

}  // namespace Image
}  // namespace DD
