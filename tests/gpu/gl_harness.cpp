// GPU test helpers; see gl_harness.h.
#include "gl_harness.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <dlfcn.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "gpu/context.h"

namespace {

// The system libraries a context loads at run time: Mesa's driver, GLX and the X client libraries GLFW opens.
bool isRuntimeLoadedSystemLibrary(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    const auto endsWith = [&](const char* tail) {
        const std::string t(tail);
        return name.size() >= t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
    };
    if (path.find("/dri/") != std::string::npos && endsWith("_dri.so")) return true;
    return name.rfind("libX", 0) == 0 || name.rfind("libxcb", 0) == 0 || name.rfind("libGLX", 0) == 0;
}

}  // namespace

void pinMesaDriver() {
    static bool pinned = false;
    if (pinned) return;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        if (!isRuntimeLoadedSystemLibrary(path)) continue;
        // NOLOAD: only a library that is already loaded; NODELETE: it then stays loaded until exit, so that
        // neither LeakSanitizer nor ThreadSanitizer meets a driver or X library unloaded under its reports.
        if (dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) && path.find("/dri/") != std::string::npos)
            pinned = true;
    }
}

void pinMesaDriverThroughAProbe() {
    if (!glfwInit()) return;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    if (GLFWwindow* window = glfwCreateWindow(1, 1, "probe", nullptr, nullptr)) {
        pinMesaDriver();
        glfwDestroyWindow(window);
    }
    glfwDefaultWindowHints();
    glfwTerminate();
}

std::vector<float> readTexture(GLFWwindow* window, unsigned texture, int width, int height) {
    std::vector<float> pixels(static_cast<std::size_t>(width) * height * 4, -1.0f);
    CurrentContext current(window);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

int textureParameter(GLFWwindow* window, unsigned texture, unsigned parameter) {
    CurrentContext current(window);
    GLint value = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexParameteriv(GL_TEXTURE_2D, parameter, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

namespace {

// One past the highest name worth testing: the next free name of each kind, with a margin for drivers that hand
// back freed names below the highest one in use.
GLuint scanLimit() {
    GLuint probe[5] = {};
    glGenTextures(1, &probe[0]);
    glGenBuffers(1, &probe[1]);
    glGenFramebuffers(1, &probe[2]);
    glGenVertexArrays(1, &probe[3]);
    probe[4] = glCreateShader(GL_FRAGMENT_SHADER);
    glDeleteTextures(1, &probe[0]);
    glDeleteBuffers(1, &probe[1]);
    glDeleteFramebuffers(1, &probe[2]);
    glDeleteVertexArrays(1, &probe[3]);
    glDeleteShader(probe[4]);
    GLuint highest = 0;
    for (GLuint name : probe) highest = name > highest ? name : highest;
    return std::max<GLuint>(highest + 1024, 1u << 16);
}

}  // namespace

GlObjectCount liveGlObjects(GLFWwindow* window) {
    CurrentContext current(window);
    GlObjectCount count;
    const GLuint limit = scanLimit();
    for (GLuint name = 1; name < limit; ++name) {
        count.textures += glIsTexture(name) ? 1 : 0;
        count.buffers += glIsBuffer(name) ? 1 : 0;
        count.framebuffers += glIsFramebuffer(name) ? 1 : 0;
        count.programs += glIsProgram(name) ? 1 : 0;
        count.shaders += glIsShader(name) ? 1 : 0;
        count.vertexArrays += glIsVertexArray(name) ? 1 : 0;
    }
    return count;
}
