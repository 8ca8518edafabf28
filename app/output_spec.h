// What an output file encodes: its header (channels, data type, compression, windows, metadata) and its
// pixels in the file's layout, made from one frame of the node's output. How the bytes reach the disk is
// writeImage's business.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <functional>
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
    // rgba holds the same rows from the box's top row down instead, as files store them.
    bool topRowFirst = false;
    DD::Image::ChannelSet channels;  // the channels the node's output holds
    DD::Image::Format format;
    DD::Image::Box box;
    // The display window's corner as image files count it (y down): where an input's display window stood.
    int originX = 0;
    int originY = 0;
    // How the frame was made, as name and value, in order (see makeOutputImage).
    std::vector<std::pair<std::string, std::string>> metadata;
    // Instead of rgba (left empty), the rows may come from a source that pulls them while the file is encoded, a
    // band at a time, so that the whole frame is never held twice: rows(y0, y1, out, rowStride) stores the box's
    // rows y0 to y1 - 1 (0 is the box's bottom row) as rgba would hold them, row y at out + (y - y0) * rowStride
    // floats.
    std::function<void(int y0, int y1, float* out, std::ptrdiff_t rowStride)> rows;
};

// The frame's layout (row order, channels, format, box and origin) without its pixels, metadata or source of rows.
OutputFrame layoutOf(const OutputFrame& frame);

// The pixels a file is written from: floats interleaved as the header's channels, file row 0 at data, pixels
// xstride bytes apart and rows ystride bytes apart (negative when the frame's rows run bottom up). data points
// into the frame's own values wherever the file's layout allows it, so that no copy of the frame is made; it
// points into owned otherwise. A frame that comes as a source of rows is passed on in bands where the layout
// allows it.
struct OutputPixels {
    const float* data = nullptr;
    std::ptrdiff_t xstride = 0;
    std::ptrdiff_t ystride = 0;
    std::vector<float> owned;
    // When data is null the pixels come in bands: band(k0, k1, out) stores file rows k0 to k1 - 1, row k0 first,
    // ystride bytes apart, the file's first channel at out + bandChannel, pixels xstride bytes apart.
    std::function<void(int k0, int k1, float* out)> band;
    int bandChannel = 0;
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
//   the description); no wall-clock time, so the same frame gives the same bytes whenever it is rendered. A PNG
//   text key holds at most 79 bytes, an EXR attribute name 255: a longer name goes under a short key of its own
//   ("shaderwick:key:" and 16 hex digits of the name's SHA-1) with "name=value" as its value.
// The frame's values may be clamped in place (integer types), and pixels may point into them or pull from its
// source of rows: the frame must outlive pixels and is not for other uses afterwards. False with error filled.
bool makeOutputImage(const std::string& type, OutputFrame& frame, const OutputSettings& settings,
                     OIIO::ImageSpec* header, OutputPixels* pixels, std::string* error);

// The header makeOutputImage gives the frame's file, from the frame's channels, format, box, origin and
// metadata alone: its pixels are neither needed nor touched. False with error filled.
bool makeOutputHeader(const std::string& type, const OutputFrame& frame, const OutputSettings& settings,
                      OIIO::ImageSpec* header, std::string* error);

// The name and value pairs of an image description made by makeOutputImage, escapes undone, in order.
std::vector<std::pair<std::string, std::string>> parseDescription(const std::string& description);

}  // namespace app
