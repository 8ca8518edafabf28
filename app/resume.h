// Resuming a run: whether the file a frame would write is already there, whole and made the way this run would
// make it, so that --skip-existing may leave it alone.
#pragma once

#include <OpenImageIO/imageio.h>

#include <string>
#include <vector>

namespace app {

// whyRender's reason for a frame whose file is missing.
inline constexpr char kNoFile[] = "no file";

// Why the frame's file at path must be rendered (again), in a few words ("no file", "the file is empty",
// "the file is incomplete (...)", "made with another shader", ...), or empty when the file is a complete image
// with expected's size, windows, data type and channels whose "shaderwick:" metadata (read from its image
// description) is expected's own, all of it and nothing else.
// "Complete" costs the header and the end of the file, not its pixels: a PNG must end with its IEND chunk
// and a JPEG with its end-of-image marker (their rows are one stream, so their last row is as dear as all
// of them); for EXR and TIFF, whose blocks stand apart, the block holding the last row is read.
// type is outputType()'s ("exr", "png", "tif", "jpg"). unknown names metadata the run cannot tell without a file
// it does not need for the frame (the part of an input file no longer there): the file may hold any value or none.
// Threads: any thread.
std::string whyRender(const std::string& path, const std::string& type, const OIIO::ImageSpec& expected,
                      const std::vector<std::string>& unknown = {});

}  // namespace app
