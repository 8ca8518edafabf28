// Framebuffer textures on real Mesa: parameters, upload contents and the context rule.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <sstream>

#include "gl_harness.h"
#include "gpu/context.h"
#include "transfer/framebuffer.h"

namespace {

class FramebufferGpu : public testing::Test {
protected:
    void SetUp() override {
        std::ostringstream err;
        ASSERT_TRUE(createContext(16, 16, window, vertexArray, vertexBuffer, err)) << err.str();
        pinMesaDriver();
    }
    void TearDown() override { endContext(window); }

    GLFWwindow* window = nullptr;
    unsigned vertexArray = 0;
    unsigned vertexBuffer = 0;
};

// Slot i, pixel k holds i + k / 8 (exact in float).
float layerValue(int slot, int k) { return static_cast<float>(slot) + static_cast<float>(k) / 8.0f; }

TEST_F(FramebufferGpu, createTextureSetsLinearClampedTexture) {
    Framebuffer fb;
    fb.setWindow(window);
    fb.createTexture();
    ASSERT_NE(fb.texture, 0u);
    EXPECT_FALSE(contextIsCurrent());
    EXPECT_EQ(textureParameter(window, fb.texture, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(textureParameter(window, fb.texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(textureParameter(window, fb.texture, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(textureParameter(window, fb.texture, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
}

// A 5 x 3 image (not square, odd width) with an empty alpha slot reads back as the layers in row order, alpha 0.
TEST_F(FramebufferGpu, uploadReadsBackAsTheLayers) {
    constexpr int kW = 5, kH = 3;
    Framebuffer fb;
    fb.setWindow(window);
    fb.setSize(kW, kH);
    fb.createTexture();
    fb.resetLayers(4);
    for (int i = 0; i < 3; ++i) {
        auto layer = std::make_unique<FramebufferLayer>();
        layer->allocate(kW, kH);
        for (int k = 0; k < kW * kH; ++k) layer->data[k] = layerValue(i, k);
        fb.setLayer(std::move(layer), i);
    }
    fb.uploadTexture();
    EXPECT_FALSE(contextIsCurrent());

    const std::vector<float> pixels = readTexture(window, fb.texture, kW, kH);
    for (int k = 0; k < kW * kH; ++k) {
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(pixels[k * 4 + i], i < 3 ? layerValue(i, k) : 0.0f) << "pixel " << k << " channel " << i;
    }
}

// The caller's context, or none, is current again afterwards.
TEST_F(FramebufferGpu, textureOperationsGiveBackTheCallersContext) {
    Framebuffer fb;
    fb.setWindow(window);
    fb.setSize(0, 0);  // a 0 x 0 image is a valid upload

    for (GLFWwindow* caller : {window, static_cast<GLFWwindow*>(nullptr)}) {
        glfwMakeContextCurrent(caller);
        fb.createTexture();
        EXPECT_EQ(glfwGetCurrentContext(), caller);
        fb.uploadTexture();
        EXPECT_EQ(glfwGetCurrentContext(), caller);
    }
}

// A Framebuffer owns its texture: a new texture replaces the one held, which is deleted, and the last one goes
// with the Framebuffer.
TEST_F(FramebufferGpu, texturesAreDeletedWhenReplacedAndWithTheBuffer) {
    const int before = liveGlObjects(window).textures;
    auto fb = std::make_unique<Framebuffer>();
    fb->setWindow(window);
    fb->setSize(4, 4);
    fb->createTexture();
    fb->uploadTexture();
    const unsigned first = fb->texture;
    fb->createTexture();
    EXPECT_NE(fb->texture, 0u);
    EXPECT_EQ(liveGlObjects(window).textures, before + 1);
    {
        CurrentContext current(window);
        EXPECT_TRUE(glIsTexture(fb->texture));
        if (fb->texture != first) {
            EXPECT_FALSE(glIsTexture(first));
        }
    }
    fb->deleteTexture();
    EXPECT_EQ(fb->texture, 0u);
    EXPECT_FALSE(contextIsCurrent());
    EXPECT_EQ(liveGlObjects(window).textures, before);

    fb->createTexture();
    EXPECT_EQ(liveGlObjects(window).textures, before + 1);
    fb.reset();
    EXPECT_FALSE(contextIsCurrent());
    EXPECT_EQ(liveGlObjects(window).textures, before);
}

// The pixel block goes up as RGBA: into the texture's image while the size holds, as a new image otherwise.
TEST_F(FramebufferGpu, uploadPixelsReplacesTheImageInPlaceWhileTheSizeHolds) {
    Framebuffer fb;
    fb.setWindow(window);
    fb.createTexture();
    const auto fill = [&](int w, int h, float base) {
        fb.setSize(w, h);
        float* block = fb.allocatePixels(fb.pixelCount(), 4);
        for (int k = 0; k < w * h * 4; ++k) block[k] = base + static_cast<float>(k) / 64.0f;
        fb.uploadPixels();
        EXPECT_FALSE(contextIsCurrent());
        EXPECT_EQ(fb.textureWidth, w);
        EXPECT_EQ(fb.textureHeight, h);
        const std::vector<float> pixels = readTexture(window, fb.texture, w, h);
        for (int k = 0; k < w * h * 4; ++k) ASSERT_EQ(pixels[k], base + static_cast<float>(k) / 64.0f) << k;
    };
    EXPECT_EQ(fb.textureWidth, -1);
    fill(5, 3, 0.0f);
    const unsigned texture = fb.texture;
    fill(5, 3, 1.0f);
    fill(3, 2, 2.0f);
    EXPECT_EQ(fb.texture, texture);
    {
        CurrentContext current(window);
        GLint w = 0;
        glBindTexture(GL_TEXTURE_2D, fb.texture);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(w, 3);
    }
    // A block that does not match the size is not uploaded.
    fb.setSize(4, 4);
    fb.uploadPixels();
    EXPECT_EQ(fb.textureWidth, 3);
    // A new texture has no image.
    fb.createTexture();
    EXPECT_EQ(fb.textureWidth, -1);
}

// Without a window (context creation failed) no GL call reaches whatever context the thread holds.
TEST_F(FramebufferGpu, withoutWindowTouchesNoContext) {
    Framebuffer fb;
    fb.setSize(2, 2);
    glfwMakeContextCurrent(window);
    fb.createTexture();
    EXPECT_EQ(fb.texture, 0u);
    EXPECT_EQ(glfwGetCurrentContext(), window);
    fb.uploadTexture();
    EXPECT_EQ(glfwGetCurrentContext(), window);
    glfwMakeContextCurrent(nullptr);
}

}  // namespace
