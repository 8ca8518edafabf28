// A program's buffers and one frame of its passes; see passes.h.
#include "gpu/passes.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <string>
#include <vector>

#include "common/messages.h"
#include "gpu/context.h"
#include "gpu/render.h"

namespace {

// Gives the GL filter for one sampler filter. Only the minifying side may name a mipmap mode: GL
// accepts just GL_NEAREST or GL_LINEAR for magnification, so Mipmap becomes GL_LINEAR there.
GLint filterOf(SamplerFilter filter, bool minifying) {
    switch (filter) {
        case SamplerFilter::Nearest:
            return GL_NEAREST;
        case SamplerFilter::Mipmap:
            return minifying ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
        case SamplerFilter::Linear:
            break;
    }
    // Linear leaves the switch to arrive here, and so does a value outside the enum, so the
    // function returns a valid GL filter in every case.
    return GL_LINEAR;
}

// Maps the wrap mode in the same way as filterOf. Clamp, and a value outside the enum, end at
// GL_CLAMP_TO_EDGE, which repeats the border texel instead of blending in a border colour.
GLint wrapOf(SamplerWrap wrap) {
    switch (wrap) {
        case SamplerWrap::Repeat:
            return GL_REPEAT;
        case SamplerWrap::Mirror:
            return GL_MIRRORED_REPEAT;
        case SamplerWrap::Clamp:
            break;
    }
    return GL_CLAMP_TO_EDGE;
}

// Place of a filter and wrap pair in the table of nine samplers, filter first: filter 2 with wrap
// 1 gives 2 * 3 + 1 = 7. createPassTargets fills the table by the same formula, so the two must
// change together, and both enums must keep the values 0 to 2.
std::size_t samplerIndex(const ChannelSampler& s) {
    return static_cast<std::size_t>(s.filter) * 3 + static_cast<std::size_t>(s.wrap);
}

// Clears one framebuffer to transparent black and leaves it bound. glClear obeys the colour mask,
// so all four channels must be writable when this runs.
void clearTarget(GLuint fbo) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// The node's input a channel reads, or null when it has no image.
const Framebuffer* inputOf(const PassChannel& channel, const std::vector<std::unique_ptr<Framebuffer>>* inputs) {
    // The upper bound is checked here, so a channel may name an input the list does not have; a
    // negative index is not checked and must not come in. Callers take null as "no image" and bind
    // texture 0.
    if (!inputs || channel.source != ChannelSource::Texture || channel.index >= static_cast<int>(inputs->size()))
        return nullptr;
    const Framebuffer* input = (*inputs)[static_cast<std::size_t>(channel.index)].get();
    return input && input->valid ? input : nullptr;
}

// Copies upside down every input some pass reads with "vflip" false.
void flipInputs(const PassProgram& program, PassTargets& targets,
                const std::vector<std::unique_ptr<Framebuffer>>* inputs) {
    // One slot per input, so an input read unflipped by several channels or passes is still copied
    // once a frame.
    std::array<const Framebuffer*, 4> wanted{};
    for (const Pass& pass : program.passes)
        for (const PassChannel& channel : pass.channels)
            if (!channel.sampler.vflip)
                if (const Framebuffer* input = inputOf(channel, inputs))
                    wanted[static_cast<std::size_t>(channel.index)] = input;
    for (std::size_t k = 0; k < 4; ++k) {
        const Framebuffer* input = wanted[k];
        if (!input) continue;
        // Names are made on first need and kept in targets for later frames; deletePassTargets
        // frees them and sets them to 0, which makes this code create them anew.
        if (targets.readFramebuffer == 0) glGenFramebuffers(1, &targets.readFramebuffer);
        if (targets.flipped[k] == 0) {
            glGenTextures(1, &targets.flipped[k]);
            glGenFramebuffers(1, &targets.flippedFramebuffers[k]);
        }
        glBindTexture(GL_TEXTURE_2D, targets.flipped[k]);
        // The storage is specified again each frame, so the copy follows an input whose size
        // changes between frames.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, input->width, input->height, 0, GL_RGBA, GL_FLOAT, nullptr);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, targets.flippedFramebuffers[k]);
        glFramebufferTexture(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, targets.flipped[k], 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, targets.readFramebuffer);
        glFramebufferTexture(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, input->texture, 0);
        // The destination's y runs from height down to 0, which turns the image over: in an input
        // 100 rows high, row 0 lands in row 99. Source and destination have equal sizes, so
        // GL_NEAREST copies texels exactly.
        glBlitFramebuffer(0, 0, input->width, input->height, 0, input->height, input->width, 0, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        // Detaches the input so that the shared read framebuffer keeps no reference to a texture
        // owned elsewhere.
        glFramebufferTexture(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, 0, 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Binds channel c of a pass on unit c with its sampler.
void bindChannel(GLuint program, int c, const PassChannel& channel, const PassTargets& targets,
                 const std::vector<std::unique_ptr<Framebuffer>>* inputs) {
    GLuint texture = 0;
    switch (channel.source) {
        case ChannelSource::Buffer: {
            const auto b = static_cast<std::size_t>(channel.index);
            // Reads the half written last. For a pass that reads its own buffer this is the
            // previous frame, since current changes only after its draw; a later pass in the same
            // frame gets the new image.
            texture = targets.textures[b][static_cast<std::size_t>(targets.current[b])];
            break;
        }
        case ChannelSource::Texture:
            if (const Framebuffer* input = inputOf(channel, inputs))
                texture =
                    channel.sampler.vflip ? input->texture : targets.flipped[static_cast<std::size_t>(channel.index)];
            break;
        case ChannelSource::Keyboard:
            texture = targets.keyboard;
            break;
        case ChannelSource::None:
            break;
    }
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(c));
    glBindTexture(GL_TEXTURE_2D, texture);
    // Inputs get their mipmaps here, at each binding that needs them, because the image may be new
    // each frame. Buffers get theirs in renderProgramFrame right after they are drawn.
    if (texture != 0 && channel.source == ChannelSource::Texture && channel.sampler.filter == SamplerFilter::Mipmap)
        glGenerateMipmap(GL_TEXTURE_2D);
    // The sampler object overrides the filter and wrap stored in the texture, so two channels can
    // read one texture in different ways in the same pass.
    glBindSampler(static_cast<GLuint>(c), targets.samplers[samplerIndex(channel.sampler)]);
    const std::string name = "iChannel" + std::to_string(c);
    // Needs program to be in use, as glUniform1i writes to the current one. A channel the shader
    // does not read has location -1, which GL ignores silently.
    glUniform1i(glGetUniformLocation(program, name.c_str()), c);
}

// Gathers one pass's uniform values. Time follows from the frame number and the rate, not from a
// clock: frame 48 at 24 frames per second gives 2.0 seconds, so a frame rendered again gets the
// same time.
void setValues(GLuint program, const Pass& pass, const PassTargets& targets, const ProgramFrame& v) {
    ShadertoyValues values;
    values.width = static_cast<float>(targets.width);
    values.height = static_cast<float>(targets.height);
    values.frame = static_cast<float>(v.frame);
    values.time = static_cast<float>(v.frame) / v.frameRate;
    values.frameRate = v.frameRate;
    values.mousePosition[0] = v.mousePosition[0];
    values.mousePosition[1] = v.mousePosition[1];
    for (std::size_t c = 0; c < 4; ++c) {
        const PassChannel& channel = pass.channels[c];
        auto& resolution = values.channelResolution[c];
        if (channel.source == ChannelSource::Buffer) {
            // Buffers have the size of the output. A channel without an image matches none of
            // these branches and keeps the default resolution of ShadertoyValues.
            resolution = {values.width, values.height, 1.0f};
        } else if (channel.source == ChannelSource::Keyboard) {
            // Must agree with the size of the keyboard texture made in createPassTargets.
            resolution = {256.0f, 3.0f, 1.0f};
        } else if (const Framebuffer* input = inputOf(channel, v.inputBuffers)) {
            resolution = {static_cast<float>(input->width), static_cast<float>(input->height), 1.0f};
        }
    }
    setShadertoyValues(program, values);
}

}  // namespace

// Makes two textures with framebuffers for each used buffer, the nine samplers and the keyboard
// texture, all in the current context. It overwrites the names in targets without deleting them,
// so targets must hold none on entry. On failure everything made is deleted and ready stays false.
bool createPassTargets(PassTargets& targets, const std::array<bool, 4>& used, int w, int h) {
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    targets.width = w;
    targets.height = h;
    bool complete = true;
    for (std::size_t b = 0; b < 4; ++b) {
        if (!used[b]) continue;
        for (std::size_t k = 0; k < 2; ++k) {
            glGenTextures(1, &targets.textures[b][k]);
            glBindTexture(GL_TEXTURE_2D, targets.textures[b][k]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
            // The default minifying filter wants mipmaps, and without them the texture would count
            // as incomplete wherever no sampler object is bound.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glGenFramebuffers(1, &targets.framebuffers[b][k]);
            glBindFramebuffer(GL_FRAMEBUFFER, targets.framebuffers[b][k]);
            glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, targets.textures[b][k], 0);
            complete = complete && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        }
    }
    for (std::size_t f = 0; f < 3; ++f) {
        for (std::size_t r = 0; r < 3; ++r) {
            GLuint& sampler = targets.samplers[f * 3 + r];
            glGenSamplers(1, &sampler);
            const auto filter = static_cast<SamplerFilter>(f);
            glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, filterOf(filter, true));
            glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, filterOf(filter, false));
            const GLint wrap = wrapOf(static_cast<SamplerWrap>(r));
            glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, wrap);
            glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, wrap);
        }
    }
    glGenTextures(1, &targets.keyboard);
    glBindTexture(GL_TEXTURE_2D, targets.keyboard);
    // 256 x 3 texels of 4 floats, 3072 zeros in all, so the keyboard channel reads 0 everywhere.
    const std::vector<float> zeros(256 * 3 * 4, 0.0f);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 256, 3, 0, GL_RGBA, GL_FLOAT, zeros.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    if (!complete) {
        deletePassTargets(targets);
        return false;
    }
    targets.ready = true;
    // The storage was allocated without data, so its contents are undefined until this clear; a
    // buffer that reads itself in its first frame then sees zeros.
    clearPassTargets(targets);
    return true;
}

