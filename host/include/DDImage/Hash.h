// A 64-bit, order-sensitive hash that operators mix values into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace DD {
namespace Image {

// Folds values into one running 64-bit state: the number and string overloads hand their raw bytes
// to append(data, length), and comparison looks at that state alone.
typedef std::uint64_t U64;

class Hash {
public:
    Hash() = default;
    void reset() { value_ = kSeed; }
    void append(const void* data, std::size_t length);
    void append(const char* text);
    void append(const std::string& text) { append(text.data(), text.size()); }
    void append(bool v) { append(&v, sizeof v); }
    void append(int v) { append(&v, sizeof v); }
    void append(unsigned v) { append(&v, sizeof v); }
    // Bytes count, not numeric equality: 0.0f and -0.0f compare equal but feed different bytes.
    void append(float v) { append(&v, sizeof v); }
    void append(double v) { append(&v, sizeof v); }
    void append(U64 v) { append(&v, sizeof v); }
    // Mixes in the other hash's current state as one U64, not the values that built it.
    void append(const Hash& h) { append(h.value_); }
    U64 value() const { return value_; }
    bool operator==(const Hash& o) const { return value_ == o.value_; }
    bool operator!=(const Hash& o) const { return value_ != o.value_; }

private:
    // Shared by construction and reset(), so a reused hash starts exactly like a new one.
    static constexpr U64 kSeed = 0xcbf29ce484222325ull;
    U64 value_ = kSeed;
};

}  // namespace Image
}  // namespace DD
