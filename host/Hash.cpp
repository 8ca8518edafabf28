// The operator hash: 64-bit FNV-1a, so the same values in another order give another hash.
#include "DDImage/Hash.h"

#include <cstring>

namespace DD {
namespace Image {

void Hash::append(const void* data, std::size_t length) {
    constexpr U64 kPrime = 0x100000001b3ull;
    const auto* bytes = static_cast<const unsigned char*>(data);
    U64 h = value_;
    for (std::size_t i = 0; i < length; ++i) {
        h ^= bytes[i];
        h *= kPrime;
    }
    value_ = h;
}

void Hash::append(const char* text) {
    if (text) append(text, std::strlen(text));
}

}  // namespace Image
}  // namespace DD