// Clears both halves of each pair, since the one not current is also read after the next swap.
// Unused buffers have framebuffer 0 and are skipped; clearing that name would hit the window's own
// framebuffer.
void clearPassTargets(PassTargets& targets) {
    for (std::size_t b = 0; b < 4; ++b) {
        targets.current[b] = 0;
        for (GLuint fbo : targets.framebuffers[b])
            if (fbo != 0) clearTarget(fbo);
    }
}

// Needs the context that holds the objects. Each name is set to 0 once deleted, so a second call
// does nothing and a half-built set can be passed in.
void deletePassTargets(PassTargets& targets) {
    for (std::size_t b = 0; b < 4; ++b) {
        for (std::size_t k = 0; k < 2; ++k) {
            if (targets.framebuffers[b][k] != 0) glDeleteFramebuffers(1, &targets.framebuffers[b][k]);
            if (targets.textures[b][k] != 0) glDeleteTextures(1, &targets.textures[b][k]);
            targets.framebuffers[b][k] = 0;
            targets.textures[b][k] = 0;
        }
        targets.current[b] = 0;
    }
    for (GLuint& sampler : targets.samplers) {
        if (sampler != 0) glDeleteSamplers(1, &sampler);
        sampler = 0;
    }
    if (targets.keyboard != 0) glDeleteTextures(1, &targets.keyboard);
    targets.keyboard = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        if (targets.flippedFramebuffers[k] != 0) glDeleteFramebuffers(1, &targets.flippedFramebuffers[k]);
        if (targets.flipped[k] != 0) glDeleteTextures(1, &targets.flipped[k]);
        targets.flippedFramebuffers[k] = 0;
        targets.flipped[k] = 0;
    }
    if (targets.readFramebuffer != 0) glDeleteFramebuffers(1, &targets.readFramebuffer);
    targets.readFramebuffer = 0;
    targets.ready = false;
}

