// Resuming a run.
#include "app/resume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "app/file_read.h"
#include "app/image_io.h"
#include "app/output_spec.h"
#include "app/text.h"

namespace app {

namespace {

// Both the filter for this program's metadata and the slice in madeWithOther depend on this
// prefix, colon included.
const char kShaderwick[] = "shaderwick:";

// With a start position of 0, rfind can match only at the beginning, so this is a prefix test that
// does not scan the rest of the name.
bool isShaderwickKey(const std::string& name) { return name.rfind(kShaderwick, 0) == 0; }

// Keeps only this program's pairs, so other text in the description never counts as a difference.
// emplace keeps the first value when a name is repeated.
std::map<std::string, std::string> provenance(const OIIO::ImageSpec& header) {
    std::map<std::string, std::string> pairs;
    for (auto& [name, value] : parseDescription(header.get_string_attribute("ImageDescription"))) {
        if (isShaderwickKey(name)) pairs.emplace(name, value);
    }
    return pairs;
}

// What differs, in the words of the frame's line, for a metadata name.
std::string madeWithOther(const std::string& name) {
    // sizeof counts the terminating null, hence the minus 1: 11 characters go, and
    // "shaderwick:frame" becomes "frame". Callers pass only names that carry the prefix, so substr
    // cannot start past the end.
    const std::string key = name.substr(sizeof kShaderwick - 1);
    if (key == "shader_sha1") return "made with another shader";
    if (key == "shader_file") return "made from another shader file";
    if (key == "framerate") return "made with another frame rate";
    if (key == "frame") return "made for another frame";
    if (key.rfind("control:", 0) == 0) return "made with other controls (" + key.substr(8) + ")";
    if (key.rfind("animate:", 0) == 0) return "made with other keys (" + key.substr(8) + ")";
    // Only one character after "input" is shown, so a key starting with "input2" reads "input 2".
    // The size test sends a bare "input" on to the general wording at the end.
    if (key.rfind("input", 0) == 0 && key.size() > 5) return "made from other inputs (input " + key.substr(5, 1) + ")";
    if (key.rfind("mask", 0) == 0) return "made with another mask";
    if (key.rfind("camera", 0) == 0) return "made with another camera";
    if (key == "colorconfig") return "made with another colour config";
    if (key.rfind("colorspace:", 0) == 0) return "made in other colour spaces (" + key.substr(11) + ")";
    return "made with another '" + name + "'";
}

std::string channelList(const OIIO::ImageSpec& header) {
    std::string list;
    for (const std::string& name : header.channelnames) list += (list.empty() ? "" : ",") + name;
    return list;
}

// The last bytes of the file, up to n of them.
std::string tail(int fd, off_t size, std::size_t n) {
    // A 100-byte file with n = 12 is read from offset 88; a 5-byte file is read whole from 0.
    const off_t from = size > off_t(n) ? size - off_t(n) : 0;
    std::string bytes(static_cast<std::size_t>(size - from), '\0');
    // A short read shrinks the string to what arrived and a failed one empties it, so no padding
    // nulls are mistaken for file content.
    const ssize_t got = pread(fd, bytes.data(), bytes.size(), from);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

// Whether the stream of a PNG or JPEG closes at the file's end; empty when it does.
std::string streamEnd(const std::string& path, const std::string& type) {
    // O_NONBLOCK keeps the open from hanging should the path be a pipe with no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string("the file cannot be read (") + std::strerror(errno) + ")";
    struct stat st;
    std::string bytes;
    // If fstat fails, bytes stays empty and the file is reported as incomplete below.
    if (fstat(fd, &st) == 0) bytes = tail(fd, st.st_size, 12);
    close(fd);
    // IEND: an empty chunk (length 0, type, CRC); JPEG's end-of-image marker.
    static const char kIend[] = "\0\0\0\0IEND\xae\x42\x60\x82";
    // The explicit length is needed because the PNG ending starts with null bytes, at which a
    // plain C string conversion would stop.
    const std::string end = type == "png" ? std::string(kIend, 12) : std::string("\xff\xd9", 2);
    // The marker must be the very last bytes: anything after it also counts as incomplete. The
    // size test comes first so the subtraction cannot wrap around.
    if (bytes.size() >= end.size() && bytes.compare(bytes.size() - end.size(), end.size(), end) == 0) return "";
    return "the file is incomplete (its image data does not end)";
}

// Reads the block that holds the last row; empty when it reads.
std::string lastRow(OIIO::ImageInput& in, const OIIO::ImageSpec& header) {
    const int y = header.y + header.height - 1;
    // For a tiled image the buffer has room for one full row of tiles; the scanline branch resizes
    // it to the rows it reads.
    std::vector<float> row(static_cast<std::size_t>(header.width) * header.nchannels *
                           std::max(1, header.tile_width > 0 ? header.tile_height : 1));
    bool ok;
    if (header.tile_width > 0) {
        const int tileH = std::max(1, header.tile_height);
        // Integer division finds the top of the last tile row. With a height of 1080 and tiles 64
        // high, 1079 / 64 * 64 gives 1024, and the read ends at row 1080 instead of the tile's
        // full 1088.
        const int y0 = header.y + (header.height - 1) / tileH * tileH;
        ok = in.read_tiles(0, 0, header.x, header.x + header.width, y0, std::min(y0 + tileH, y + 1), header.z,
                           header.z + 1, 0, header.nchannels, OIIO::TypeDesc::FLOAT, row.data());
    } else {
        // From the start of the last strip of rows a TIFF stores together: a reader that starts within one
        // decodes every row above it.
        const int strip = std::max(1, header.get_int_attribute("tiff:RowsPerStrip", 1));
        // With 1080 rows in strips of 32 this gives 1056, so 24 rows are read. Without the
        // attribute the strip is 1 and only the last row is read; a strip taller than the image
        // means reading all of it.
        const int y0 = header.y + (header.height - 1) / strip * strip;
        row.resize(static_cast<std::size_t>(header.width) * header.nchannels * (y + 1 - y0));
        ok = in.read_scanlines(0, 0, y0, y + 1, header.z, 0, header.nchannels, OIIO::TypeDesc::FLOAT, row.data());
    }
    if (ok && !in.has_error()) return "";
    const std::string message = oneLine(in.geterror());
    return "the file is incomplete (" + (message.empty() ? "its last row does not read" : message) + ")";
}

}  // namespace

// Returns why the file at path cannot stand for the frame described by expected, or an empty
// string when it can. Checks run from cheap to costly: file status, stream ending, header, last
// pixels, then metadata. The first mismatch is the one reported. Names listed in unknown may be in
// the file without being expected.
std::string whyRender(const std::string& path, const std::string& type, const OIIO::ImageSpec& expected,
                      const std::vector<std::string>& unknown) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return kNoFile;
        return std::string("the file cannot be read (") + std::strerror(errno) + ")";
    }
    std::string why;
    if (!checkRegularFile(path, &why)) return "the file cannot be read (" + why + ")";
    if (st.st_size == 0) return "the file is empty";
    // A PNG or JPEG whose stream does not close is never handed to its decoder: libpng stopping inside a text
    // chunk leaves OpenImageIO holding memory it never frees.
    const bool streamed = type == "png" || type == "jpg";
    if (streamed) {
        const std::string incomplete = streamEnd(path, type);
        if (!incomplete.empty()) return incomplete;
    }
    configureImageLibrary();
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        const std::string message = oneLine(OIIO::geterror());
        return "the file is no image (" + (message.empty() ? "unreadable" : message) + ")";
    }
    const OIIO::ImageSpec& header = in->spec();
    if (header.width != expected.width || header.height != expected.height) {
        return "the file holds " + std::to_string(header.width) + " x " + std::to_string(header.height) +
               " pixels, not " + std::to_string(expected.width) + " x " + std::to_string(expected.height);
    }
    if (header.x != expected.x || header.y != expected.y || header.full_x != expected.full_x ||
        header.full_y != expected.full_y || header.full_width != expected.full_width ||
        header.full_height != expected.full_height || header.depth != 1) {
        return "the file's data or display window differs";
    }
    if (header.format != expected.format) {
        return std::string("the file holds ") + header.format.c_str() + ", not " + expected.format.c_str();
    }
    // The lists are compared in order, so the same channels arranged differently also count as a
    // mismatch.
    if (header.channelnames != expected.channelnames) {
        return "the file holds channels " + channelList(header) + ", not " + channelList(expected);
    }
    // Runs after the header checks, so the width, height and channel count that size its buffer
    // are already known to equal the expected ones.
    if (!streamed) {
        const std::string incomplete = lastRow(*in, header);
        if (!incomplete.empty()) return incomplete;
    }
    const std::map<std::string, std::string> had = provenance(header);
    if (had.empty()) return "the file holds no metadata of this program";
    // In the order the run describes itself, the shader's text first: what matters most is named.
    std::vector<std::pair<std::string, std::string>> wanted;
    for (auto& pair : parseDescription(expected.get_string_attribute("ImageDescription"))) {
        if (isShaderwickKey(pair.first)) wanted.push_back(std::move(pair));
    }
    // The partition is stable: frame, shader_sha1, framerate becomes shader_sha1, frame,
    // framerate.
    std::stable_partition(wanted.begin(), wanted.end(),
                          [](const auto& pair) { return pair.first == "shaderwick:shader_sha1"; });
    for (const auto& [name, value] : wanted) {
        // A missing name and a different value give the same reason. Values are compared as text,
        // so "24" and "24.0" differ.
        const auto found = had.find(name);
        if (found == had.end() || found->second != value) return madeWithOther(name);
    }
    // The opposite direction: a name the file has but this run would not write. A file holding
    // "shaderwick:control:speed" when the run expects no such name gives "made with other controls
    // (speed)", unless unknown lists that name.
    for (const auto& pair : had) {
        const bool known =
            std::any_of(wanted.begin(), wanted.end(), [&pair](const auto& w) { return w.first == pair.first; });
        if (!known && std::find(unknown.begin(), unknown.end(), pair.first) == unknown.end())
            return madeWithOther(pair.first);
    }
    return "";
}

}  // namespace app
