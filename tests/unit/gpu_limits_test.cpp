// Which sizes a context's limits refuse, and the line that says so.
#include <gtest/gtest.h>

#include <string>

#include "gpu/limits.h"

TEST(GpuLimits, AnOutputNeedsTextureAndViewportOnEachSideAnInputATexture) {
    // A driver whose viewport is narrower than its textures in height and wider in width.
    GpuLimits limits;
    limits.maxTextureSize = 8192;
    limits.maxViewportWidth = 16384;
    limits.maxViewportHeight = 4096;
    const struct {
        int width, height;
        bool outputFits, inputFits;
    } cases[] = {
        {8192, 4096, true, true}, {8193, 1, false, false}, {1, 4097, false, true},
        {1, 8192, false, true},   {1, 8193, false, false}, {0, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(outputSizeError(c.width, c.height, limits).empty(), c.outputFits);
        EXPECT_EQ(inputSizeError(2, c.width, c.height, limits).empty(), c.inputFits);
    }
    EXPECT_EQ(outputSizeError(1, 4097, limits),
              "output format 1 x 4097 is larger than the OpenGL context renders: at most 8192 x 4096 "
              "(GL_MAX_TEXTURE_SIZE 8192, GL_MAX_VIEWPORT_DIMS 16384 x 4096)");
    EXPECT_EQ(inputSizeError(2, 8193, 1, limits),
              "input 2 is 8193 x 1, larger than the OpenGL context's largest texture: 8192 on a side "
              "(GL_MAX_TEXTURE_SIZE)");
}
