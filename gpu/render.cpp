// The render pass of a node: fixed state, uniform binding, render targets, passes with blits and the read-back.
#include "gpu/render.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "common/messages.h"
#include "gpu/context.h"
#include "gpu/uniform_names.h"

namespace {

using uniform_names::AliasGroup;

constexpr int kFeedbackUnit = 8;

// Locations are looked up at every set: a rebuilt program needs no bookkeeping here. A name the shader does not
// use has location -1, which OpenGL ignores.
void setFloat(GLuint program, const char* name, float value) {
    glUniform1f(glGetUniformLocation(program, name), value);
}

void setVec2(GLuint program, const char* name, float x, float y) {
    const float value[2] = {x, y};
    glUniform2fv(glGetUniformLocation(program, name), 1, value);
}

// The unit is activated and the texture bound for every name, declared or not.
void setSampler(GLuint program, const char* name, int unit, GLuint texture) {
    const GLint location = glGetUniformLocation(program, name);
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(location, unit);
}

// With the Shadertoy profile, the names of its table get Shadertoy's values instead (setShadertoy).
void setGroup(GLuint program, const AliasGroup& group, float value, bool shadertoy = false) {
    for (const char* name : group)
        if (!shadertoy || !uniform_names::isShadertoyName(name)) setFloat(program, name, value);
}

void setGroup(GLuint program, const AliasGroup& group, float x, float y, bool shadertoy = false) {
    for (const char* name : group)
        if (!shadertoy || !uniform_names::isShadertoyName(name)) setVec2(program, name, x, y);
}

void setGroupSampler(GLuint program, const AliasGroup& group, int unit, GLuint texture) {
    for (const char* name : group) setSampler(program, name, unit, texture);
}

void setCamera(GLuint program, const CameraParams& camera) {
    using uniform_names::UniformType;
    for (const auto& uniform : uniform_names::kCamera) {
        const GLint location = glGetUniformLocation(program, uniform.name);
        const float* value = uniform_names::cameraValue(camera, uniform);
        switch (uniform.type) {
            case UniformType::Float:
                glUniform1f(location, *value);
                break;
            case UniformType::Vec2:
                glUniform2fv(location, 1, value);
                break;
            case UniformType::Vec3:
                glUniform3fv(location, 1, value);
                break;
            case UniformType::Mat4:
                glUniformMatrix4fv(location, 1, GL_FALSE, value);
                break;
        }
    }
}

// A uniform the program uses: its name without "[0]", its type and its number of elements.
struct ActiveUniform {
    std::string name;
    GLenum type;
    GLint size;
};

std::vector<ActiveUniform> activeUniforms(GLuint program) {
    GLint count = 0, longest = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    std::vector<ActiveUniform> result;
    std::vector<GLchar> name(static_cast<std::size_t>(std::max(longest, 1)) + 1, 0);
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &length, &size, &type,
                           name.data());
        std::string text(name.data(), static_cast<std::size_t>(std::max(length, 0)));
        if (text.size() > 3 && text.compare(text.size() - 3, 3, "[0]") == 0) text.resize(text.size() - 3);
        result.push_back({std::move(text), type, size});
    }
    return result;
}

using Value4 = std::array<float, 4>;

