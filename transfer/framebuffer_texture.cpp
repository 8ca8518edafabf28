// Framebuffer's OpenGL side: its texture in the context of the node's window.
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include "transfer/current_context.h"
#include "transfer/framebuffer.h"

Framebuffer::~Framebuffer() { deleteTexture(); }

void Framebuffer::deleteTexture() {
    if (!window || texture == 0) return;
    CurrentContext current(window);
    glDeleteTextures(1, &texture);
    texture = 0;
    textureWidth = textureHeight = -1;
}

void Framebuffer::createTexture() {
    CurrentContext current(window);
    if (!window) return;  // no context to hold a texture: it stays 0
    if (texture != 0) glDeleteTextures(1, &texture);
    glGenTextures(1, &texture);
    textureWidth = textureHeight = -1;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void Framebuffer::uploadTexture() {
    CurrentContext current(window);
    if (!window) return;
    std::unique_ptr<float[]> block = interleave(4, 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Block row 0 (layer row 0) becomes texture row 0; nothing is flipped.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, block.get());
    glBindTexture(GL_TEXTURE_2D, 0);
    textureWidth = width;
    textureHeight = height;
}

void Framebuffer::uploadPixels() {
    CurrentContext current(window);
    if (!window || !pixelBlock || heldPixels != pixelCount() || heldComponents != 4) return;
    glBindTexture(GL_TEXTURE_2D, texture);
    // Row 0 of the block becomes texture row 0; nothing is flipped.
    if (textureWidth == width && textureHeight == height) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_FLOAT, pixelBlock.get());
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, pixelBlock.get());
        textureWidth = width;
        textureHeight = height;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}