// Advances the buffers by one frame and, when output is given, draws the Image pass and reads it
// back. programs runs parallel to program.passes, and targets must be ready. Returns false only
// when the final framebuffer is incomplete; the buffers drawn before that have already moved on.
bool renderProgramFrame(GLFWwindow* window, const PassProgram& program, const std::vector<unsigned>& programs,
                        PassTargets& targets, unsigned vertexBuffer, RenderTargets& image, Framebuffer* output,
                        const ProgramFrame& values, bool debug, std::ostream& out) {
    const int w = targets.width;
    const int h = targets.height;
    CurrentContext current(window);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glEnableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    // The null pointer means offset 0 in the buffer bound to GL_ARRAY_BUFFER, so that binding has
    // to come first.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    if (output && !image.ready) createRenderTargets(image, w, h, out);
    // Must precede the swizzle loop below, which also sets the flipped copies made here.
    flipInputs(program, targets, values.inputBuffers);
    if (values.inputBuffers) {
        for (std::size_t k = 0; k < 4 && k < values.inputBuffers->size(); ++k) {
            const Framebuffer* input = (*values.inputBuffers)[k].get();
            if (!input || !input->valid) continue;
            // The channels' samplers override the texture's own filter and wrap; its alpha is the texture's.
            glBindTexture(GL_TEXTURE_2D, input->texture);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, values.inputOpaque[k] ? GL_ONE : GL_ALPHA);
            if (targets.flipped[k] != 0) {
                glBindTexture(GL_TEXTURE_2D, targets.flipped[k]);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, values.inputOpaque[k] ? GL_ONE : GL_ALPHA);
            }
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    bool complete = true;
    for (std::size_t i = 0; i < program.passes.size() && complete; ++i) {
        const Pass& pass = program.passes[i];
        // Without an output the frame serves only to advance the buffers, and the loop ends at the
        // Image pass.
        if (pass.type == PassType::Image && !output) break;
        const GLuint object = programs[i];
        glUseProgram(object);
        setValues(object, pass, targets, values);
        for (int c = 0; c < 4; ++c)
            bindChannel(object, c, pass.channels[static_cast<std::size_t>(c)], targets, values.inputBuffers);
        if (pass.type == PassType::Buffer) {
            const auto b = static_cast<std::size_t>(pass.buffer);
            // The pair swaps roles: with current 0 the pass draws into 1 while its channels read
            // 0, and the next frame does the reverse. A pass thus never samples the texture it
            // draws into.
            const int next = 1 - targets.current[b];
            glBindFramebuffer(GL_FRAMEBUFFER, targets.framebuffers[b][static_cast<std::size_t>(next)]);
            drawQuad(w, h);
            targets.current[b] = next;
            if (program.buffersMipmaped[b]) {
                // This replaces the texture on unit 0, which does no harm because each pass binds
                // all four channels again before drawing.
                glActiveTexture(GL_TEXTURE0);
                glBindTexture(GL_TEXTURE_2D, targets.textures[b][static_cast<std::size_t>(next)]);
                glGenerateMipmap(GL_TEXTURE_2D);
            }
        } else {
            glBindFramebuffer(GL_FRAMEBUFFER, image.finalFbo);
            const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
            glDrawBuffers(1, &drawBuffer);
            if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
                if (debug) out << msg::kFinalFboError << std::endl;
                complete = false;
                break;
            }
            // Shadertoy shows the Image pass opaque whatever alpha it writes.
            glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            // Alpha was cleared to 1 while still writable; closing it now keeps that 1 even if the
            // shader writes 0.2. It is reopened after the draw because later clears and buffer
            // passes need to write alpha.
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
            drawQuad(w, h);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        }
    }
    // A sampler left on a unit would override the filter and wrap of whatever texture is drawn
    // from that unit next.
    for (GLuint unit = 0; unit < 4; ++unit) glBindSampler(unit, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisableVertexAttribArray(0);
    if (!complete || !output) return complete;

    glBindTexture(GL_TEXTURE_2D, image.finalTexture);
    // Four floats per pixel, matching the GL_RGBA and GL_FLOAT read that follows.
    float* pixels = output->allocatePixels(output->pixelCount(), 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    glfwSwapBuffers(window);
    glfwPollEvents();
    return true;
}