// Sets a Shadertoy value, `values` being its elements of up to four components, through the type the program
// declares the name with: a text's own declaration (a vec2 iResolution, a float iFrame) receives as many
// components as its type holds. Samplers, matrices and names the program does not use are left alone.
void setShadertoyValue(GLuint program, const std::vector<ActiveUniform>& active, const char* name,
                       const std::vector<Value4>& values) {
    const auto found =
        std::find_if(active.begin(), active.end(), [&](const ActiveUniform& a) { return a.name == name; });
    if (found == active.end()) return;
    const GLint location = glGetUniformLocation(program, name);
    const GLsizei count = std::min<GLsizei>(found->size, static_cast<GLsizei>(values.size()));
    int components = 0;
    bool integer = false;
    switch (found->type) {
        case GL_FLOAT:
            components = 1;
            break;
        case GL_FLOAT_VEC2:
            components = 2;
            break;
        case GL_FLOAT_VEC3:
            components = 3;
            break;
        case GL_FLOAT_VEC4:
            components = 4;
            break;
        case GL_INT:
            components = 1;
            integer = true;
            break;
        case GL_INT_VEC2:
            components = 2;
            integer = true;
            break;
        case GL_INT_VEC3:
            components = 3;
            integer = true;
            break;
        case GL_INT_VEC4:
            components = 4;
            integer = true;
            break;
        default:
            return;
    }
    std::vector<float> floats;
    std::vector<GLint> ints;
    for (GLsizei k = 0; k < count; ++k) {
        for (int c = 0; c < components; ++c) {
            const float v = values[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)];
            if (integer)
                ints.push_back(static_cast<GLint>(std::floor(v)));
            else
                floats.push_back(v);
        }
    }
    if (integer) {
        const GLint* v = ints.data();
        if (components == 1) glUniform1iv(location, count, v);
        if (components == 2) glUniform2iv(location, count, v);
        if (components == 3) glUniform3iv(location, count, v);
        if (components == 4) glUniform4iv(location, count, v);
    } else {
        const GLfloat* v = floats.data();
        if (components == 1) glUniform1fv(location, count, v);
        if (components == 2) glUniform2fv(location, count, v);
        if (components == 3) glUniform3fv(location, count, v);
        if (components == 4) glUniform4fv(location, count, v);
    }
}

// Shadertoy's values: the viewport is the output, time as the node's, a held button at the mouse position
// unless that is (0, 0), a fixed date so that a frame's image depends on its frame alone.
void setShadertoy(GLuint program, const UniformInputs& u, int outputWidth, int outputHeight) {
    ShadertoyValues values;
    values.width = static_cast<float>(outputWidth);
    values.height = static_cast<float>(outputHeight);
    values.frame = static_cast<float>(std::floor(u.frame - u.startFrame));
    values.time = static_cast<float>(u.frame - u.startFrame) / u.frameRate;
    values.frameRate = u.frameRate;
    values.mousePosition[0] = u.mousePosition[0];
    values.mousePosition[1] = u.mousePosition[1];
    for (std::size_t i = 0; i < 4 && i < u.inputBuffers.size(); ++i) {
        const Framebuffer* input = u.inputBuffers[i].get();
        if (input && input->valid && !u.inputWithoutImage[i])
            values.channelResolution[i] = {static_cast<float>(input->width), static_cast<float>(input->height), 1.0f};
    }
    setShadertoyValues(program, values);
}

// A parameter with the call of its type; a name the compiler removed has location -1, which OpenGL ignores.
void setParameter(GLuint program, const ParameterUniform& p) {
    const GLint location = glGetUniformLocation(program, p.name);
    switch (p.floatCount) {
        case 1:
            glUniform1f(location, p.floats[0]);
            break;
        case 2:
            glUniform2fv(location, 1, p.floats);
            break;
        case 3:
            glUniform3fv(location, 1, p.floats);
            break;
        case 4:
            glUniform4fv(location, 1, p.floats);
            break;
        default:
            glUniform1i(location, p.integer);
            break;
    }
}

// Input i on unit i under the numbered names; input 0 also under the bare names.
void setInput(GLuint program, int i, const Framebuffer& input, bool shadertoy) {
    const std::string number = std::to_string(i);
    for (const char* name : uniform_names::kTexture) {
        setSampler(program, (name + number).c_str(), i, input.texture);
        if (i == 0) setSampler(program, name, 0, input.texture);
    }
    const float w = static_cast<float>(input.width);
    const float h = static_cast<float>(input.height);
    for (const char* name : uniform_names::kResolution) {
        setVec2(program, (name + number).c_str(), w, h);
        if (i == 0 && (!shadertoy || !uniform_names::isShadertoyName(name))) setVec2(program, name, w, h);
    }
}

