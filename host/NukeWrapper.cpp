// The wrapper around a plug-in's image operator: every host call goes on to the wrapped operator.
#include "DDImage/NukeWrapper.h"

namespace DD {
namespace Image {

NukeWrapper::NukeWrapper(Iop* op) : Iop(op ? op->node() : nullptr), op_(op) {
    if (op_) op_->parent_ = this;
}

NukeWrapper::~NukeWrapper() { delete op_; }

NukeWrapper* NukeWrapper::channelsRGBoptionalAlpha() { return this; }

const char* NukeWrapper::Class() const { return op_->Class(); }
const char* NukeWrapper::displayName() const { return op_->displayName(); }
const char* NukeWrapper::node_help() const { return op_->node_help(); }
int NukeWrapper::minimum_inputs() const { return op_->minimum_inputs(); }
int NukeWrapper::maximum_inputs() const { return op_->maximum_inputs(); }
bool NukeWrapper::test_input(int n, Op* op) const { return op_->test_input(n, op); }
Op* NukeWrapper::default_input(int n) const { return op_->default_input(n); }
const char* NukeWrapper::input_label(int n, char* buffer) const { return op_->input_label(n, buffer); }

// The wrapped operator declares through our closure, so the controls are recorded here, owned by the wrapper;
// it finds them through Op::knob, which looks at its wrapper.
void NukeWrapper::knobs(Knob_Callback f) { op_->knobs(f); }
int NukeWrapper::knob_changed(Knob* k) { return op_->knob_changed(k); }
void NukeWrapper::append(Hash& hash) { op_->append(hash); }

bool NukeWrapper::set_input(int n, Op* op) {
    // Ask once (the wrapped operator's test_input may have side effects), then connect both.
    if (n < 0 || n >= maximum_inputs()) return false;
    if (op && !test_input(n, op)) return false;
    connect(n, op);
    op_->connect(n, op);
    return true;
}

void NukeWrapper::_validate(bool for_real) {
    op_->validate(for_real);
    info_ = op_->info();
}

void NukeWrapper::_request(int x, int y, int r, int t, ChannelMask channels, int count) {
    op_->request(x, y, r, t, channels, count);
}

void NukeWrapper::_open() { op_->open(); }

void NukeWrapper::engine(int y, int x, int r, ChannelMask channels, Row& row) { op_->engine(y, x, r, channels, row); }

void NukeWrapper::setOutputContext(const OutputContext& c) {
    Iop::setOutputContext(c);
    op_->setOutputContext(c);
}

bool NukeWrapper::hasError() const { return op_->hasError() || Iop::hasError(); }

std::string NukeWrapper::errorMessage() const { return op_->hasError() ? op_->errorMessage() : Iop::errorMessage(); }

}  // namespace Image
}  // namespace DD
