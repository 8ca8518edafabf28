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
// format, copies red, green, blue and alpha row by row into four layers and uploads them. Leaves `entry`
// empty when op is null or not an image. The buffer is stored in `entry` before anything can throw, so a
// failed capture is released with the others. Diagnostic lines go to `log`.
// Context: the buffer's texture operations make window's context current and release it.
void captureImageInput(DD::Image::Op* op, int index, GLFWwindow* window, bool debug, const float mousePosition[2],
                       const CaptureLog& log, std::unique_ptr<Framebuffer>& entry);

// Fills camera from the camera operator `op`. Returns false, leaving camera as it was, when op is not a camera.
bool captureCamera(DD::Image::Op* op, CameraParams& camera);