// Values before the first pass.
void bindUniforms(GLuint program, const UniformInputs& u, int outputWidth, int outputHeight) {
    const float frame = static_cast<float>(u.frame);
    const bool st = u.shadertoy;
    setGroup(program, uniform_names::kIteration, 0.0f);
    setGroup(program, uniform_names::kIterationCount, static_cast<float>(u.numIterations));
    setGroup(program, uniform_names::kFrame, frame, st);
    setGroup(program, uniform_names::kTime, frame / u.frameRate, st);
    setGroup(program, uniform_names::kMouse, u.mousePosition[0], u.mousePosition[1], st);
    setCamera(program, u.camera);

    for (std::size_t i = 0; i < u.inputBuffers.size(); ++i) {
        const Framebuffer* input = u.inputBuffers[i].get();
        if (!input || !input->valid) continue;
        if (i < 4) setInputSampling(input->texture, u.inputFilter[i], u.inputWrap[i], u.inputOpaque[i]);
        setInput(program, static_cast<int>(i), *input, st);
    }

    if (const Framebuffer* feedback = u.feedbackBuffer) {
        setGroupSampler(program, uniform_names::kFeedback, kFeedbackUnit, feedback->texture);
        setGroup(program, uniform_names::kResolutionSelf, static_cast<float>(feedback->width),
                 static_cast<float>(feedback->height));
    }
    if (st) setShadertoy(program, u, outputWidth, outputHeight);

    if (u.parameters) {
        for (const ParameterUniform& p : *u.parameters) setParameter(program, p);
    }
}

// Before pass k + 1: the feedback names read the newest result on unit 0.
void bindFurtherPass(GLuint program, GLuint finalTexture, int k) {
    setGroupSampler(program, uniform_names::kFeedback, 0, finalTexture);
    setGroup(program, uniform_names::kIteration, static_cast<float>(k));
}

// A target: a framebuffer object with a w x h float texture, cleared to opaque green when `clear`.
void createTarget(GLuint& fbo, GLuint& texture, int w, int h, bool clear) {
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0);
    if (!clear) return;
    // A new texture's content is undefined; green makes the first render of a context match every later one.
    // An FBO draws to its colour attachment 0 by default.
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Gives the render texture a w x h image unless it has one. The texture bound on the active unit stays.
void sizeRenderTexture(GLuint texture, int w, int h) {
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    if (width != w || height != h) glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
}

bool targetComplete(GLuint fbo) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &drawBuffer);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void blit(GLuint from, GLuint to, int w, int h) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
}

}  // namespace

bool createRenderTargets(RenderTargets targets, int w, int h, std::ostream& out) {
    // The binding has already put the inputs and the feedback texture on their units; the active unit must get
    // its texture back, or pass 1 would sample the target it draws into.
    GLint activeTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &activeTexture);

    // The render target is used only by renders of several passes, and read only where a blit of the final target
    // has filled it: it starts as a 1 x 1 image, not cleared, and gets the output's size at the first render that
    // needs it (sizeRenderTexture), so a render of one pass never holds a second float frame.
    createTarget(targets.renderFbo, targets.renderTexture, 1, 1, false);
    createTarget(targets.finalFbo, targets.finalTexture, w, h, true);

    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(activeTexture));
    targets.ready = true;
    out << msg::kBuffersCreated << std::endl;
    return true;
}

void deleteRenderTargets(RenderTargets targets) {
    for (GLuint* fbo : {&targets.renderFbo, &targets.finalFbo}) {
        if (*fbo != 0) glDeleteFramebuffers(1, fbo);
        *fbo = 0;
    }
    for (GLuint* texture : {&targets.renderTexture, &targets.finalTexture}) {
        if (*texture != 0) glDeleteTextures(1, texture);
        *texture = 0;
    }
    targets.ready = false;
}

