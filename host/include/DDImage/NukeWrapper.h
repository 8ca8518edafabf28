// The wrapper the host puts around a plug-in's image operator: it forwards the host's calls to the operator and
// adds the channels, mask and mix controls and a mask input after the operator's own inputs.
#pragma once

#include "DDImage/Iop.h"

namespace DD {
namespace Image {

class NukeWrapper : public Iop {
public:
    explicit NukeWrapper(Iop* op);
    ~NukeWrapper() override;  // deletes the wrapped operator

    Iop* wrapped_iop() const { return op_; }
    // Configuration in the factory function; each returns this wrapper. Without any, the operator processes all
    // channels and the channels, mask and mix controls are there.
    NukeWrapper* channelsRGBoptionalAlpha();  // red, green and blue processed by default; alpha when chosen
    NukeWrapper* noChannels();                // no channels control: every channel is processed
    NukeWrapper* noMask();                    // no mask controls and no mask input
    NukeWrapper* noMix();                     // no mix control

    const char* Class() const override;
    const char* displayName() const override;
    const char* node_help() const override;
    int minimum_inputs() const override;
    int maximum_inputs() const override;  // the operator's, plus the mask input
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
    void _close() override;
    // The operator's rows for the chosen channels, the others from input 0; with a mix below 1 or a mask, the
    // chosen channels are blended with input 0 by mix times the mask channel (clamped to 0 to 1; inverted when
    // asked). Input 0 outside its box reads 0.
    void engine(int y, int x, int r, ChannelMask channels, Row& row) override;
    void setOutputContext(const OutputContext& c) override;
    bool hasError() const override;
    std::string errorMessage() const override;

private:
    int maskInput() const;  // the index of the mask input; -1 without one
    Iop* maskIop() const;   // the connected mask image, or null
    bool blends() const;

    Iop* op_;
    bool channelsControl_ = true;
    bool maskControls_ = true;
    bool mixControl_ = true;
    ChannelSet channels_ = Mask_All;
    Channel maskChannel_ = Chan_Black;
    bool invertMask_ = false;
    float mix_ = 1.0f;
};

}  // namespace Image
}  // namespace DD
