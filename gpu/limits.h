// The sizes an OpenGL context takes, and the one-line errors for an input or an output beyond them.
#pragma once

#include <string>

struct GpuLimits {
    int maxTextureSize = 0;    // GL_MAX_TEXTURE_SIZE: an input's texture and each render target's texture
    int maxViewportWidth = 0;  // GL_MAX_VIEWPORT_DIMS: every pass draws over the whole output
    int maxViewportHeight = 0;
};

// Empty when a width x height output fits its render targets and viewport; else one line naming the size and the
// limits.
std::string outputSizeError(int width, int height, const GpuLimits& limits);

// Empty when input `index`'s width x height format fits a texture; else one line naming the size and the limit.
std::string inputSizeError(int index, int width, int height, const GpuLimits& limits);
