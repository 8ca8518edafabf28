// Channel sets.
#include "DDImage/ChannelSet.h"

namespace DD {
namespace Image {

unsigned ChannelSet::size() const { return static_cast<unsigned>(__builtin_popcountll(mask_)); }

}  // namespace Image
}  // namespace DD
