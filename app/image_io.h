// Image files in and out through OpenImageIO, in the host's layout: planes per channel, bottom row first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DDImage/Box.h"
#include "DDImage/ChannelSet.h"
#include "DDImage/Format.h"
#include "app/output_spec.h"

namespace host {
class MemoryIop;
}

namespace app {

// An image as the host sees it: the file's display window as the format (at 0, 0), its data window as the
// box, and one plane per channel present (red, green, blue, alpha at index channel - 1), box.w() * box.h()
// floats each, row after row from the box's bottom row up. The display window's corner in the file is kept
// beside it, so that an output made in the input's format can stand where the input stood.
struct Image {
    DD::Image::Format format;
    DD::Image::Box box;
    DD::Image::ChannelSet channels;
    std::vector<float> planes[4];
    int originX = 0;  // the file's display window corner, as the file counts it (y down)
    int originY = 0;
    int part = 0;            // the part (subimage) the channels came from
    int parts = 1;           // the parts the file holds, as far as its reader says (at least those looked at)
    std::string layer;       // the layer read; empty for the unlayered channels
    bool floatData = false;  // the file stores floating-point values (integer ones otherwise)
};

// Sets, once, how OpenImageIO uses threads (every read and write calls it first): no pool of its own, and
// OpenEXR's compressors one per core.
void configureImageLibrary();

// Reads any file OpenImageIO reads, as the file stores it: no colour conversion and no premultiplication. Red,
// green, blue and alpha come from the unlayered channels R, G, B, A (Y, grey, feeds all three colours when none of
// them is there), or with a layer from NAME.R, NAME.G, NAME.B, NAME.A (NAME.Y), of the first part (subimage) that
// holds any of them; the part's windows are the image's. False with error filled when no part holds them (the
// error lists the parts with their channels), when the path is not a regular file, when the header declares more
// than 65,536 pixels on a side or more than the memory the process may have, or when the reader reports any
// error or delivers fewer rows than the header declares.
bool readImage(const std::string& path, Image* image, std::string* error, const std::string& layer = {});

// The format, box, origin, channels, part and layer readImage would give the file with the layer, from its
// headers alone (no planes). False with error filled when the path is not a regular file or not an image, or
// when no part holds the channels.
bool readImageLayout(const std::string& path, Image* image, std::string* error, const std::string& layer = {});

// An image operator serving the image's rows; hashValue tells one image from another.
std::unique_ptr<host::MemoryIop> makeMemoryIop(Image image, std::uint64_t hashValue);

// Makes, ahead of the first frame, what the writers keep from their first use: OpenImageIO's table of formats
// and OpenEXR's pool of threads (one per core). Opens no file; path only names the type.
void prepareEncoders(const std::string& path);

// Writes one frame to a file of the type its extension names, with the header and pixels makeOutputImage
// makes of it. The frame's values reach the encoder without a copy and may be clamped in place: the frame is not
// for other uses afterwards, though its block may serve another frame. The file is encoded in memory, then
// written under an unpredictable temporary name beside the target, flushed and renamed when complete
// (commitFile); on failure no file is left and whatever stood at path stays. False with error filled.
// Threads: any thread; several writes may run at once.
bool writeImage(const std::string& path, OutputFrame& frame, const OutputSettings& settings, std::string* error);

// The frame an output with --resize is written from: the frame's display window (its format) resized to the
// resize's size by OpenImageIO's resize with its default filter, pixels outside the data window read as 0. The
// result's format, data window and display window are all the resized size, its origin the frame's scaled to it,
// its rows top first; channels as the frame's, metadata left empty. The frame is only read (a source of rows is
// pulled whole). False with error filled.
// Threads: any thread; several resizes may run at once.
bool resizeFrame(OutputFrame& frame, const Resize& resize, OutputFrame* resized, int threads, std::string* error);

// The format, box and origin resizeFrame gives the frame, without its pixels.
void resizeLayout(const Resize& resize, OutputFrame* frame);

// The same for an image holding red, green, blue and alpha, with the type's default settings: .exr 32-bit
// float RGBA zip-compressed with display window = format and data window = box; .png (8 bit RGBA), .tif (16
// bit RGBA), .jpg (8 bit RGB) hold the format's area, values clamped to 0..1, with no colour transform and
// alpha kept unassociated.
bool writeImage(const std::string& path, const std::vector<float>& rgba, const DD::Image::Format& format,
                const DD::Image::Box& box, std::string* error);

}  // namespace app
