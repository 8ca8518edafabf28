// CPU-side images with one OpenGL texture each: the node's input, output and feedback buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct GLFWwindow;

// One float plane of a Framebuffer, holding one host channel.
class FramebufferLayer {
public:
    bool valid = false;
    int channel = 0;
    int width = 0;
    int height = 0;
    std::int64_t size = 0;  // number of floats in data (64-bit: width x height may exceed int)
    std::unique_ptr<float[]> data;

    void setChannel(int c);
    // Releases, then allocates width x height floats (contents undefined) unless either is 0.
    // Throws std::bad_alloc when the count cannot be allocated.
    void allocate(int w, int h);
    void release();
    // width x height, 0 when either is negative. Computed in 64 bits.
    std::int64_t pixelCount() const;
};

// Owns its texture: the texture is deleted when createTexture replaces it, by deleteTexture and when the
// Framebuffer is destroyed. A Framebuffer holding a texture must therefore go (or deleteTexture) before its window
// ends the context.
class Framebuffer {
public:
    Framebuffer() = default;
    virtual ~Framebuffer();
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;

    bool valid = false;
    std::string name;
    std::uint64_t hash = 0;
    int width = 1;
    int height = 1;
    std::unique_ptr<float[]> pixelBlock;
    std::int64_t heldPixels = 0;  // pixel count passed to the last allocatePixels
    int heldComponents = 0;       // components per pixel passed to the last allocatePixels
    std::vector<std::unique_ptr<FramebufferLayer>> layers;
    GLFWwindow* window = nullptr;  // borrowed; owns the context that holds texture
    unsigned texture = 0;
    // Size of the texture's image: -1 x -1 while it has none (a new texture), set by the uploads.
    int textureWidth = -1;
    int textureHeight = -1;

    void setSize(int w, int h);
    void setWindow(GLFWwindow* w);
    void setName(const std::string& n);
    void resetLayers(int count);
    // Stores the layer in slot index and returns it; a null layer or an index outside the slots is ignored
    // (the layer is then destroyed) and null is returned.
    FramebufferLayer* setLayer(std::unique_ptr<FramebufferLayer> layer, int index);
    void releaseLayers();
    // count x pixelCount floats; slot i goes to positions i + k * stride. Channels without data are 0.
    std::unique_ptr<float[]> interleave(int count, int stride) const;
    // A block of count x components floats, contents undefined. The block held is kept when it has that size
    // (no fresh allocation, no fresh pages), otherwise it is freed and a new one allocated.
    float* allocatePixels(std::int64_t count, int components);
    float* pixels() const { return pixelBlock.get(); }
    std::int64_t pixelCount() const;

    // Context: make window's context current and make the caller's current again before returning.
    // With a null window no GL call is made (the texture stays as it was).
    // Threads: one node's buffers from one thread at a time.
    // createTexture deletes the texture already held before it makes a new one.
    void createTexture();
    void uploadTexture();
    // Uploads the pixel block, 4 floats (RGBA) per pixel of width x height, row 0 first, into the texture: into the
    // image it holds when that measures width x height (glTexSubImage2D), else as a new image. Nothing happens
    // when the block does not hold width x height pixels of 4 components.
    void uploadPixels();
    // Deletes the texture (when there is one and a window) and sets texture 0.
    void deleteTexture();
};
