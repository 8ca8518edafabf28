// Offscreen context creation and tear-down through the process-wide GLFW owner.
#include "gpu/context.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdio>
#include <mutex>

#include "common/messages.h"
#include "gpu/glfw_owner.h"

namespace {

// Clip-space corners of the screen-filling quad, drawn as a triangle fan.
constexpr float kQuad[12] = {
    -1.0f, -1.0f, 0.0f, 1.0f, -1.0f, 0.0f, 1.0f, 1.0f, 0.0f, -1.0f, 1.0f, 0.0f,
};
static_assert(sizeof(kQuad) == 48, "the quad buffer holds 48 bytes");

GLFWwindow* createHiddenWindow(int width, int height) {
    // GLFW rejects sizes that are not positive, and a negative one trips an assertion in its debug builds.
    if (width <= 0 || height <= 0) return nullptr;
    auto guard = glfw_owner::lock();
    glfwWindowHint(GLFW_SAMPLES, 4);
    // A 2.1 request without a profile: Mesa then gives a compatibility context of its newest version, which also
    // offers vertex arrays, framebuffer objects with blits and RGBA32F render targets.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_RED_BITS, 32);
    glfwWindowHint(GLFW_GREEN_BITS, 32);
    glfwWindowHint(GLFW_BLUE_BITS, 32);
    glfwWindowHint(GLFW_ALPHA_BITS, 32);
    // Nothing is drawn into the window, and no pass tests depth or stencil: buffers for them would only hold
    // memory (at 4096 x 4096, over 300 MB).
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    return glfwCreateWindow(width, height, "Shaderwick", nullptr, nullptr);
}

}  // namespace

bool createContext(int width, int height, GLFWwindow*& window, unsigned& vertexArray, unsigned& vertexBuffer,
                   std::ostream& err) {
    // Creating a window makes its context current for a moment and hands back to GLFW's idea of the previous
    // one, which knows nothing of a host's own context.
    CurrentContext keep(nullptr);
    endContext(window);

    if (!glfw_owner::acquire()) {
        err << msg::kGlfwInitFailed;
        return false;
    }

    GLFWwindow* created = createHiddenWindow(width, height);
    if (!created) {
        err << msg::kWindowFailed;
        glfw_owner::release(nullptr);
        return false;
    }

    bool glewReady = false;
    {
        CurrentContext current(created);
        glewReady = glewInit() == GLEW_OK;
        if (glewReady) {
            glGenVertexArrays(1, &vertexArray);
            glBindVertexArray(vertexArray);
            glGenBuffers(1, &vertexBuffer);
            glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
            glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
        }
    }
    if (!glewReady) {
        err << msg::kGlewFailed;
        glfw_owner::release(created);
        return false;
    }

    window = created;
    return true;
}

void deleteQuad(unsigned& vertexArray, unsigned& vertexBuffer) {
    if (vertexArray != 0) glDeleteVertexArrays(1, &vertexArray);
    if (vertexBuffer != 0) glDeleteBuffers(1, &vertexBuffer);
    vertexArray = 0;
    vertexBuffer = 0;
}

void endContext(GLFWwindow*& window) {
    if (!window) return;
    glfw_owner::release(window);
    window = nullptr;
}

bool contextIsCurrent() { return glfwGetCurrentContext() != nullptr; }

const char* shadertoyVersionLine() {
    int major = 0, minor = 0;
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    if (version) std::sscanf(version, "%d.%d", &major, &minor);
    GLint glMajor = 0, glMinor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &glMajor);
    glGetIntegerv(GL_MINOR_VERSION, &glMinor);
    // The profile mask exists from OpenGL 3.2; GLSL 3.30 needs OpenGL 3.3.
    GLint profileMask = 0;
    if (glMajor > 3 || (glMajor == 3 && glMinor >= 2)) glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profileMask);
    const bool glsl330 = major > 3 || (major == 3 && minor >= 30);
    if (glsl330 && (profileMask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0) return "#version 330 compatibility";
    return "#version 130";
}

namespace {

std::mutex& limitsMutex() {
    static std::mutex mutex;
    return mutex;
}

bool limitsKnown = false;
GpuLimits knownLimits;

// Context: must be current.
GpuLimits currentLimits() {
    GpuLimits limits;
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits.maxTextureSize);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    limits.maxViewportWidth = dims[0];
    limits.maxViewportHeight = dims[1];
    return limits;
}

}  // namespace

bool contextLimitsKnown() {
    std::lock_guard<std::mutex> guard(limitsMutex());
    return limitsKnown;
}

bool contextLimits(GLFWwindow* window, GpuLimits* limits) {
    {
        std::lock_guard<std::mutex> guard(limitsMutex());
        if (limitsKnown) {
            *limits = knownLimits;
            return true;
        }
    }
    GpuLimits read;
    if (window) {
        CurrentContext current(window);
        read = currentLimits();
    } else {
        // As in createContext: a window's creation would leave a host's own context switched off.
        CurrentContext keep(nullptr);
        if (!glfw_owner::acquire()) return false;
        GLFWwindow* probe = createHiddenWindow(1, 1);
        if (probe) {
            CurrentContext current(probe);
            read = currentLimits();
        }
        glfw_owner::release(probe);
    }
    // A context that answers nothing tells nothing.
    if (read.maxTextureSize <= 0 || read.maxViewportWidth <= 0 || read.maxViewportHeight <= 0) return false;
    std::lock_guard<std::mutex> guard(limitsMutex());
    limitsKnown = true;
    knownLimits = read;
    *limits = read;
    return true;
}
