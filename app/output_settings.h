// What an output file holds besides its pixels, as chosen on the command line: the data type, the EXR
// compression and the channels. Plain data and text checks; the files themselves are made in output_spec.
#pragma once

#include <string>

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

}  // namespace app
