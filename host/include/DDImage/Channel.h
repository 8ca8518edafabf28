// Channels: 1 red, 2 green, 3 blue, 4 alpha, and the index of a colour channel within a pixel.
#pragma once

namespace DD {
namespace Image {

enum Channel : int { Chan_Black = 0, Chan_Red = 1, Chan_Green = 2, Chan_Blue = 3, Chan_Alpha = 4, Chan_Last = 63 };

// Red, green, blue and alpha give 0 to 3; any other channel 3.
inline unsigned colourIndex(Channel z) { return (z >= Chan_Red && z <= Chan_Alpha) ? unsigned(z - Chan_Red) : 3u; }

}  // namespace Image
}  // namespace DD