void drawQuad(int w, int h) {
    glViewport(0, 0, w, h);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

bool renderShader(GLFWwindow* window, unsigned program, unsigned vertexBuffer, RenderTargets targets,
                  Framebuffer& output, const UniformInputs& u, bool debug, std::ostream& out,
                  const std::function<bool()>& stopped) {
    const int w = output.width;
    const int h = output.height;
    CurrentContext current(window);

    // After a completed render the final target is still bound, so this also fills it with opaque green.
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);

    glUseProgram(program);
    bindUniforms(program, u, w, h);

    glEnableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);

    if (!targets.ready) createRenderTargets(targets, w, h, out);
    if (u.numIterations > 1) sizeRenderTexture(targets.renderTexture, w, h);

    if (!targetComplete(targets.renderFbo)) {
        if (debug) out << msg::kRenderFboError << std::endl;
        return false;
    }
    if (!targetComplete(targets.finalFbo)) {
        if (debug) out << msg::kFinalFboError << std::endl;
        return false;
    }

    // Pass 1 draws into the final target; each further pass samples it and draws into the render target, whose
    // result is copied back so the final target always holds the newest pass.
    drawQuad(w, h);
    if (u.numIterations > 1) {
        blit(targets.finalFbo, targets.renderFbo, w, h);
        for (int k = 1; k < u.numIterations; ++k) {
            if (stopped && stopped()) {
                glDisableVertexAttribArray(0);
                return false;
            }
            bindFurtherPass(program, targets.finalTexture, k);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, targets.renderFbo);
            drawQuad(w, h);
            blit(targets.renderFbo, targets.finalFbo, w, h);
        }
    }

    if (stopped && stopped()) {
        glDisableVertexAttribArray(0);
        return false;
    }
    // Texture order: the first row read back is the bottom row of the image.
    glBindTexture(GL_TEXTURE_2D, targets.finalTexture);
    float* pixels = output.allocatePixels(output.pixelCount(), 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);

    glDisableVertexAttribArray(0);
    glfwSwapBuffers(window);
    glfwPollEvents();
    return true;
}

void setShadertoyValues(unsigned program, const ShadertoyValues& v) {
    const std::vector<ActiveUniform> active = activeUniforms(program);
    const float time = v.time;
    const float x = v.mousePosition[0], y = v.mousePosition[1];
    const bool held = x != 0.0f || y != 0.0f;
    std::vector<Value4> channelResolution(4, Value4{0.0f, 0.0f, 0.0f, 0.0f});
    for (std::size_t i = 0; i < 4; ++i)
        channelResolution[i] = {v.channelResolution[i][0], v.channelResolution[i][1], v.channelResolution[i][2], 0.0f};
    auto set = [&](const char* name, const std::vector<Value4>& values) {
        setShadertoyValue(program, active, name, values);
    };
    set("iResolution", {{v.width, v.height, 1.0f, 0.0f}});
    set("iTime", {{time}});
    set("iGlobalTime", {{time}});
    set("iTimeDelta", {{1.0f / v.frameRate}});
    set("iFrameRate", {{v.frameRate}});
    set("iFrame", {{v.frame}});
    set("iChannelTime", std::vector<Value4>(4, Value4{time, 0.0f, 0.0f, 0.0f}));
    set("iChannelResolution", channelResolution);
    set("iMouse", {held ? Value4{x, y, x, y} : Value4{0.0f, 0.0f, 0.0f, 0.0f}});
    set("iDate", {{2000.0f, 0.0f, 1.0f, time}});
    set("iSampleRate", {{44100.0f}});
}

void setInputSampling(unsigned texture, int filter, int wrap, bool opaque) {
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    const GLint wrapMode = wrap == 1 ? GL_REPEAT : wrap == 2 ? GL_MIRRORED_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapMode);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapMode);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter == 0 ? GL_NEAREST : GL_LINEAR);
    if (filter == 2) glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    filter == 0   ? GL_NEAREST
                    : filter == 2 ? GL_LINEAR_MIPMAP_LINEAR
                                  : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, opaque ? GL_ONE : GL_ALPHA);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
}
