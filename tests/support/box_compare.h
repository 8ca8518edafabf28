// Boxes compared edge by edge in test expectations (the SDK's Box has no comparison of its own), printed as
// their four edges.
#pragma once

#include <DDImage/Box.h>

#include <ostream>

namespace DD {
namespace Image {

inline bool operator==(const Box& a, const Box& b) {
    return a.x() == b.x() && a.y() == b.y() && a.r() == b.r() && a.t() == b.t();
}
inline bool operator!=(const Box& a, const Box& b) { return !(a == b); }
inline void PrintTo(const Box& b, std::ostream* out) {
    *out << "Box(" << b.x() << ", " << b.y() << ", " << b.r() << ", " << b.t() << ")";
}

}  // namespace Image
}  // namespace DD
