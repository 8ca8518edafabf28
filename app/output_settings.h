// What an output file holds besides its pixels, as chosen on the command line: the data type, the EXR
// compression and the channels. Plain data and text checks; the files themselves are made in output_spec.
#pragma once

#include <string>
#include <utility>

namespace app {

struct OutputSettings {
    std::string dataType;     // "float", "half", "uint8" or "uint16"
    std::string compression;  // an EXR compression ("zip" ...); empty for the other types
    std::string channels;     // "rgba", "rgb", or empty: the channels the node's output holds
};

// Fills what the command line left empty with the output type's default (EXR float with zip compression,
// PNG uint8, TIF uint16, JPG uint8) and checks the combination. type is outputType()'s ("exr", "png", "tif",
// "jpg"). False with error filled (one line naming what the type supports).
bool resolveOutputSettings(const std::string& type, OutputSettings* settings, std::string* error);

// --resize of one output: a size (WxH) or a scale of the node's format (0 < scale <= 1); neither: no resize.
struct Resize {
    int width = 0, height = 0;
    double scale = 0;
    bool any() const { return width > 0 || scale > 0; }
};

// "WxH" (whole numbers from 1 to 65536) or a scale above 0 and at most 1 ("0.5"). False with error filled.
bool parseResize(const std::string& text, Resize* resize, std::string* error);

// The size a resize makes of a w x h display window (w x h itself without one); a scale rounds to the nearest
// pixel, at least 1.
std::pair<int, int> resizedSize(const Resize& resize, int w, int h);

// How a resize is recorded in a file ("960x540"), so that a resume tells a changed one apart.
std::string resizeText(const Resize& resize, int w, int h);

// One --output: its path (with a frame token when several frames render), its resolved settings and its resize.
struct OutputTarget {
    std::string path;
    OutputSettings settings;
    Resize resize;
};

}  // namespace app
