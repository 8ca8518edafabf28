// What an output file encodes: its header (channels, data type, compression, windows, metadata) and its
// pixels in the file's layout, made from one frame of the node's output. How the bytes reach the disk is
// writeImage's business.
#pragma once

#include <OpenImageIO/imageio.h>

#include <string>
#include <utility>
#include <vector>

#include "DDImage/Box.h"
#include "DDImage/ChannelSet.h"
#include "DDImage/Format.h"
#include "app/output_settings.h"

namespace app {

// One frame as the node gave it, and what its file says about it.
struct OutputFrame {
    // Red, green, blue and alpha interleaved, row after row from the box's bottom row up (as host::pullImage
    // returns them); a channel the node's output does not hold reads 0 and is not written.
    std::vector<float> rgba;
    DD::Image::ChannelSet channels;  // the channels the node's output holds
    DD::Image::Format format;
    DD::Image::Box box;
    // The display window's corner as image files count it (y down): where an input's display window stood.
    int originX = 0;
    int originY = 0;
    // How the frame was made, as name and value, in order (see makeOutputImage).
    std::vector<std::pair<std::string, std::string>> metadata;
};

// The header and pixels of a file of the type ("exr", "png", "tif", "jpg") for a frame, with resolved
// settings (resolveOutputSettings).
// - Channels: R, G, B, A as the output holds them, or as settings.channels asks; a channel the output does
//   not hold is never made up: asking for it fails. PNG, TIF and JPG need red, green and blue; JPG drops alpha.
// - .exr: display window = the format at the origin, data window = the box, values as they are, with the
//   settings' data type and compression. The other types hold the format's area; integer types hold the values
//   clamped to 0..1 (NaN as 0) with no colour transform and alpha unassociated, float TIFF the values as they are.
// - Metadata: each pair as a string attribute (EXR header attributes, PNG text chunks) and all of them in
//   the image description, one "name=value" line each with backslashes and line ends escaped (TIFF keeps only
//   the description); no wall-clock time, so the same frame gives the same bytes whenever it is rendered.
// pixels receives floats, interleaved as the header's channels, file row 0 first. False with error filled.
bool makeOutputImage(const std::string& type, const OutputFrame& frame, const OutputSettings& settings,
                     OIIO::ImageSpec* header, std::vector<float>* pixels, std::string* error);

}  // namespace app
