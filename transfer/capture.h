// Copies the node's inputs at each open: image inputs into Framebuffers with textures, the camera into
// a block of floats.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "transfer/camera_params.h"
#include "transfer/framebuffer.h"

struct GLFWwindow;
namespace DD {
namespace Image {
class Op;
}
}  // namespace DD

using CaptureLog = std::function<void(const std::string&)>;

// Captures the image operator `op` (input number `index`) into `entry`: sizes the buffer after the input's
// format, fetches each row of the format's box once with red, green, blue and alpha, writes it straight into the
// buffer's pixel block (4 floats per pixel, layer row n = host row y + n, 0 where the input has no channel or no
// row) and uploads the block. The buffer has no layers. Its block and texture are kept while the size holds
// (no fresh allocation; the texture's image is replaced in place).
// An input whose operator, hash, box, format and channels equal those of the capture held in `entry` (same window)
// is not captured again: the buffer and its texture stay as they are and the same lines are logged, values taken
// from the kept block. Resets `entry` when op is null or not an image. A new buffer is stored in `entry` before
// anything can throw, so a failed capture is released with the others (and never taken for unchanged).
// Diagnostic lines go to `log`.
// Context: the buffer's texture operations make window's context current and release it.
void captureImageInput(DD::Image::Op* op, int index, GLFWwindow* window, bool debug, const float mousePosition[2],
                       const CaptureLog& log, std::unique_ptr<Framebuffer>& entry);

// Fills camera from the camera operator `op`. Returns false, leaving camera as it was, when op is not a camera.
bool captureCamera(DD::Image::Op* op, CameraParams& camera);
