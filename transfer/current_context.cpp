// The scoped current context: GLFW for the node's windows, GLX for a context GLFW did not make.
#include "transfer/current_context.h"

#include <GL/glx.h>
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_GLX
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

CurrentContext::CurrentContext(GLFWwindow* window)
    : previousWindow_(glfwGetCurrentContext()),
      previousDisplay_(glXGetCurrentDisplay()),
      previousContext_(glXGetCurrentContext()),
      previousDraw_(glXGetCurrentDrawable()),
      previousRead_(glXGetCurrentReadDrawable()) {
    glfwMakeContextCurrent(window);
}

CurrentContext::~CurrentContext() {
    const auto context = static_cast<GLXContext>(previousContext_);
    // GLFW's record of the current window is its own: a context made current behind its back is not in it, and
    // making it current again through GLFW would pair the window's context with the host's drawables.
    const bool glfwsOwn = previousWindow_ && glfwGetGLXContext(previousWindow_) == context;
    if (glfwsOwn || !context) {
        glfwMakeContextCurrent(previousWindow_);
        return;
    }
    glfwMakeContextCurrent(nullptr);
    glXMakeContextCurrent(static_cast<Display*>(previousDisplay_), previousDraw_, previousRead_, context);
}
