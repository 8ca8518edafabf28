// What a control's bound member is: the second argument of the knob closure.
#pragma once

namespace DD {
namespace Image {

enum StoreType : int {
    DoublePtr = 0,
    FloatPtr = 1,
    StringPtr = 2,  // a const char* member; the host owns the characters
    IntPtr = 3,
    UnsignedIntPtr = 4,
    BoolPtr = 5,
    ChannelSetPtr = 6,
    ChannelPtr = 7,
    FormatPairPtr = 9,
    Custom = 18  // no value
};

}  // namespace Image
}  // namespace DD
