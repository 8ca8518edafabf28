// The wrapper the host puts around a plug-in's image operator: it forwards every host call to the operator.
#pragma once

#include "DDImage/Iop.h"

namespace DD {
namespace Image {

class NukeWrapper : public Iop {
public:
    explicit NukeWrapper(Iop* op);
    ~NukeWrapper() override;  // deletes the wrapped operator

    Iop* wrapped_iop() const { return op_; }
    // Red, green and blue processed, alpha optional; returns this wrapper.
    NukeWrapper* channelsRGBoptionalAlpha();

    const char* Class() const override;
    const char* displayName() const override;
    const char* node_help() const override;
    int minimum_inputs() const override;
    int maximum_inputs() const override;
    bool test_input(int n, Op* op) const override;
    Op* default_input(int n) const override;
    const char* input_label(int n, char* buffer) const override;
    void knobs(Knob_Callback f) override;
    int knob_changed(Knob* k) override;
    void append(Hash& hash) override;
    bool set_input(int n, Op* op) override;
    void _validate(bool for_real) override;
    void _request(int x, int y, int r, int t, ChannelMask channels, int count) override;
    void _open() override;
    void engine(int y, int x, int r, ChannelMask channels, Row& row) override;
    void setOutputContext(const OutputContext& c) override;
    bool hasError() const override;
    std::string errorMessage() const override;

private:
    Iop* op_;
};

}  // namespace Image
}  // namespace DD
