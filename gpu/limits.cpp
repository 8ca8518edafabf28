// Sizes beyond the context's limits: without this check a texture of such a size holds no image and samples
// black, and a render target of such a size is incomplete.
#include "gpu/limits.h"

#include <algorithm>

namespace {

std::string size(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

}  // namespace

std::string outputSizeError(int width, int height, const GpuLimits& limits) {
    const int maxWidth = std::min(limits.maxTextureSize, limits.maxViewportWidth);
    const int maxHeight = std::min(limits.maxTextureSize, limits.maxViewportHeight);
    if (width <= maxWidth && height <= maxHeight) return {};
    return "output format " + size(width, height) + " is larger than the OpenGL context renders: at most " +
           size(maxWidth, maxHeight) + " (GL_MAX_TEXTURE_SIZE " + std::to_string(limits.maxTextureSize) +
           ", GL_MAX_VIEWPORT_DIMS " + size(limits.maxViewportWidth, limits.maxViewportHeight) + ")";
}

std::string inputSizeError(int index, int width, int height, const GpuLimits& limits) {
    if (width <= limits.maxTextureSize && height <= limits.maxTextureSize) return {};
    return "input " + std::to_string(index) + " is " + size(width, height) +
           ", larger than the OpenGL context's largest texture: " + std::to_string(limits.maxTextureSize) +
           " on a side (GL_MAX_TEXTURE_SIZE)";
}
