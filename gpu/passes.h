// The passes of a program on the GPU: each buffer a pair of RGBA 32-bit float textures (the last completed render
// and the one being drawn), the samplers its channels read with, and one frame of the program.
#pragma once

#include <array>
#include <memory>
#include <ostream>
#include <vector>

#include "shader/passes.h"
#include "transfer/framebuffer.h"

struct GLFWwindow;
struct RenderTargets;

// Every GL object of a program's state; names of 0 are objects not made.
struct PassTargets {
    std::array<std::array<unsigned, 2>, 4> textures{};
    std::array<std::array<unsigned, 2>, 4> framebuffers{};
    std::array<int, 4> current{};        // which texture of a buffer holds its last completed render
    std::array<unsigned, 9> samplers{};  // by filter x 3 + wrap
    unsigned keyboard = 0;               // 256 x 3 zeros
    // Node inputs read with "vflip" false: a copy upside down, made by a blit through readFramebuffer.
    std::array<unsigned, 4> flipped{};
    std::array<unsigned, 4> flippedFramebuffers{};
    unsigned readFramebuffer = 0;
    int width = 0;
    int height = 0;
    bool ready = false;
};

// Makes the textures of the buffers in `used` (w x h, cleared to 0), the samplers and the keyboard texture.
// False (nothing made stays) when a buffer's framebuffer is incomplete.
// Context: the node's context must be current; it stays current.
bool createPassTargets(PassTargets& targets, const std::array<bool, 4>& used, int w, int h);

// Clears both textures of every buffer to (0, 0, 0, 0): the start of a simulation.
// Context: the context that holds them must be current.
void clearPassTargets(PassTargets& targets);

// Deletes every object and sets the names 0. Context: the context that holds them must be current.
void deletePassTargets(PassTargets& targets);

// Shadertoy's values of one frame of a program.
struct ProgramFrame {
    int frame = 0;  // iFrame: frames since the simulation started
    float frameRate = 24.0f;
    float mousePosition[2] = {0.0f, 0.0f};
    const std::vector<std::unique_ptr<Framebuffer>>* inputBuffers = nullptr;  // the node's inputs 0 to 3
    bool inputOpaque[4] = {false, false, false, false};                       // an input without alpha reads alpha 1
};

// One frame: every buffer pass in order, each reading its channels' last completed renders and then becoming its
// buffer's; then, when `output` is given, the Image pass into the final target (alpha 1) and its read-back into
// output's pixel block, bottom row first. Without `output` the frame only advances the buffers (pre-roll).
// `programs` holds one program object per pass of `program`, in its order. False when a target is incomplete.
// Context: makes window's context current and makes the one current before current again.
bool renderProgramFrame(GLFWwindow* window, const PassProgram& program, const std::vector<unsigned>& programs,
                        PassTargets& targets, unsigned vertexBuffer, RenderTargets& image, Framebuffer* output,
                        const ProgramFrame& values, bool debug, std::ostream& out);
