// The host side of the layer: what an application that runs operators needs beyond the operator SDK:
// plug-in loading, building operators by class name, the project format, image operators fed from memory,
// and pulling a whole image through an operator's rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DDImage/Black.h"
#include "DDImage/Iop.h"
#include "DDImage/Row.h"

namespace host {

using DD::Image::Iop;
using DD::Image::Op;

// Loads a plug-in shared library (dlopen). Its static descriptions register its classes. A library already
// loaded is not loaded twice. Returns false with error filled when the library cannot be loaded.
bool loadPlugin(const std::string& path, std::string* error);
// Looks for "<className>.so" in each folder in turn and loads the first found.
bool loadPluginForClass(const std::string& className, const std::vector<std::string>& folders, std::string* error);

// Builds an operator of a registered class through its build callback and declares its controls.
// Returns null with error filled when the class is unknown. Destroy it with destroyOp.
Op* createOp(const std::string& className, DD::Image::Node* node, std::string* error);
void destroyOp(Op* op);

// An operator's control values as a script holds them: (name, text) for every named control that holds a
// value (buttons and dividers hold none), in declaration order, the text as Knob::to_text gives it.
typedef std::vector<std::pair<std::string, std::string>> ControlValues;
ControlValues saveControls(const Op& op);
// Sets the controls in the given order, as loading a script does: the values are stored and the operator hears
// of none of them (no knob_changed). A name the operator does not declare yet makes the host build its controls
// again (knobs() is called once more, seeing the values stored so far), so controls that follow from earlier
// values (dynamic ones) come back. Stops at the first unknown control or bad value and returns false with error
// filled.
bool restoreControls(Op& op, const ControlValues& values, std::string* error);

// The project format: what unset format controls and default inputs take (HD_1080 unless set).
const DD::Image::Format& projectFormat();
void setProjectFormat(const DD::Image::Format& format);

// An image held in memory: a format, a box that may differ from the format's area, a channel set and a hash.
// Plane values are stored row after row from the box's bottom row (y) up, box.w() values per row.
class MemoryIop : public Iop {
public:
    MemoryIop(const DD::Image::Format& format, const DD::Image::Box& box, DD::Image::ChannelSet channels);
    const char* Class() const override { return "Memory"; }
    const char* node_help() const override { return "An image held in memory"; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }

    // Values for channel z (must be in the channel set), box.w() * box.h() floats.
    void setPlane(DD::Image::Channel z, std::vector<float> values);
    float* plane(DD::Image::Channel z);
    void setHashValue(std::uint64_t v) { hashValue_ = v; }
    void append(DD::Image::Hash& hash) override { hash.append(hashValue_); }
    void _validate(bool for_real) override;
    // Outside the box and for channels without a plane: 0.
    void engine(int y, int x, int r, DD::Image::ChannelMask channels, DD::Image::Row& row) override;

private:
    DD::Image::Format format_;
    DD::Image::Box box_;
    DD::Image::ChannelSet channels_;
    std::vector<float> planes_[DD::Image::Chan_Last + 1];
    std::uint64_t hashValue_ = 0;
};

// Pulls rows y to t - 1 of the operator's box through engine on the given number of threads and stores
// red, green, blue and alpha interleaved, row after row from the bottom row up (box.w() * box.h() * 4 floats).
// The operator must be validated, requested and opened.
std::vector<float> pullImage(Iop& op, int threads);

// Pulls rows y0 to y1 - 1 (clipped to the operator's box) through engine on the given number of threads into
// memory the caller holds: red, green, blue and alpha interleaved, box.w() * 4 floats per row, row y at
// out + (y - y0) * rowStride floats (a negative stride stores the rows top row first). A band at a time, a frame
// can be handed on without a copy of the whole of it. The operator must be validated, requested and opened.
void pullRows(Iop& op, int y0, int y1, int threads, float* out, std::ptrdiff_t rowStride);

}  // namespace host
