// The render pass: uniform binding, the two render targets, the passes with their blits and the read-back.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "transfer/camera_params.h"
#include "transfer/framebuffer.h"

struct GLFWwindow;

// The node's render-target members, written once per context.
struct RenderTargets {
    unsigned& renderFbo;
    unsigned& finalFbo;
    unsigned& renderTexture;
    unsigned& finalTexture;
    bool& ready;
};

// A uniform of the shader's own (a parameter control's value).
struct ParameterUniform {
    const char* name;
    int floatCount;       // 1 to 4: float, vec2, vec3, vec4 from floats; 0: int or bool from integer
    const float* floats;  // floatCount floats
    int integer;
};

// The node's values handed to the shader.
struct UniformInputs {
    int numIterations;
    float frameRate;
    float mousePosition[2];
    double frame;
    const CameraParams& camera;
    const std::vector<std::unique_ptr<Framebuffer>>& inputBuffers;  // one slot per input; slots may be null
    const Framebuffer* feedbackBuffer;                              // null when the node has none
    // The program was built with the Shadertoy profile: Shadertoy's names get Shadertoy's values and types.
    bool shadertoy = false;
    // Inputs 0 to 3 fed the host's black stand-in (nothing connected): Shadertoy's channel resolution is zero.
    bool inputWithoutImage[4] = {false, false, false, false};
    const std::vector<ParameterUniform>* parameters = nullptr;  // set after the node's own values
    // Shadertoy's clock starts here: its iFrame is frame - startFrame (the node's names keep the frame).
    double startFrame = 0.0;
    // How inputs 0 to 3 are sampled: a SamplerFilter and a SamplerWrap each (linear and clamp as ever by default),
    // and whether an input without alpha reads alpha 1.
    int inputFilter[4] = {1, 1, 1, 1};
    int inputWrap[4] = {0, 0, 0, 0};
    bool inputOpaque[4] = {false, false, false, false};
};

// Creates the render and final targets (RGBA32F textures on framebuffer objects): the final target w x h, cleared to
// opaque green; the render target 1 x 1 until a render of several passes gives it w x h (a render of one pass
// never uses it). Sets targets.ready and prints "OGL buffers created". Every texture unit keeps the texture it held
// before.
// Returns true.
// Context: the node's context must be current; it stays current.
bool createRenderTargets(RenderTargets targets, int w, int h, std::ostream& out);

// Deletes both targets (framebuffer objects and their textures), sets their names 0 and clears targets.ready.
// Names of 0 are passed over.
// Context: the context that holds them must be current; it stays current.
void deleteRenderTargets(RenderTargets targets);

// Sets the viewport to w x h and draws the quad as a triangle fan. Binds nothing.
// Context: must be current.
void drawQuad(int w, int h);

// One render of program over output's size: max(1, numIterations) passes and one read-back of the final target into
// output's pixel block (allocatePixels(pixelCount, 4)), bottom row first. The targets are created on the first
// render of a context and must match output's size (the node re-creates the context when the size changes).
// Returns true after the read-back; false when a target is incomplete (the message goes to out only with debug),
// output's pixels then stay as they were. `stopped`, when given, is asked before each further pass and before the
// read-back: when it answers true the render ends there, returns false and output's pixels stay as they were.
// Context: makes window's context current and makes the one current before current again, on every path.
// Threads: one render of a node at a time, never beside other GL work on the same context.
bool renderShader(GLFWwindow* window, unsigned program, unsigned vertexBuffer, RenderTargets targets,
                  Framebuffer& output, const UniformInputs& u, bool debug, std::ostream& out,
                  const std::function<bool()>& stopped = {});

// Shadertoy's inputs of one pass, under Shadertoy's names.
struct ShadertoyValues {
    float width = 0.0f, height = 0.0f;  // iResolution: the pass's viewport
    float frame = 0.0f;                 // iFrame (whole)
    float time = 0.0f;                  // iTime, iGlobalTime, iChannelTime, iDate.w
    float frameRate = 24.0f;
    float mousePosition[2] = {0.0f, 0.0f};
    std::array<std::array<float, 3>, 4> channelResolution{};  // zeros for a channel without an image
};

// Gives an input's texture the sampling of a SamplerFilter and a SamplerWrap (mipmaps are built for the mipmap filter)
// and, when `opaque`, alpha 1 whatever it holds.
// Context: the texture's context must be current; every unit keeps its texture.
void setInputSampling(unsigned texture, int filter, int wrap, bool opaque);

// Sets every Shadertoy name the program uses through the type it declares the name with (a text's own
// `uniform vec2 iResolution;` receives two components). Samplers are left to the caller.
// Context: the program must be in use on the current context.
void setShadertoyValues(unsigned program, const ShadertoyValues& values);
